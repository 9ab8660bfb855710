#pragma once
// TAutoPrintApplyDlg, the question "Set Auto-Connect Printer": shown without waiting by
// the main window's Timer_AskUser for a printer behind a server that has a printer queue
// on this computer but no binding yet. Apply stores the device's record with printing on
// and binds the queue (a print thread starts); "Do not notify me again" stores it with
// printing and the question off; Cancel stores nothing. While it is open the server tree
// and the tool bars are off and the timer's ticks do nothing. The timer offers only a queue
// that the printer choice would take, which it learns from the printers read away from
// the GUI thread (QueueCheck).

#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Spoolercalls.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class QShowEvent;

namespace veltrane::autoconnect {

class PrinterListReader;

// True from the question's showing until it closes.
extern bool AutoPrintApplyShowing;

class TAutoPrintApplyDlg : public QDialog {
    Q_OBJECT

public:
    explicit TAutoPrintApplyDlg(AutoConnectLists& lists, QWidget* owner = nullptr);

    // Filled by the timer before it shows the question.
    std::string ServerName;
    std::string ServerIp;
    std::string ServerMac;
    std::string Vid;
    std::string Pid;
    std::string Serial;
    std::string DeviceType;
    std::string Manufacturer;
    std::string Product;
    std::string PrinterQueue; // the printer queue installed for the device
    std::string QueuePort; // that queue's port
    // 1 Apply, 0 "Do not notify me again".
    uint8_t ApplyFlag = 1;

    QLabel* Label_PrintNameInReg = nullptr;
    QLabel* Label_Server = nullptr;
    QLabel* Label_Device = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* DonotNotifyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void FormShow();
    void ApplyBtnClick();
    void DonotNotifyBtnClick();
    void CancelBtnClick();
    void FormClose();

    // Reads the printers for the timer's check of the queues it may offer.
    PrinterListReader& QueueCheck() { return *queueCheck_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Stores the device's record as ApplyFlag says and, for Apply, binds its queue. No,
    // after saying so, when the record could not be stored; QueueTaken, after saying so,
    // when Apply finds the queue bound to another device (nothing is stored then). Nothing
    // is bound in either case.
    enum class Stored { Yes, No, QueueTaken };
    Stored store();

    AutoConnectLists& lists_;
    // The check of a queue just bound (TellQueueGuard).
    SpoolerCalls* guardCheck_ = nullptr;
    PrinterListReader* queueCheck_ = nullptr;
};

} // namespace veltrane::autoconnect
