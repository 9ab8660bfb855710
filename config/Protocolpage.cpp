// The Supported Protocols page of the configuration window, and the SNMP and Email pages
// that this edition builds but never shows.

#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Transport.h"
#include "platform/Ipv4.h"
#include "platform/MessageBox.h"

namespace veltrane::config {

using console::ToQString;

namespace {

    // A check box with its caption in a label of its own beside it.
    QCheckBox* CheckWithLabel(
        QWidget* owner, const char* name, const char* labelName, const char* caption, int x, int y, QLabel*& label)
    {
        // The box is made without a caption and 20 wide, and the label starts at x + 22, so the
        // caption sits two pixels past the box. The label is also handed back through `label`, so
        // the caller's field is set as well as the box's.
        QCheckBox* box = MakeCheck(owner, name, QString(), x, y, 20);
        label = MakeLabel(owner, labelName, caption, x + 22, y, 300);
        MakeCaptionOf(label, box);
        return box;
    }

    // The column of the SNMP and Email pages' edits, and where a row's note may end.
    constexpr int kRowEditLeft = 160;
    // Notes stop eight short of the group's width. This matches the eight-pixel left margin that
    // each row's caption starts at.
    constexpr int kRowNoteEnd = kPageGroupWidth - 8;

    // A row of the SNMP and Email pages: its caption, its edit `editWidth` wide and the
    // note on what it takes after the edit (none when empty).
    QLineEdit* NotedRow(QWidget* group, const char* caption, const char* name, int length, int y, int editWidth,
        const char* note, bool secret = false)
    {
        // The caption's object name is the edit's name with "Label" added, so "SMTPPortLEdit"
        // gives "SMTPPortLEditLabel". It is placed two below the edit's top and ends ten short of
        // the edit column, so it is 150 wide.
        MakeLabel(group, (QByteArray(name) + "Label").constData(), caption, 8, y + 2, kRowEditLeft - 10);
        QLineEdit* edit = secret ? MakeSecretEdit(group, name, length, kRowEditLeft, y, editWidth)
                                 : MakeEdit(group, name, length, kRowEditLeft, y, editWidth);
        // `note` is dereferenced, so it must point to a string. An empty one, as the From, To and
        // Cc rows pass, makes no note label at all.
        if (*note != '\0') {
            // The note starts eight past the edit's right edge. For the SMTP port row (edit 60
            // wide) it starts at 160 + 60 + 8 = 228 and is kRowNoteEnd - 228 wide.
            const int noteLeft = kRowEditLeft + editWidth + 8;
            MakeLabel(group, (QByteArray(name) + "Note").constData(), note, noteLeft, y + 2, kRowNoteEnd - noteLeft);
        }
        return edit;
    }

    // Accepts one to five ASCII digits whose value lies in [low, high]. A minus sign, a blank or
    // an empty text fails the digit checks. "65536" passes them but fails the range, and "007" is
    // taken as 7.
    bool IsDecimal(const QString& text, int low, int high)
    {
        if (text.isEmpty() || text.size() > 5)
            return false;
        for (const QChar c : text)
            if (c < u'0' || c > u'9')
                return false;
        const int value = text.toInt();
        return value >= low && value <= high;
    }

    // The property that keeps a checked edit's last accepted text.
    constexpr const char* kAcceptedText = "acceptedText";

} // namespace

void TVeltraneForm::BuildProtocolPage()
{
    // The group is 330 tall from a top of 4, so the load note made at 334 sits just below it.
    GroupBox_Protocol = MakeGroup(ProtocolTabSt, "GroupBox_Protocol", QString(), 4, 4, kPageGroupWidth, 330);
    StaticText33 = MakeLabel(GroupBox_Protocol, "StaticText33", "Supported Protocols", 8, 0, 250);

    Panel_PrintProtocol = MakePanel(GroupBox_Protocol, "Panel_PrintProtocol", 8, 24, kPageGroupWidth - 16, 150);
    EnableLPRCheckBox = CheckWithLabel(
        Panel_PrintProtocol, "EnableLPRCheckBox", "Label7", "Enable LPR Printing", 8, 4, Label7);
    EnableIPPCheckBox = CheckWithLabel(
        Panel_PrintProtocol, "EnableIPPCheckBox", "Label8", "Enable IPP Printing", 8, 28, Label8);
    EnableRawCheckBox = CheckWithLabel(
        Panel_PrintProtocol, "EnableRawCheckBox", "Label9", "Enable Raw TCP/JetDirect Printing", 8, 52, Label9);
    StaticText55 = MakeLabel(Panel_PrintProtocol, "StaticText55", " - TCP Port 1 :", 8, 88, 110);
    // Each port edit takes at most 5 characters, the same five-digit limit that IsDecimal checks.
    Port1Edit = MakeEdit(Panel_PrintProtocol, "Port1Edit", 5, 120, 85, 45);
    Port1SText = MakeLabel(Panel_PrintProtocol, "Port1SText", "(to USB1 : none) ", 170, 88, 150);
    // When the UI language is English, SetPrintTimeoutLabels retitles this caption and Port2SText
    // as the print-data time-out row. The port captions given here then stay only for other
    // languages.
    StaticText62 = MakeLabel(Panel_PrintProtocol, "StaticText62", " - TCP Port 2 :", 8, 112, 110);
    Port2Edit = MakeEdit(Panel_PrintProtocol, "Port2Edit", 5, 120, 110, 45);
    Port2SText = MakeLabel(Panel_PrintProtocol, "Port2SText", "(to USB2 : none) ", 170, 112, 180);

    Panel_SMB = MakePanel(GroupBox_Protocol, "Panel_SMB", 8, 200, kPageGroupWidth - 16, 80);
    EnableSMBCheckBox = CheckWithLabel(
        Panel_SMB, "EnableSMBCheckBox", "Label10", "Enable SMB/CIFS File Server", 8, 4, Label10);
    // Unlike the top-level boxes, this one carries its own caption at x = 30. The "-" label at x =
    // 16 serves as its bullet, as StaticText18 does for the next box.
    EnableInternetCheckBox = MakeCheck(Panel_SMB, "EnableInternetCheckBox", "Enable Internet Access", 30, 28);
    StaticText17 = MakeLabel(Panel_SMB, "StaticText17", "-", 16, 28, 10);
    EnableFileAuthCheckBox = MakeCheck(Panel_SMB, "EnableFileAuthCheckBox", "Enable Server Authentication", 30, 52);
    StaticText18 = MakeLabel(Panel_SMB, "StaticText18", "-", 16, 52, 10);

    Panel_FTP = MakePanel(GroupBox_Protocol, "Panel_FTP", 8, 180, kPageGroupWidth - 16, 140);
    EnableFTPCheckBox = MakeCheck(Panel_FTP, "EnableFTPCheckBox", "Enable FTP Server", 8, 4);
    MakeLabel(Panel_FTP, "FTPPortLabel", " -   FTP Port : ", 30, 28, 100);
    FTPPortEdit = MakeEdit(Panel_FTP, "FTPPortEdit", 5, 130, 26, 45);
    EnableFTPMaxSessionCheckBox = MakeCheck(Panel_FTP, "EnableFTPMaxSessionCheckBox", "Set Maximum Session Number", 30, 52, 220);
    FTPMaxSessionEdit = MakeEdit(Panel_FTP, "FTPMaxSessionEdit", 5, 260, 50, 45);
    EnablePassCheckBox = MakeCheck(Panel_FTP, "EnablePassCheckBox", "Enable Passive Mode", 30, 76);
    EnableFTPAuthCheckBox = MakeCheck(Panel_FTP, "EnableFTPAuthCheckBox", "Enable Server Authentication ", 30, 100);
    EnableFTPAnonCheckBox = MakeCheck(Panel_FTP, "EnableFTPAnonCheckBox", "Allow Anonymous Login", 250, 100, 200);

    Panel_Storage = MakePanel(GroupBox_Protocol, "Panel_Storage", 8, 180, kPageGroupWidth - 16, 50);
    MakeLabel(Panel_Storage, "StorageCaption", "Storage Access Mode", 8, 4, 200);
    SModeRadioBtn1 = MakeRadio(Panel_Storage, "SModeRadioBtn1", "Server Mode", 30, 26);
    SModeRadioBtn2 = MakeRadio(Panel_Storage, "SModeRadioBtn2", "Tethra Mode", 200, 26);

    Panel_Sane = MakePanel(GroupBox_Protocol, "Panel_Sane", 8, 180, kPageGroupWidth - 16, 50);
    EnableSANECheckBox = MakeCheck(Panel_Sane, "EnableSANECheckBox", "Enable SANE Server", 8, 4);
    MakeLabel(Panel_Sane, "SanePortLabel", " -   SANE Port : ", 30, 28, 100);
    SanePortEdit = MakeEdit(Panel_Sane, "SanePortEdit", 5, 130, 26, 45);

    // This box belongs to the group itself, not to a panel, and sits below the panels.
    EnableUPnPCheckBox = CheckWithLabel(GroupBox_Protocol, "EnableUPnPCheckBox", "Label11",
        "Enable UPnP (Universal Plug and Play)", 16, 290, Label11);
    // Below the group, inside the page.
    ProtocolLoadNote = MakeLoadNote(ProtocolTabSt, "ProtocolLoadNote", 8, 334);

    // Any toggle, whether the user's or a load's, marks the page as changed through
    // EnableApplyBtn. ClearProtocolPage resets the same thirteen boxes, so a new box must be added
    // to both lists.
    for (QCheckBox* box : { EnableLPRCheckBox, EnableIPPCheckBox, EnableRawCheckBox, EnableSMBCheckBox,
             EnableInternetCheckBox, EnableFileAuthCheckBox, EnableFTPCheckBox, EnableFTPMaxSessionCheckBox,
             EnablePassCheckBox, EnableFTPAuthCheckBox, EnableFTPAnonCheckBox, EnableSANECheckBox, EnableUPnPCheckBox })
        connect(box, &QCheckBox::toggled, this, [this] { EnableApplyBtn(); });
    // In an auto-exclusive pair, switching emits toggled twice: once unchecking the old button and
    // once checking the new one. Reacting only to `checked` calls EnableApplyBtn once per switch.
    for (QRadioButton* button : { SModeRadioBtn1, SModeRadioBtn2 })
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                EnableApplyBtn();
        });
    // The "0" is set and recorded as the accepted text before the handler is connected, so it goes
    // unchecked. That recorded text is what a refused entry falls back to.
    for (QLineEdit* edit : { Port1Edit, Port2Edit, FTPPortEdit, SanePortEdit, FTPMaxSessionEdit }) {
        edit->setText("0");
        edit->setProperty(kAcceptedText, edit->text());
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { PortLEditChange(edit); });
    }
    // These go through the now-connected PortLEditChange. It finds 21 and 6566 in range and stores
    // them as the edits' accepted text.
    LoadNumber(FTPPortEdit, 21);
    LoadNumber(SanePortEdit, 6566);
}

void TVeltraneForm::BuildSnmpPage()
{
    QGroupBox* group = MakeGroup(SNMPTabSt, "GroupBox_SNMP", "SNMP", 4, 4, kPageGroupWidth, 220);
    // No community or user name is built in: the edits start empty and show the server's.
    SNMPAuthComLEdit = NotedRow(
        group, "Authertic Community", "SNMPAuthComLEdit", 15, 20, 150, "15 letters [max] (Password)", true);
    // Secret rows are built with MakeSecretEdit instead of MakeEdit; otherwise they are laid out
    // like the others.
    SNMPTrapComLEdit = NotedRow(group, "Trap Community", "SNMPTrapComLEdit", 15, 46, 150, "15 letters [max]", true);
    SNMPTrapIPLEdit = NotedRow(group, "Trap Address (IP)", "SNMPTrapIPLEdit", 15, 72, 150, "IP Address");
    SNMPSysConLEdit = NotedRow(group, "SysContact", "SNMPSysConLEdit", 60, 98, 220, "60 letters [max]");
    SNMPSysNameLEdit = NotedRow(group, "SysName", "SNMPSysNameLEdit", 60, 124, 220, "60 letters [max]");
    SNMPSysLocLEdit = NotedRow(group, "SysLocation", "SNMPSysLocLEdit", 120, 150, 220, "120 letters [max]");
    // The edit takes a single character, since PortLEditChange allows only "1" or "2" here.
    SNMPEnableTrapLEdit
        = NotedRow(group, "EnableAuthenTrap", "SNMPEnableTrapLEdit", 1, 176, 40, "1 : Enable, 2 : Disable");
    // As on the protocol page, the starting "2" is stored as accepted text before the handler is
    // connected.
    SNMPEnableTrapLEdit->setText("2");
    SNMPEnableTrapLEdit->setProperty(kAcceptedText, "2");
    // PortLEditChange tells this edit apart by its object name, "SNMPEnableTrapLEdit", which
    // NotedRow sets. Renaming it would put it under the 0 - 65535 port rule instead.
    connect(SNMPEnableTrapLEdit, &QLineEdit::textChanged, this, [this] { PortLEditChange(SNMPEnableTrapLEdit); });

    // The SNMP group ends at 4 + 220 = 224, so the SNMPv3 group starts just below it.
    QGroupBox* v3 = MakeGroup(SNMPTabSt, "GroupBox_SNMPv3", QString(), 4, 230, kPageGroupWidth, 110);
    SNMPEnableV3CheckBox = MakeCheck(v3, "SNMPEnableV3CheckBox", "Enable SNMPv3", 8, 4);
    V3NameLEdit = NotedRow(v3, "User Security Name", "V3NameLEdit", 15, 28, 200, "8 - 15 letters");
    V3AuthPwdLEdit = NotedRow(v3, "Auth Password", "V3AuthPwdLEdit", 15, 54, 200, "8 - 15 letters", true);
    V3PriPwdLEdit = NotedRow(v3, "Privacy Password", "V3PriPwdLEdit", 15, 80, 200, "8 - 15 letters", true);
    connect(SNMPEnableV3CheckBox, &QCheckBox::toggled, this, [this] { SNMPEnableV3CheckBoxClick(); });
    // The trap address only marks Apply here. Its format is checked by IPLEditExit.
    for (QLineEdit* edit : { SNMPAuthComLEdit, SNMPTrapComLEdit, SNMPTrapIPLEdit, SNMPSysConLEdit, SNMPSysNameLEdit,
             SNMPSysLocLEdit, V3NameLEdit, V3AuthPwdLEdit, V3PriPwdLEdit })
        connect(edit, &QLineEdit::textChanged, this, [this] { EnableApplyBtn(); });
    // Run once so the three SNMPv3 edits start enabled or disabled to match the box.
    SNMPEnableV3CheckBoxClick();
}

void TVeltraneForm::BuildEmailPage()
{
    QGroupBox* email = MakeGroup(EmailTabSt, "GroupBox_Email", "SMTP Protocol", 4, 4, kPageGroupWidth, 60);
    SMTPEnableCheckBox = MakeCheck(email, "SMTPEnableCheckBox", "Enable", 8, 24, 140);
    // The note is put in the edit column, lining it up with the notes of the rows below.
    MakeLabel(email, "SMTPEnableNote", "Check to enable SMTP", kRowEditLeft, 24, kRowNoteEnd - kRowEditLeft);
    QGroupBox* smtp = MakeGroup(EmailTabSt, "GroupBox_SMTP", QString(), 4, 68, kPageGroupWidth, 280);
    SMTPServerLEdit
        = NotedRow(smtp, "SMTP Server Name", "SMTPServerLEdit", 23, 10, 180, "IP Address or Server Name");
    // The note speaks of 1 - 65535, while PortLEditChange checks this edit against 0 - 65535.
    SMTPPortLEdit = NotedRow(smtp, "SMTP Port Number", "SMTPPortLEdit", 5, 36, 60, "1 - 65535 integer");
    SubjectLEdit = NotedRow(smtp, "Subject", "SubjectLEdit", 78, 62, 240, "78 letters [max]");
    FromLEdit = NotedRow(smtp, "From   Address", "FromLEdit", 78, 88, 240, "");
    ToLEdit = NotedRow(smtp, "To      Address", "ToLEdit", 78, 114, 240, "");
    CcLEdit = NotedRow(smtp, "Cc", "CcLEdit", 78, 140, 240, "");
    SMTPAuthEnableCheckBox = MakeCheck(smtp, "SMTPAuthEnableCheckBox", "SMTP Server requires authentication", 8, 170);
    SMTPAccountLEdit = NotedRow(smtp, "Account Name", "SMTPAccountLEdit", 15, 196, 150, "15 letters [max]");
    SMTPPasswordLEdit = NotedRow(smtp, "Password", "SMTPPasswordLEdit", 15, 222, 150, "15 letters [max]", true);
    // As with the trap edit, "25" becomes the accepted text before PortLEditChange is connected.
    SMTPPortLEdit->setText("25");
    SMTPPortLEdit->setProperty(kAcceptedText, "25");
    connect(SMTPPortLEdit, &QLineEdit::textChanged, this, [this] { PortLEditChange(SMTPPortLEdit); });
    connect(SMTPEnableCheckBox, &QCheckBox::toggled, this, [this] { EnableApplyBtn(); });
    connect(SMTPAuthEnableCheckBox, &QCheckBox::toggled, this, [this] { SMTPAuthEnableCheckBoxClick(); });
    for (QLineEdit* edit :
        { SMTPServerLEdit, SubjectLEdit, FromLEdit, ToLEdit, CcLEdit, SMTPAccountLEdit, SMTPPasswordLEdit })
        connect(edit, &QLineEdit::textChanged, this, [this] { EnableApplyBtn(); });
    // Sets the account and password edits to match the authentication box's starting state.
    SMTPAuthEnableCheckBoxClick();
}

// setText fires textChanged when the text changes. Connected edits then run PortLEditChange, which
// during a load accepts the value as it comes.
void TVeltraneForm::LoadNumber(QLineEdit* edit, int value)
{
    edit->setText(QString::number(value));
}

void TVeltraneForm::ClearProtocolPage()
{
    // Every change below runs under loading_, including the handlers it sets off.
    const LoadScope scope(loading_);
    // No configuration stays recorded from an earlier server.
    LoadedProtocol.reset();
    for (QCheckBox* box : { EnableLPRCheckBox, EnableIPPCheckBox, EnableRawCheckBox, EnableSMBCheckBox,
             EnableInternetCheckBox, EnableFileAuthCheckBox, EnableFTPCheckBox, EnableFTPMaxSessionCheckBox,
             EnablePassCheckBox, EnableFTPAuthCheckBox, EnableFTPAnonCheckBox, EnableSANECheckBox, EnableUPnPCheckBox })
        box->setChecked(false);
    // UncheckRadio is used because Qt ignores setChecked(false) on the checked button of an
    // auto-exclusive group. With both unchecked, no storage mode is shown.
    UncheckRadio(SModeRadioBtn1);
    UncheckRadio(SModeRadioBtn2);
    // Only these three edits go back to 0. FTPPortEdit and SanePortEdit keep what they hold, which
    // after building is 21 and 6566.
    for (QLineEdit* edit : { Port1Edit, Port2Edit, FTPMaxSessionEdit })
        LoadNumber(edit, 0);
}

void TVeltraneForm::LoadProtocolPage()
{
    const LoadScope scope(loading_);
    link::TProtocolConfig protocol;
    // Any result other than CONFIG_OK counts as a failed read. The page is then cleared, the load
    // note shown, and the time-out captions still applied to the second port row.
    if (link::GetProtocolConfig(ServerId, &protocol) != link::CONFIG_OK) {
        ClearProtocolPage();
        ProtocolLoadNote->show();
        SetPrintTimeoutLabels();
        return;
    }
    // The note from an earlier failed load is hidden once a read succeeds.
    ProtocolLoadNote->hide();
    // The whole read structure is kept, including the fields this page does not show.
    LoadedProtocol = protocol;
    EnableIPPCheckBox->setChecked(protocol.IppOn != 0);
    EnableInternetCheckBox->setChecked(protocol.InternetAccessOn != 0);
    EnableFTPCheckBox->setChecked(protocol.FtpOn != 0);
    EnableSANECheckBox->setChecked(protocol.SaneOn != 0);
    EnablePassCheckBox->setChecked(protocol.FtpPassiveOn != 0);
    EnableLPRCheckBox->setChecked(protocol.LprOn != 0);
    EnableRawCheckBox->setChecked(protocol.RawOn != 0);
    // The box stands for what its row says: the Ethernet priority in this edition's
    // row, the SMB server for configuration type 2. The other field stays as read.
    EnableSMBCheckBox->setChecked(ConfigType == 2 ? protocol.SmbOn != 0 : protocol.EthernetPriority == 1);
    // Each flag counts as on when it is nonzero, so any value but 0 checks its box.
    EnableFTPMaxSessionCheckBox->setChecked(protocol.FtpSessionLimitOn != 0);
    EnableFTPAuthCheckBox->setChecked(protocol.FtpAuthOn != 0);
    EnableFileAuthCheckBox->setChecked(protocol.FileAuthOn != 0);
    EnableFTPAnonCheckBox->setChecked(protocol.FtpAnonymousOn != 0);
    EnableUPnPCheckBox->setChecked(protocol.UpnpOn != 0);
    if (protocol.StorageMode == link::STORAGE_SERVER_MODE)
        SModeRadioBtn1->setChecked(true);
    else if (protocol.StorageMode == link::STORAGE_TETHRA_MODE)
        SModeRadioBtn2->setChecked(true);
    // Every number is shown, zero included, so no edit keeps an earlier server's value.
    // The second port row shows the print-data time-out where the row is the time-out
    // row (configuration type 0), else the second raw port; the other field stays as read.
    LoadNumber(Port1Edit, protocol.RawPort1);
    // With configuration type 0 and a PrintDataTimeout of 300, Port2Edit shows "300", and RawPort2
    // is not shown anywhere.
    LoadNumber(Port2Edit, ConfigType == 0 ? protocol.PrintDataTimeout : protocol.RawPort2);
    LoadNumber(FTPPortEdit, protocol.FtpPort);
    LoadNumber(SanePortEdit, protocol.SanePort);
    LoadNumber(FTPMaxSessionEdit, protocol.FtpMaxSessions);
    // Called on success as on failure, so the second row's captions always follow the language.
    SetPrintTimeoutLabels();
}

void TVeltraneForm::LoadSnmpPage()
{
    const LoadScope scope(loading_);
    link::TSnmpConfig snmp;
    // On a failed read the page keeps whatever it showed, and LoadedSnmp keeps its earlier value.
    if (link::GetSnmpConfig(ServerId, &snmp) != link::CONFIG_OK)
        return;
    LoadedSnmp = snmp;
    SNMPAuthComLEdit->setText(ToQString(snmp.AuthCommunity));
    SNMPTrapComLEdit->setText(ToQString(snmp.TrapCommunity));
    // The trap address is built from the four TrapIp elements, joined by dots.
    SNMPTrapIPLEdit->setText(
        QString("%1.%2.%3.%4").arg(snmp.TrapIp[0]).arg(snmp.TrapIp[1]).arg(snmp.TrapIp[2]).arg(snmp.TrapIp[3]));
    SNMPSysConLEdit->setText(ToQString(snmp.SysContact));
    SNMPSysNameLEdit->setText(ToQString(snmp.SysName));
    SNMPSysLocLEdit->setText(ToQString(snmp.SysLocation));
    // A stored value other than 1 or 2 is still shown. Under loading, PortLEditChange records it
    // as accepted without a message.
    LoadNumber(SNMPEnableTrapLEdit, snmp.EnableTrap);
    // A change of state runs SNMPEnableV3CheckBoxClick, which enables or disables the three SNMPv3
    // edits to match.
    SNMPEnableV3CheckBox->setChecked(snmp.V3On != 0);
    V3NameLEdit->setText(ToQString(snmp.V3Name));
    V3AuthPwdLEdit->setText(ToQString(snmp.V3AuthPassword));
    V3PriPwdLEdit->setText(ToQString(snmp.V3PrivPassword));
}

void TVeltraneForm::LoadEmailPage()
{
    const LoadScope scope(loading_);
    link::TEmailConfig email;
    // As on the SNMP page, a failed read leaves the page and LoadedEmail unchanged.
    if (link::GetEmailConfig(ServerId, &email) != link::CONFIG_OK)
        return;
    LoadedEmail = email;
    SMTPEnableCheckBox->setChecked(email.Enabled != 0);
    SMTPServerLEdit->setText(ToQString(email.SmtpServer));
    LoadNumber(SMTPPortLEdit, email.Port);
    SubjectLEdit->setText(ToQString(email.Subject));
    FromLEdit->setText(ToQString(email.From));
    ToLEdit->setText(ToQString(email.To));
    CcLEdit->setText(ToQString(email.Cc));
    // A change of state runs SMTPAuthEnableCheckBoxClick, which switches the account and password
    // edits to match.
    SMTPAuthEnableCheckBox->setChecked(email.Authentication != 0);
    SMTPAccountLEdit->setText(ToQString(email.Account));
    SMTPPasswordLEdit->setText(ToQString(email.Password));
}

void TVeltraneForm::SetPrintTimeoutLabels()
{
    // For any other language the captions set when the page was built stay as they are.
    if (console::UiLanguage == "English") {
        StaticText62->setText("Timeout for print data : ");
        Port2SText->setText("0 - 65535[seconds]");
    }
}

void TVeltraneForm::PortLEditChange(QLineEdit* edit)
{
    // The trap edit follows its own 1-or-2 rule; every other edit passed here is checked as a
    // number from 0 to 65535.
    const bool trap = edit->objectName() == "SNMPEnableTrapLEdit";
    const QString text = edit->text();
    // "2" is valid for the trap edit, but "02" is not. For a port edit, "70000" fails IsDecimal's
    // range.
    const bool valid = trap ? (text == "1" || text == "2") : IsDecimal(text, 0, 65535);
    // A value the server sent is shown as it is: only the user's typing is checked.
    if (valid || Loading()) {
        edit->setProperty(kAcceptedText, text);
        EnableApplyBtn();
        return;
    }
    const std::string message = trap ? std::string("Please input the 1 or 2.")
                                     : Tx("0-65535 を入力してください", "Please enter 0 - 65535.").toStdString();
    platform::ShowMessageBox(link::ApplicationTitle(), message);
    // The change is undone: the edit holds its last accepted value again.
    SetTextQuietly(edit, edit->property(kAcceptedText).toString());
}

void TVeltraneForm::IPLEditExit()
{
    // The text is trimmed first, so blanks around an otherwise valid address do not make it fail.
    const std::optional<uint32_t> address
        = platform::ParseIpv4(SNMPTrapIPLEdit->text().trimmed().toStdString());
    // 255.255.255.255 is refused along with everything that is no IPv4 address.
    const bool valid = address && *address != 0xFFFFFFFFu;
    if (!valid) {
        platform::ShowMessageBox(link::ApplicationTitle(),
            Tx("IP アドレスの入力フォーマットが違います。\n例：192.168.1.100", "IP Address format is incorrect !")
                .toStdString());
        // Focus is only taken back when the SNMP page is the current one. Nothing is reverted, and
        // Apply is not marked.
        if (PageControl->currentWidget() == SNMPTabSt)
            SNMPTrapIPLEdit->setFocus();
        return;
    }
    EnableApplyBtn();
}

void TVeltraneForm::SNMPEnableV3CheckBoxClick()
{
    // Both directions also mark Apply, since turning SNMPv3 on or off is a change to the settings.
    const bool on = SNMPEnableV3CheckBox->isChecked();
    for (QLineEdit* edit : { V3NameLEdit, V3PriPwdLEdit, V3AuthPwdLEdit })
        edit->setEnabled(on);
    EnableApplyBtn();
}

void TVeltraneForm::SMTPAuthEnableCheckBoxClick()
{
    // The authentication box switches its own account and password, not the SNMPv3 edits.
    const bool on = SMTPAuthEnableCheckBox->isChecked();
    // Unlike the SNMPv3 handler, only the account and password edits follow this box.
    SMTPAccountLEdit->setEnabled(on);
    SMTPPasswordLEdit->setEnabled(on);
    EnableApplyBtn();
}

} // namespace veltrane::config
