// Apply and Reset of the configuration window. Apply checks what the user entered, asks
// once (the server restarts afterwards), sends the general, TCP/IP, protocol and wireless
// records, waits until the server is found again and closes the window. Reset reads the
// active page from the server again.
//
// Each record Apply sends is the record as it was read in this use, with the values of the
// controls that show it put in: settings the pages do not show, and fields that a control
// shows only in part, go back to the server as they were read. A record that could not be
// read is never sent, so nothing of an empty page or of another server reaches a server.

#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "console/Ippanel.h"
#include "link/Configops.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"

#include <QComboBox>
#include <QTabWidget>

namespace veltrane::config {

namespace {

    constexpr int kKeySizeLength[4] = { 10, 5, 26, 13 };
    constexpr int kHexPskLength = 64;
    constexpr int kMinPassphraseLength = 8;
    constexpr int kMaxPassphraseLength = 63;
    constexpr int kSecurityWep = 1;
    constexpr int kSecurityWpa2 = 4;
    // An SSID is at most 32 bytes on the air.
    constexpr qsizetype kMaxSsidBytes = 32;

    void Message(const QString& text)
    {
        platform::ShowMessageBox(link::ApplicationTitle(), text.toStdString());
    }

    // An address panel that holds no address: an empty box, or 0.0.0.0.
    bool PanelMissing(const TIPPanel& panel)
    {
        const std::optional<link::Ipv4Address> address = PanelAddress(panel);
        return !address || *address == link::Ipv4Address {};
    }

    // An empty panel goes back as 0.0.0.0, the value the loader shows as an empty panel.
    link::Ipv4Address PanelValue(const TIPPanel& panel)
    {
        return PanelAddress(panel).value_or(link::Ipv4Address {});
    }

    bool SameSubnet(const link::Ipv4Address& a, const link::Ipv4Address& b, const link::Ipv4Address& mask)
    {
        for (std::size_t i = 0; i < mask.size(); ++i)
            if ((a[i] & mask[i]) != (b[i] & mask[i]))
                return false;
        return true;
    }

    bool ServerNameCharacter(QChar c)
    {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u' '
            || c == u'_' || c == u'-' || c == u'%' || c == u'.';
    }

    int CheckedIndex(const auto& buttons)
    {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                return static_cast<int>(i);
        return -1;
    }

    // The edit's integer, or the value as read while the edit holds no number.
    int32_t EditNumber(const QLineEdit* edit, int32_t asRead)
    {
        bool ok = false;
        const int value = edit->text().trimmed().toInt(&ok);
        return ok ? value : asRead;
    }

    // The text an edit gives its record field: the bytes as read while the edit still shows
    // what the loader put in, so that an untouched text goes back as it was even when it is
    // no UTF-8 (another tool may have written it) or is longer than the edit takes; else the
    // typed text as UTF-8.
    std::string SentText(const QLineEdit* edit, const std::string& read)
    {
        const QString text = edit->text();
        return text == console::ToQString(read).left(edit->maxLength()) ? read : text.toStdString();
    }

    // Keys and the SSID are measured in the bytes sent: a letter outside ASCII takes more
    // than one, and a text longer than its field would arrive cut.
    qsizetype SentLength(const QLineEdit* edit, const std::string& read)
    {
        return static_cast<qsizetype>(SentText(edit, read).size());
    }

    uint8_t Switch(const QAbstractButton* box)
    {
        return box->isChecked() ? 1 : 0;
    }

} // namespace

QString ReplaceText(const QString& text, const QString& placeholder, const QString& replacement)
{
    const qsizetype at = placeholder.isEmpty() ? -1 : text.indexOf(placeholder);
    if (at < 0)
        return text;
    QString result = text;
    if (replacement.isEmpty())
        return result.remove(at, placeholder.size() + 1);
    return result.replace(at, placeholder.size(), replacement);
}

bool TVeltraneForm::RecordsRead()
{
    // Apply builds each record on the one read in this use: without it, it would send the
    // emptied page and wipe the server's settings.
    const bool read = LoadedGeneral && LoadedTcpIp && (!TabShown(ProtocolTabSt) || LoadedProtocol)
        && (!TabShown(WirelessTabSt) || LoadedWireless);
    if (!read)
        Message(Tx("LAN ボードから設定を読み込めませんでした。リセットで読み込み直してください。",
            "These settings could not be read from the LAN board. Reset reads them again."));
    return read;
}

bool TVeltraneForm::CheckTcpIp()
{
    // The manual DNS server counts only where the user can see and use it: a hidden box
    // that the server reported checked must not make every Apply fail.
    if (!DNSCheckBox->isHidden() && AutoIPRadioBtn->isChecked() && DNSCheckBox->isChecked()
        && PanelMissing(*MDNSPanel)) {
        Message("Please input Manual DNS.");
        return false;
    }
    if (!StaticIPRadioBtn->isChecked())
        return true;
    if (PanelMissing(*StaticIPPanel)) {
        Message(Tx("IPアドレスを入力してください。", "Please enter IP Address."));
        return false;
    }
    if (PanelMissing(*SubMaskPanel)) {
        Message(Tx("サブネットマスクを入力してください。", "Please enter Subnet Mask."));
        return false;
    }
    if (PanelMissing(*GatewayPanel)) {
        Message(Tx("デフォルト ゲートウェイを入力してください。", "Please enter Gateway."));
        return false;
    }
    if (!SameSubnet(PanelValue(*StaticIPPanel), PanelValue(*GatewayPanel), PanelValue(*SubMaskPanel))) {
        Message(Tx("IPアドレスとデフォルト ゲートウェイのサブネットが異なります。", "IP and gateway in different subnet."));
        return false;
    }
    return true;
}

bool TVeltraneForm::CheckServerName()
{
    const QString name = ServerNameEdit->text();
    bool valid = !name.trimmed().isEmpty();
    for (const QChar c : name)
        valid = valid && ServerNameCharacter(c);
    if (!valid)
        platform::ShowMessageBox(
            windowTitle().toStdString(), Tx("サーバ名が正しくありません。", "Server Name is invalid.").toStdString());
    return valid;
}

bool TVeltraneForm::CheckWireless()
{
    const QString lengthText = Tx("キーの文字長が正しくありません。", "Key length is incorrect.");
    auto lengthRefused = [&](const QLabel* label, const QString& required) {
        Message(ReplaceText(ReplaceText(lengthText, "Keyn", label->text().trimmed()), "MaxLen", required));
        return false;
    };
    const int security = WSecurityComboBox->currentIndex();
    if (security == 2 || security == 3) {
        const qsizetype length = SentLength(WPreSharedKeyLEdit, LoadedWireless->Psk);
        if (WKeyFormatComboBox->currentIndex() == 1) {
            if (length != kHexPskLength)
                return lengthRefused(StaticText119, QString::number(kHexPskLength));
        } else if (length < kMinPassphraseLength || length > kMaxPassphraseLength) {
            return lengthRefused(StaticText119, "8 - 63");
        }
        if (!WKeyLEditExit(WPreSharedKeyLEdit))
            return false;
    } else if (security == 1) {
        const int size = std::clamp(WKeySizeComboBox->currentIndex(), 0, 3);
        const int required = kKeySizeLength[size];
        const int defaultKey = std::max(CheckedIndex(WKeyDefRadioBtn), 0);
        // The default key must be there; every other key the user filled in must fit the
        // key size too, or the server would store a key it cannot use.
        for (std::size_t i = 0; i < WKeyLEdit.size(); ++i) {
            const qsizetype length = SentLength(WKeyLEdit[i], LoadedWireless->WepKeys[i]);
            const bool checked = static_cast<int>(i) == defaultKey || length > 0;
            if (checked && length != required)
                return lengthRefused(KeySText[i], QString::number(required));
        }
        for (QLineEdit* key : WKeyLEdit)
            if (!WKeyLEditExit(key))
                return false;
    }
    if (WSSIDLEdit->text().trimmed().isEmpty()
        || SentLength(WSSIDLEdit, LoadedWireless->Ssid) > kMaxSsidBytes) {
        platform::ShowMessageBox(windowTitle().toStdString(), Tx("SSIDは無効です。", "SSID is invalid.").toStdString());
        return false;
    }
    // An ad hoc network needs a channel: a list without a choice keeps the channel read,
    // and with none read the user must choose one.
    const bool adHoc = WNetworkTypeComboBox->currentIndex() == 1;
    if (adHoc && WChannelNoComboBox->currentIndex() < 0
        && !(LoadedWireless->NetworkMode == 1 && LoadedWireless->Channel > 0)) {
        Message(Tx("チャンネル番号を選択してください。", "Please select the channel."));
        return false;
    }
    return true;
}

link::TGeneralConfig TVeltraneForm::BuildGeneral() const
{
    link::TGeneralConfig general = *LoadedGeneral;
    general.Description = SentText(DescriptionEdit, LoadedGeneral->Description);
    general.ServerName = ServerNameEdit->text().toStdString();
    general.Workgroup = SentText(WorkgroupEdit, LoadedGeneral->Workgroup);
    // The code page as shown; this configuration type shows none, and keeps the one read.
    const int codePage = CheckedIndex(CodeRadioBtn);
    if (ConfigType != 1 && codePage >= 0)
        general.CodePage = codePage;
    general.Format = 1;
    return general;
}

link::TTcpIpConfig TVeltraneForm::BuildTcpIp() const
{
    link::TTcpIpConfig tcpIp = *LoadedTcpIp;
    if (AutoIPRadioBtn->isChecked())
        tcpIp.DhcpOn = 1;
    else if (StaticIPRadioBtn->isChecked())
        tcpIp.DhcpOn = 0;
    tcpIp.ManualDnsOn = Switch(DNSCheckBox);
    tcpIp.ManualDns = PanelValue(*MDNSPanel);
    tcpIp.Ip = PanelValue(*StaticIPPanel);
    tcpIp.SubnetMask = PanelValue(*SubMaskPanel);
    tcpIp.Gateway = PanelValue(*GatewayPanel);
    tcpIp.Dns = PanelValue(*DNSPanel);
    tcpIp.Format = 1;
    return tcpIp;
}

link::TProtocolConfig TVeltraneForm::BuildProtocol() const
{
    const link::TProtocolConfig& read = *LoadedProtocol;
    link::TProtocolConfig protocol = read;
    protocol.IppOn = Switch(EnableIPPCheckBox);
    // One box for two bytes: a change of the box sets both, otherwise both stay as read.
    protocol.InternetAccessOn = Switch(EnableInternetCheckBox);
    if (protocol.InternetAccessOn != read.InternetAccessOn)
        protocol.InternetOn = protocol.InternetAccessOn;
    protocol.FtpOn = Switch(EnableFTPCheckBox);
    protocol.SaneOn = Switch(EnableSANECheckBox);
    protocol.FtpPassiveOn = Switch(EnablePassCheckBox);
    protocol.LprOn = Switch(EnableLPRCheckBox);
    protocol.RawOn = Switch(EnableRawCheckBox);
    // The SMB row stands for what its caption says; the other field stays as read.
    if (ConfigType == 2)
        protocol.SmbOn = Switch(EnableSMBCheckBox);
    else
        protocol.EthernetPriority = Switch(EnableSMBCheckBox);
    protocol.FtpSessionLimitOn = Switch(EnableFTPMaxSessionCheckBox);
    protocol.FtpAuthOn = Switch(EnableFTPAuthCheckBox);
    protocol.FileAuthOn = Switch(EnableFileAuthCheckBox);
    protocol.FtpAnonymousOn = Switch(EnableFTPAnonCheckBox);
    protocol.UpnpOn = Switch(EnableUPnPCheckBox);
    if (SModeRadioBtn1->isChecked())
        protocol.StorageMode = link::STORAGE_SERVER_MODE;
    else if (SModeRadioBtn2->isChecked())
        protocol.StorageMode = link::STORAGE_TETHRA_MODE;
    protocol.RawPort1 = EditNumber(Port1Edit, read.RawPort1);
    // The second row is the print-data time-out for this configuration type, else the
    // second raw port; the field it does not show stays as read.
    if (ConfigType == 0)
        protocol.PrintDataTimeout = EditNumber(Port2Edit, read.PrintDataTimeout);
    else
        protocol.RawPort2 = EditNumber(Port2Edit, read.RawPort2);
    protocol.FtpPort = EditNumber(FTPPortEdit, read.FtpPort);
    protocol.SanePort = EditNumber(SanePortEdit, read.SanePort);
    protocol.FtpMaxSessions = EditNumber(FTPMaxSessionEdit, read.FtpMaxSessions);
    protocol.WirelessLink = target_.NetworkType == 1 ? 1 : 0;
    return protocol;
}

std::optional<link::TWirelessConfig> TVeltraneForm::BuildWireless()
{
    if (target_.NetworkType != 1 || !LoadedWireless)
        return std::nullopt;
    const link::TWirelessConfig& read = *LoadedWireless;
    link::TWirelessConfig wireless = read;
    // The station name and the measured values are the server's own: not sent.
    wireless.StationName.clear();
    wireless.Bssid.clear();
    wireless.LinkQuality = 0;
    wireless.SignalStrength = 0;
    wireless.CurrentChannel = 0;
    if (WRegionComboBox->currentIndex() >= 0)
        wireless.Region = WRegionComboBox->currentIndex();
    if (WNetworkTypeComboBox->currentIndex() >= 0)
        wireless.NetworkMode = WNetworkTypeComboBox->currentIndex();
    wireless.Ssid = SentText(WSSIDLEdit, read.Ssid);
    if (wireless.NetworkMode != 1)
        wireless.Channel = 0;
    else if (WChannelNoComboBox->currentIndex() >= 0)
        wireless.Channel = WChannelNoComboBox->currentIndex() + 1;
    const int security = WSecurityComboBox->currentIndex();
    if (security >= 0)
        wireless.Security = security == 3 ? kSecurityWpa2 : security;
    if (wireless.Security == kSecurityWep) {
        if (WAuthComboBox->currentIndex() >= 0)
            wireless.WepAuth = WAuthComboBox->currentIndex();
        if (WKeySizeComboBox->currentIndex() >= 0)
            wireless.WepKeySize = WKeySizeComboBox->currentIndex();
        wireless.WepDefaultKey = std::max(CheckedIndex(WKeyDefRadioBtn), 0);
        const bool hex = wireless.WepKeySize == 0 || wireless.WepKeySize == 2;
        for (std::size_t i = 0; i < WKeyLEdit.size(); ++i) {
            wireless.WepKeys[i] = hex ? WKeyLEdit[i]->text().toUpper().toStdString()
                                      : SentText(WKeyLEdit[i], read.WepKeys[i]);
        }
    } else if (wireless.Security == 2 || wireless.Security == kSecurityWpa2) {
        if (WKeyFormatComboBox->currentIndex() >= 0)
            wireless.KeyFormat = WKeyFormatComboBox->currentIndex();
        wireless.Psk = wireless.KeyFormat == 1 ? WPreSharedKeyLEdit->text().toUpper().toStdString()
                                               : SentText(WPreSharedKeyLEdit, read.Psk);
        if (WEncryptionComboBox->currentIndex() >= 0)
            wireless.Encryption = WEncryptionComboBox->currentIndex();
    }
    return wireless;
}

void TVeltraneForm::ApplyBtnClick()
{
    if (Busy())
        return;
    const WaitCursor cursor(ApplyBtn);
    if (!RecordsRead() || !CheckTcpIp())
        return;
    const link::TGeneralConfig general = BuildGeneral();
    const link::TTcpIpConfig tcpIp = BuildTcpIp();
    std::optional<link::TProtocolConfig> protocol;
    if (LoadedProtocol) {
        protocol = BuildProtocol();
        // Only where the second row is a port: a time-out equal to the port is no clash.
        if (ConfigType != 0 && protocol->RawPort1 > 0 && protocol->RawPort1 == protocol->RawPort2) {
            Message("TCP Port1 and Port2 must be different !");
            return;
        }
    }
    if (!CheckServerName())
        return;
    // The keys are checked where the user can see and change them.
    if (target_.NetworkType == 1 && TabShown(WirelessTabSt) && !CheckWireless())
        return;
    const std::optional<link::TWirelessConfig> wireless = BuildWireless();

    const QString confirm = Tx("設定を保存しますか？ \n\nLAN ボードを再起動します。  ",
        "Save All Configuration ?\n\nLAN board will restart !");
    if (platform::ShowMessageBox(link::ApplicationTitle(), confirm.toStdString(), platform::MessageButtons::YesNo)
        != platform::MessageAnswer::Yes)
        return;

    bool loggedOut = false;
    int sent = 0;
    {
        const TransactionScope transaction(*this, busy_);
        const int generalResult = link::SetGeneral(ServerId, general);
        if (generalResult == link::CONFIG_LOGGED_OUT) {
            // The transport has said so; the server ended the login, nothing more goes.
            loggedOut = true;
        } else {
            auto count = [&sent](int result, const char* failure) {
                if (result == link::CONFIG_OK)
                    ++sent;
                else
                    Message(failure);
            };
            count(generalResult, "Error in setting General Configuration !");
            const int tcpIpResult = link::SetTcpIpConfig(ServerId, tcpIp);
            count(tcpIpResult, "Error in setting TCP/IP !");
            if (protocol)
                count(link::SetProtocolConfig(ServerId, *protocol), "Error in setting Protocol !");
            if (wireless)
                count(link::SetWirelessConfig(ServerId, *wireless), "Error in setting Wireless !");
            // Only a server that took something restarts: with every send failed there is
            // nothing to wait for, and the window stays open with the values entered.
            if (sent > 0) {
                PreviousServerIp = ServerIp;
                // The address the server comes back at: the static one once it took the
                // TCP/IP record; under DHCP, or with that record refused, the one it has
                // (the static panel means nothing then, and may be empty).
                if (StaticIPRadioBtn->isChecked() && tcpIpResult == link::CONFIG_OK)
                    ServerIp = link::Ipv4ToText(tcpIp.Ip);
                RestartWaitResult = ShowRestartWait(this, RestartWaitTarget { ServerIp, ServerId });
            }
        }
    }
    if (loggedOut || sent > 0)
        done(QDialog::Accepted);
}

void TVeltraneForm::ResetBtnClick()
{
    if (Busy())
        return;
    const WaitCursor cursor(ResetBtn);
    {
        const TransactionScope transaction(*this, busy_);
        QWidget* page = PageControl->currentWidget();
        if (page == GeneralTabSt) {
            PageLoadArmed = true;
            LoadGeneralPage();
            PageLoadArmed = true;
            LoadTcpIpPage();
        } else if (page == TCPIPTabSt) {
            LoadTcpIpPage();
        } else if (page == ProtocolTabSt) {
            LoadProtocolPage();
        } else if (page == UserAccountTabSt) {
            UserEdit->setText(LoginUser);
        } else if (page == SNMPTabSt) {
            LoadSnmpPage();
        } else if (page == EmailTabSt) {
            LoadEmailPage();
        } else if (page == WirelessTabSt) {
            LoadWirelessPage();
        }
    }
    ApplyBtn->setEnabled(false);
}

} // namespace veltrane::config
