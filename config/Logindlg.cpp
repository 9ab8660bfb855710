/*
 * Builds the login dialog and runs one login with it. The dialog only collects a name and a masked
 * password. RunLogin shows it modally, refuses an empty name, calls the optional beforeLogin hook,
 * sends link::Login and turns the status into a LoginOutcome with its message. The password sits
 * in TLoginDlg::Password only between OK and the Login call. ClearPassword, Wipe and the byte fill
 * overwrite the copies held here, and the destructor wipes once more.
 */
#include "config/Logindlg.h"

#include "config/Formparts.h"

#include "console/Appglobals.h"
#include "console/Displaytext.h"
#include "console/Glyphs.h"
#include "console/Reconst.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Debugprint.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace veltrane::config {

using console::ToQString;
using console::UiText;

namespace {

    // Overwrites a text's characters before it is released.
    void Wipe(QString& text)
    {
        // fill overwrites the characters in the buffer before clear drops the text.
        text.fill(QChar(u'\0'));
        text.clear();
    }

} // namespace

TLoginDlg::TLoginDlg(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("LoginDlg");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The Japanese branch below rearranges the controls within this fixed 264 by 127 size.
    setFixedSize(264, 127);

    Image8 = new QLabel(this);
    Image8->setObjectName("Image8");
    Image8->setGeometry(8, 12, 40, 40);
    Image8->setPixmap(console::LoginPicture());
    StaticText1 = MakeLabel(this, "StaticText1", "Administrator :", 56, 16, 90);
    StaticText2 = MakeLabel(this, "StaticText2", "Password :", 56, 48, 90);
    // Both edits get kMaxLength, 16, as their length.
    LabeledEdit1 = MakeEdit(this, "LabeledEdit1", kMaxLength, 150, 14, 100);
    LabeledEdit2 = MakeEdit(this, "LabeledEdit2", kMaxLength, 150, 46, 100);
    LabeledEdit2->setEchoMode(QLineEdit::Password);
    OKBtn = new QPushButton("Login", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setGeometry(48, 88, 75, 25);
    OKBtn->setDefault(true);
    OKBtn->setAutoDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(140, 88, 75, 25);
    CancelBtn->setAutoDefault(false);

    // OKBtnClick copies the texts before accept closes the dialog, so exec returns Accepted with
    // UserName and Password already set.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        OKBtnClick();
        accept();
    });
    // Cancel empties both members before reject.
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        CancelBtnClick();
        reject();
    });

    // Language layout.
    if (console::UiLanguage == "Japanese") {
        // The captions keep the English layout's room beside the picture (at 50 the
        // larger Japanese texts touched it) and end where they would have.
        StaticText1->setGeometry(56, 16, 94, 20);
        StaticText2->setGeometry(56, 48, 94, 20);
        LabeledEdit1->setGeometry(150, 14, 100, 22);
        LabeledEdit2->setGeometry(150, 46, 100, 22);
        for (QWidget* w : { static_cast<QWidget*>(StaticText1), static_cast<QWidget*>(StaticText2),
                 static_cast<QWidget*>(OKBtn), static_cast<QWidget*>(CancelBtn) }) {
            QFont font = w->font();
            font.setPointSize(10);
            w->setFont(font);
        }
        StaticText1->setText(ToQString(console::UiTexts[147]));
        StaticText2->setText(ToQString(console::UiTexts[148]));
        OKBtn->setText(ToQString(console::UiTexts[149]));
        CancelBtn->setText(ToQString(console::UiTexts[200]));
        // The 10-point Japanese "Cancel" fills a 75-pixel button from side to side: both
        // buttons are wider, side by side in the middle as before.
        OKBtn->setGeometry(36, 88, 90, 25);
        CancelBtn->setGeometry(138, 88, 90, 25);
    } else {
        // Only the first caption takes a UiTexts entry here; the other English captions keep their
        // built-in texts.
        StaticText1->setText(ToQString(console::UiTexts[434]));
    }
}

// Wipes the password once more in case no login ever cleared it.
TLoginDlg::~TLoginDlg()
{
    ClearPassword();
}

void TLoginDlg::ClearPassword()
{
    Wipe(Password);
    LabeledEdit2->clear();
}

void TLoginDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only shows the program makes, such as exec, clear the edits; a spontaneous show from the
    // window system, such as a restore, keeps what was typed.
    if (!event->spontaneous())
        FormShow();
}

void TLoginDlg::FormShow()
{
    LabeledEdit1->clear();
    LabeledEdit2->clear();
    LabeledEdit1->setFocus();
}

void TLoginDlg::OKBtnClick()
{
    UserName = LabeledEdit1->text();
    Password = LabeledEdit2->text();
}

void TLoginDlg::CancelBtnClick()
{
    UserName.clear();
    Wipe(Password);
}

LoginResult RunLogin(TLoginDlg& dialog, const std::string& serverName, const link::ServerIdChars& serverId,
    const std::function<bool()>& beforeLogin)
{
    LoginResult result;
    dialog.setWindowTitle(ToQString(console::LoadResourceString(console::LoginTo) + " ") + console::ToDisplayText(serverName));
    if (dialog.exec() != QDialog::Accepted) {
        // The close box and Esc leave the members of an earlier showing: none is read.
        dialog.ClearPassword();
        return result;
    }
    const std::string title = link::ApplicationTitle();
    // The name is not trimmed, so a name of spaces passes; only an empty one is refused, after the
    // password is wiped.
    if (dialog.UserName.isEmpty()) {
        dialog.ClearPassword();
        platform::ShowMessageBox(title, std::string(UiText(151, 438)));
        result.outcome = LoginOutcome::EmptyUser;
        return result;
    }
    link::DebugPrint("[%d] LoginDlg", 6197);
    // A false from beforeLogin ends with the default Cancelled outcome and status 0.
    if (beforeLogin && !beforeLogin()) {
        dialog.ClearPassword();
        return result;
    }
    // userName is set only once a login is attempted, so Cancelled and EmptyUser results carry an
    // empty name.
    result.userName = dialog.UserName;
    const QByteArray user = dialog.UserName.toUtf8();
    QByteArray password = dialog.Password.toUtf8();
    // The lengths are UTF-8 byte counts, so a name of three kana is passed as 9 bytes.
    result.status = link::Login(serverId, std::string_view(user.constData(), static_cast<std::size_t>(user.size())),
        std::string_view(password.constData(), static_cast<std::size_t>(password.size())), 0);
    // The UTF-8 copy is overwritten as soon as Login returns.
    password.fill('\0');
    dialog.ClearPassword();

    if (result.status == link::CONFIG_OK) {
        result.outcome = LoginOutcome::LoggedIn;
        return result;
    }
    result.outcome = LoginOutcome::Refused;
    // Two statuses have messages of their own; any other status that is not OK shows UiTexts[441]
    // under ProgramName instead of the application title.
    if (result.status == link::CONFIG_ALREADY_LOGGED_IN)
        platform::ShowMessageBox(title, std::string(UiText(150, 437)));
    else if (result.status == link::CONFIG_LOGIN_INCORRECT)
        platform::ShowMessageBox(title, std::string(UiText(153, 440)));
    else
        platform::ShowMessageBox(console::ProgramName, std::string(console::UiTexts[441]));
    return result;
}

} // namespace veltrane::config
