#pragma once
// TAutoConnectSavingFm: the small notice "Please wait a moment !" that the auto-connect
// actions show, without waiting, while they stop and start print threads, and close right
// after.

#include <QDialog>

namespace veltrane::autoconnect {

class TAutoConnectSavingFm : public QDialog {
    Q_OBJECT

public:
    explicit TAutoConnectSavingFm(QWidget* owner = nullptr);
};

// Shows the program's notice (console::AutoConnectSavingFm) and has it painted before the
// caller goes on; hides it again when it ends. Nothing when there is no notice.
class SavingNotice {
public:
    SavingNotice();
    ~SavingNotice();
    SavingNotice(const SavingNotice&) = delete;
    SavingNotice& operator=(const SavingNotice&) = delete;
    // Paints the shown notice again.
    void Repaint();
};

} // namespace veltrane::autoconnect
