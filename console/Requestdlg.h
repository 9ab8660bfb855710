#pragma once
// The two dialogs of asking the PC that holds a device to give it up: TRequestDlg, the
// asker's wait ("Please wait for the reply..."), and TRequestRecvDlg, the holder's
// Accept or Reject ("Please reply to the request !"). Both are made at start-up; this
// edition never shows them (nothing asks for a device).

#include "platform/Busdriver.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace veltrane::console {

class TRequestDlg : public QDialog {
    Q_OBJECT

public:
    // onCancel stops the main window's request timer.
    explicit TRequestDlg(std::function<void()> onCancel = {}, QWidget* owner = nullptr);

    QLabel* Label_Title = nullptr;
    QLabel* Label_TitleOK = nullptr;
    QLabel* Label_TitleReject = nullptr;
    QLabel* Label_RemotePC = nullptr;
    QLabel* Label_Server = nullptr;
    QLabel* Label_Device = nullptr;
    // Stands where the animation plays: no animation resource ships with this edition.
    QLabel* ReqAnimate = nullptr;
    QLabel* Label_Wait = nullptr;
    QLabel* Label_Replied = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

    void CancelBtnClick();

private:
    std::function<void()> onCancel_;
};

class TRequestRecvDlg : public QDialog {
    Q_OBJECT

public:
    explicit TRequestRecvDlg(QWidget* owner = nullptr);

    QLabel* Label_Title = nullptr;
    QLabel* Label_RemotePC = nullptr;
    QLabel* Label_Server = nullptr;
    QLabel* Label_Device = nullptr;
    QLabel* Label_Question = nullptr;
    QPushButton* AcceptBtn = nullptr;
    QPushButton* RejectBtn = nullptr;

    // Set by whoever shows the dialog: the device's bus, its number, the asking PC's
    // address, and a text the dialog does not use.
    platform::BusHandle BusHandle = platform::INVALID_BUS_HANDLE;
    std::string DeviceNo;
    std::string RequesterIp;
    std::string Unused;

    void AcceptBtnClick();
    void RejectBtnClick();
};

// The forms, once made (Forms.h).
extern QWidget* RequestDlg;
extern QWidget* RequestRecvDlg;

} // namespace veltrane::console
