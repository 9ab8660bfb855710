#pragma once
// The main window's tool buttons and tool bars, laid out as the form lays them out: each
// bar is a row of speed buttons at their own widths, and the bars sit side by side in
// the control bar at left edges the window sets (their order is a setting).

#include <QToolButton>
#include <QWidget>

#include <vector>

namespace veltrane::console {

// A flat tool button with its glyph left of a caption of one or more lines; glyph and
// caption are centred together, `Spacing` pixels apart.
class TSpeedButton : public QToolButton {
    Q_OBJECT

public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    int Spacing() const { return spacing_; }
    void SetSpacing(int spacing);

    // The narrowest width that shows the glyph and every line of the caption in full.
    int FittingWidth() const;
    // Makes the button at least FittingWidth wide; true when it had to grow.
    bool FitCaption();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize captionSize() const;

    int spacing_ = 4;
};

// A tool bar: its visible buttons left to right, each at its own width, vertically
// centred. Its width is set by the window (the sum of its visible buttons' widths).
class TToolBar : public QWidget {
    Q_OBJECT

public:
    explicit TToolBar(QWidget* parent = nullptr);

    void AddButton(TSpeedButton* button);
    const std::vector<TSpeedButton*>& Buttons() const { return buttons_; }

    int ButtonHeight() const { return buttonHeight_; }
    void SetButtonHeight(int height);

    // The sum of the widths of the buttons that are not hidden.
    int VisibleButtonsWidth() const;
    // Places the buttons that are not hidden left to right from x = 0.
    void ArrangeButtons();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<TSpeedButton*> buttons_;
    int buttonHeight_ = 48;
};

} // namespace veltrane::console
