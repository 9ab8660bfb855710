#pragma once
// TLoginDlg: the small modal dialog that asks for the administrator's name and password
// before the configuration window opens. It only collects the two texts; the caller
// sets its caption, shows it, and logs in (RunLogin below does the usual sequence).
// Every showing starts blank; Cancel, Esc and the close box all give the Cancel result.

#include "link/Wire.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane::config {

class TLoginDlg : public QDialog {
    Q_OBJECT

public:
    explicit TLoginDlg(QWidget* owner = nullptr);
    ~TLoginDlg() override;

    QLineEdit* LabeledEdit1 = nullptr; // user name
    QLineEdit* LabeledEdit2 = nullptr; // password, masked
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QLabel* Image8 = nullptr;

    // The texts of the last confirmed showing; both empty after Cancel.
    QString UserName;
    QString Password;

    // Wipes the password, in the member and in the edit, once the login has used it.
    void ClearPassword();

    void FormShow();
    void OKBtnClick();
    void CancelBtnClick();

    static constexpr int kMaxLength = 16;

protected:
    void showEvent(QShowEvent* event) override;
};

// How a login through the dialog ended.
enum class LoginOutcome {
    Cancelled, // the dialog was cancelled: nothing sent
    EmptyUser, // no user name: the message shown, nothing sent
    Refused, // the server answered with another status than 0 (its message shown)
    LoggedIn,
};

struct LoginResult {
    LoginOutcome outcome = LoginOutcome::Cancelled;
    int status = 0; // the Login status when the server was asked
    QString userName;
};

// Shows the dialog modally with the caption "Login to <server name>", and when confirmed
// logs in to `serverId` over the transport the caller selected (ConfigSocketIndex).
// Shows the message of an empty name, of status 80, of status 1 and of any other status
// as the configuration login does. The password is wiped after the Login call.
// `beforeLogin`, when given, runs once the name is accepted and before anything is sent:
// it chooses the transport (so a cancelled dialog opens no connection), and its false
// stops the login as cancelled.
LoginResult RunLogin(TLoginDlg& dialog, const std::string& serverName, const link::ServerIdChars& serverId,
    const std::function<bool()>& beforeLogin = {});

} // namespace veltrane::config
