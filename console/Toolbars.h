#pragma once
// The main window's tool buttons and tool bars, laid out as the form lays them out: each
// bar is a row of speed buttons at their own widths, and the bars sit side by side in
// the control bar's rows where the window sets them (their order is a setting). The user
// moves a bar along its row or into another by the grip at its left.

#include <QRect>
#include <QToolButton>
#include <QWidget>

#include <cstddef>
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

// One band of a control bar: its bar's left edge and width.
struct BandSpan {
    int left = 0;
    int width = 0;
};

// Room a band keeps beside its bar: its grip on the left, a margin on the right. A row
// of bands therefore starts at kBandGrip and puts kBandGap between two bars.
inline constexpr int kBandGrip = 11;
inline constexpr int kBandTrail = 7;
inline constexpr int kBandGap = kBandTrail + kBandGrip;

// The left edges of the bands, in their given order, once each keeps its grip and margin
// clear of the band before it: a band that stands too far left is pushed right, the
// others stay where they are.
std::vector<int> SpreadBands(const std::vector<BandSpan>& bands);

// The left edges of the bands after the user dragged band `moved` to `left` in a row
// `rowWidth` wide. The dragged band passes a neighbour once its centre passes the
// neighbour's centre, and stops at it until then; it stays inside the row with room for
// the bands on either side. The others keep their places, but for those it lands on when
// there is no room for it between two bands: they move on to the right.
std::vector<int> DragBand(const std::vector<BandSpan>& bands, std::size_t moved, int left, int rowWidth);

// The control bar: it holds tool bars as bands in rows `rowHeight` apart (the owner places
// them and sets the bar's height to its rows), draws a grip left of each shown band, and
// lets the user drag a band by its grip (or by the bar's own empty edge): along its row,
// where it stops at or passes its neighbours (DragBand), or up or down into another row.
// Hidden bars are no bands: they keep their places.
class TControlBar : public QWidget {
    Q_OBJECT

public:
    explicit TControlBar(int rowHeight, QWidget* parent = nullptr);

    void AddBand(TToolBar* bar);

signals:
    // A band was dragged: its bar and the bar's new place. When it went into another
    // row, it stands there where the mouse holds it; the owner places the bands anew.
    void BandMove(QWidget* control, const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The shown bands row by row, each row from left to right.
    std::vector<TToolBar*> shownBands() const;
    // The shown bands of one row, from left to right.
    std::vector<TToolBar*> rowBands(int row) const;
    int rowOf(const QWidget* bar) const { return bar->y() / rowHeight_; }
    static std::vector<BandSpan> spansOf(const std::vector<TToolBar*>& bars);

    int rowHeight_;
    std::vector<TToolBar*> bands_;
    // The band being dragged, and where in it the mouse took hold.
    TToolBar* dragged_ = nullptr;
    int grabOffset_ = 0;
};

} // namespace veltrane::console
