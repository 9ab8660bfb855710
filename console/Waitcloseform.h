#pragma once
// TWaitCloseFm: the closing notice the main window shows while it shuts down. A small
// window (client area 286 x 45, 340 wide in Japanese) without border icons, with the
// busy cursor and one centred line of text, centred on the main window.

#include <QDialog>

class QLabel;

namespace veltrane::console {

class TWaitCloseFm : public QDialog {
    Q_OBJECT

public:
    // Captions and size follow UiLanguage, which is final by the time this form is made.
    explicit TWaitCloseFm(QWidget* owner);

    QLabel* Label = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// The closing notice, once made.
extern TWaitCloseFm* WaitCloseFm;

} // namespace veltrane::console
