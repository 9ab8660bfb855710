// The Wireless page of the configuration window: network type, SSID, channel and the
// WEP or WPA-PSK/WPA2-PSK security settings.

#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"

namespace veltrane::config {

using console::ToQString;

namespace {

    // The maximum key length for each WKeySizeComboBox item, in that box's order: 10 and 26 hex
    // characters, 5 and 13 ASCII characters.
    constexpr int kKeySizeLength[4] = { 10, 5, 26, 13 };
    constexpr int kAdHocChannels = 13;
    constexpr int kDefaultAdHocChannelItem = 10; // channel 11

    // Items 0 and 2 are the two hex key sizes of WKeySizeComboBox; the hex check in WKeyLEditExit
    // applies only to these.
    bool HexKeySize(int item)
    {
        return item == 0 || item == 2;
    }

} // namespace

// Keeps the old item only for region 1, when that item's channel (item + 1) is within the region's
// maximum of 11. For example, region 1 with old item 5 keeps item 5 (channel 6). Region 1 with old
// item 11 (channel 12) gives item 10, and so does region 0 with any old item. The Auto list's item
// 0 counts as channel 1.
int AdHocChannelItem(int region, int previousChannelItem)
{
    if (region == 1 && previousChannelItem >= 0 && region < static_cast<int>(RegionMaxChannel.size())
        && previousChannelItem + 1 <= RegionMaxChannel[static_cast<std::size_t>(region)])
        return previousChannelItem;
    return kDefaultAdHocChannelItem;
}

// Builds the page's controls. The WEP and WPA groups share one spot at y 130 and start hidden;
// WSecurityComboBoxChange shows at most one of them. Combo boxes are bound to activated, so their
// handlers run only on the user's choice.
void TVeltraneForm::BuildWirelessPage()
{
    GroupBox_Wireless = MakeGroup(WirelessTabSt, "GroupBox_Wireless", QString(), 4, 4, kPageGroupWidth, 350);
    StaticText96 = MakeLabel(GroupBox_Wireless, "StaticText96", " Set Wireless Configuration ", 8, 0, 300);
    // The region and station-name rows are hidden by the edition, which moves the rows
    // below them up by 40.
    StaticText86 = MakeLabel(GroupBox_Wireless, "StaticText86", "Region or Domain", 8, 26, 150);
    WRegionComboBox = MakeCombo(
        GroupBox_Wireless, "WRegionComboBox", { "USA", "Canada", "Europe/Australia", "Japan" }, kControlColumn, 24);
    StaticText81 = MakeLabel(GroupBox_Wireless, "StaticText81", "Station Name", 8, 50, 150);
    WStationNameSText = MakeLabel(GroupBox_Wireless, "WStationNameSText", QString(), kControlColumn, 50, 200);
    StaticText82 = MakeLabel(GroupBox_Wireless, "StaticText82", "Network Type", 8, 66, 150);
    WNetworkTypeComboBox = MakeCombo(
        GroupBox_Wireless, "WNetworkTypeComboBox", { "Infrastructure", "Ad Hoc" }, kControlColumn, 64);
    StaticText118 = MakeLabel(GroupBox_Wireless, "StaticText118", "SSID", 8, 92, 150);
    WSSIDLEdit = MakeEdit(GroupBox_Wireless, "WSSIDLEdit", 32, kControlColumn, 90, 250);
    StaticText83 = MakeLabel(GroupBox_Wireless, "StaticText83", "Channel No", 8, 118, 150);
    WChannelNoComboBox = MakeCombo(GroupBox_Wireless, "WChannelNoComboBox", { "Auto" }, kControlColumn, 116, 100);
    StaticText79 = MakeLabel(GroupBox_Wireless, "StaticText79", "Security System", 8, 144, 150);
    WSecurityComboBox = MakeCombo(GroupBox_Wireless, "WSecurityComboBox", {}, kControlColumn, 142, 150);

    // The settings groups lie on top of each other below the security row; their
    // controls start in the same column as the rows above.
    const int groupColumn = kControlColumn - 4;
    WEPGroupBox = MakeGroup(GroupBox_Wireless, "WEPGroupBox", "  WEP Settings  ", 4, 130, kPageGroupWidth - 8, 172);
    StaticText84 = MakeLabel(WEPGroupBox, "StaticText84", "Authentication", 8, 26, 140);
    WAuthComboBox = MakeCombo(WEPGroupBox, "WAuthComboBox", { "Open System", "Shared Key" }, groupColumn, 24, 150);
    StaticText87 = MakeLabel(WEPGroupBox, "StaticText87", "Key Size", 8, 52, 150);
    WKeySizeComboBox = MakeCombo(WEPGroupBox, "WKeySizeComboBox",
        { "64 Bit (Hex - 10 chars)", "64 Bit (ASCII - 5 chars)", "128 Bit (Hex - 26 chars)",
            "128 Bit (ASCII - 13 chars)" },
        groupColumn, 50, 220);
    for (std::size_t i = 0; i < 4; ++i) {
        const int y = 74 + static_cast<int>(i) * 24;
        const QByteArray n = QByteArray::number(static_cast<int>(i + 1));
        KeySText[i] = MakeLabel(WEPGroupBox, ("Key" + n + "SText").constData(), "Key " + QString(n), 30, y, 110);
        // The key edits start with a limit of 10 characters. WKeyComboBoxChange resets the limit
        // from the key size item.
        WKeyLEdit[i] = MakeSecretEdit(WEPGroupBox, ("WKey" + n + "LEdit").constData(), 10, groupColumn, y, 250);
        WKeyDefRadioBtn[i] = MakeRadio(
            WEPGroupBox, ("WKeyDefRadioBtn" + QByteArray::number(static_cast<int>(i))).constData(), QString(), 8, y, 20);
        MakeCaptionOf(KeySText[i], WKeyDefRadioBtn[i]);
        connect(WKeyLEdit[i], &QLineEdit::textChanged, this, [this] { EnableApplyBtn(); });
        // toggled fires for both the button that turns off and the one that turns on. Only the
        // checked one enables Apply, so a single switch enables it once.
        connect(WKeyDefRadioBtn[i], &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                EnableApplyBtn();
        });
    }

    WPAGroupBox = MakeGroup(
        GroupBox_Wireless, "WPAGroupBox", "  WPA-PSK / WPA2-PSK Settings  ", 4, 130, kPageGroupWidth - 8, 106);
    StaticText90 = MakeLabel(WPAGroupBox, "StaticText90", "Key Format", 8, 26, 140);
    WKeyFormatComboBox = MakeCombo(
        WPAGroupBox, "WKeyFormatComboBox", { "Passphrase (8~63 chars)", "Hex (64 chars)" }, groupColumn, 24, 220);
    StaticText119 = MakeLabel(WPAGroupBox, "StaticText119", "Pre-Shared Key", 8, 52, 140);
    WPreSharedKeyLEdit = MakeSecretEdit(WPAGroupBox, "WPreSharedKeyLEdit", 63, groupColumn, 50, 340);
    StaticText91 = MakeLabel(WPAGroupBox, "StaticText91", "Encryption", 8, 78, 140);
    WEncryptionComboBox = MakeCombo(WPAGroupBox, "WEncryptionComboBox", {}, groupColumn, 76, 140);
    WEPGroupBox->hide();
    WPAGroupBox->hide();

    StaticText92 = MakeLabel(GroupBox_Wireless, "StaticText92",
        "Note : WPA-PSK/WPA2-PSK is not available with ad-hoc networks.", 8, 304, kPageGroupWidth - 16);
    QPalette red = StaticText92->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    StaticText92->setPalette(red);
    // The keys are masked; the user who must read or copy them shows them here.
    WShowKeysCheckBox = MakeCheck(
        GroupBox_Wireless, "WShowKeysCheckBox", Tx("キーを表示する", "Show keys"), kControlColumn + 160, 104, 160);
    connect(WShowKeysCheckBox, &QCheckBox::toggled, this, [this] { ApplyKeyEcho(); });
    WirelessLoadNote = MakeLoadNote(GroupBox_Wireless, "WirelessLoadNote", 8, 326);

    connect(WRegionComboBox, &QComboBox::activated, this, [this] { WRegionComboBoxChange(); });
    // The network type shares the region handler, because both choices rebuild the channel and
    // security lists.
    connect(WNetworkTypeComboBox, &QComboBox::activated, this, [this] { WRegionComboBoxChange(); });
    connect(WSecurityComboBox, &QComboBox::activated, this, [this] { WSecurityComboBoxChange(); });
    connect(WKeySizeComboBox, &QComboBox::activated, this, [this] { WKeyComboBoxChange(true); });
    connect(WKeyFormatComboBox, &QComboBox::activated, this, [this] { WKeyFormatComboBoxChange(true); });
    connect(WEncryptionComboBox, &QComboBox::activated, this, [this] { WEncryptionComboBoxChange(); });
    connect(WChannelNoComboBox, &QComboBox::activated, this, [this] { EnableApplyBtn(); });
    connect(WAuthComboBox, &QComboBox::activated, this, [this] { EnableApplyBtn(); });
    connect(WSSIDLEdit, &QLineEdit::textChanged, this, [this] { EnableApplyBtn(); });
    connect(WPreSharedKeyLEdit, &QLineEdit::textChanged, this, [this] { EnableApplyBtn(); });
}

// Sets one echo mode on all four WEP key edits and the pre-shared key edit, normal while the box
// is checked and masked otherwise.
void TVeltraneForm::ApplyKeyEcho()
{
    const QLineEdit::EchoMode mode = WShowKeysCheckBox->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    for (QLineEdit* edit : WKeyLEdit)
        edit->setEchoMode(mode);
    WPreSharedKeyLEdit->setEchoMode(mode);
}

// Items 0 None and 1 WEP are always present; 2 WPA-PSK and 3 WPA2-PSK are added only for
// infrastructure. clear() drops the current item, so callers set the index afterwards.
void TVeltraneForm::RebuildSecurityList(bool adHoc)
{
    WSecurityComboBox->clear();
    WSecurityComboBox->addItem(Tx("なし", "None"));
    WSecurityComboBox->addItem("WEP");
    if (!adHoc) {
        WSecurityComboBox->addItem("WPA-PSK");
        WSecurityComboBox->addItem("WPA2-PSK");
    }
    WSecurityComboBox->setMaxVisibleItems(adHoc ? 2 : 3);
}

// Infrastructure gets the single item "Auto". Ad hoc always gets channels 1 to 13, whatever the
// region; the region and the old item only decide which item is selected. The caller must read
// previousChannel before this call, since clear() loses it.
void TVeltraneForm::RebuildChannelList(bool adHoc, int region, int previousChannel)
{
    WChannelNoComboBox->clear();
    if (!adHoc) {
        WChannelNoComboBox->addItem("Auto");
        WChannelNoComboBox->setCurrentIndex(0);
        WChannelNoComboBox->setMaxVisibleItems(1);
        return;
    }
    for (int channel = 1; channel <= kAdHocChannels; ++channel)
        WChannelNoComboBox->addItem(QString::number(channel));
    WChannelNoComboBox->setMaxVisibleItems(kAdHocChannels);
    WChannelNoComboBox->setCurrentIndex(AdHocChannelItem(region, previousChannel));
}

void TVeltraneForm::ClearWirelessPage()
{
    // The scope raises loading_, so the toggled and textChanged signals fired by this clearing
    // never enable Apply.
    const LoadScope scope(loading_);
    LoadedWireless.reset();
    WStationNameSText->clear();
    WSSIDLEdit->clear();
    for (QLineEdit* edit : WKeyLEdit)
        edit->clear();
    WPreSharedKeyLEdit->clear();
    for (QRadioButton* button : WKeyDefRadioBtn)
        UncheckRadio(button);
    // The channel box goes back to the form's own "Auto" item.
    RebuildChannelList(false, 0, 0);
    for (QComboBox* box : { WNetworkTypeComboBox, WSecurityComboBox, WAuthComboBox,
             WKeySizeComboBox, WKeyFormatComboBox, WEncryptionComboBox })
        box->setCurrentIndex(-1);
    WEPGroupBox->hide();
    WPAGroupBox->hide();
    // Unchecking emits toggled, so ApplyKeyEcho masks the keys again.
    WShowKeysCheckBox->setChecked(false);
}

void TVeltraneForm::LoadWirelessPage()
{
    const LoadScope scope(loading_);
    // The full four-item security list is in place while the record's values are set; it is
    // rebuilt for the network type further down.
    RebuildSecurityList(false);
    WEncryptionComboBox->clear();
    WEncryptionComboBox->addItems({ "TKIP", "AES", "TKIP/AES mixed mode" });
    WEncryptionComboBox->setMaxVisibleItems(3);
    if (console::UiLanguage == "Japanese") {
        WNetworkTypeComboBox->setItemText(0, QString::fromUtf8("インフラストラクチャ"));
        WNetworkTypeComboBox->setItemText(1, QString::fromUtf8("アドホック"));
    }
    link::TWirelessConfig wireless;
    // A failed get clears the page and returns before LoadedWireless is set, so Apply never sends
    // this page back.
    if (link::GetWirelessConfig(ServerId, &wireless) != link::CONFIG_OK) {
        ClearWirelessPage();
        WirelessLoadNote->show();
        return;
    }
    WirelessLoadNote->hide();
    LoadedWireless = wireless;
    // Keys are shown masked again for every server.
    WShowKeysCheckBox->setChecked(false);
    // The channel item before the list is rebuilt (read before the region is set).
    const int previousChannel = WChannelNoComboBox->currentIndex();
    // Length limits first: Qt cuts a text that is longer than its edit's limit.
    WRegionComboBox->setCurrentIndex(wireless.Region);
    WStationNameSText->setText(ToQString(wireless.StationName));
    WNetworkTypeComboBox->setCurrentIndex(wireless.NetworkMode);
    WSSIDLEdit->setText(ToQString(wireless.Ssid));
    const bool adHoc = wireless.NetworkMode == 1;
    if (console::UiLanguage == "Japanese") {
        WAuthComboBox->setItemText(0, QString::fromUtf8("オープンシステム"));
        WAuthComboBox->setItemText(1, QString::fromUtf8("共有キー"));
    }
    WAuthComboBox->setCurrentIndex(wireless.WepAuth);
    WKeySizeComboBox->setCurrentIndex(wireless.WepKeySize);
    // Passing false keeps the key edits and only sets their limit from the key size just loaded,
    // e.g. 5 for item 1, before the keys are set.
    WKeyComboBoxChange(false);
    // Any default key number outside 1 to 3 falls back to 0, so exactly one key button is checked.
    const int defaultKey = wireless.WepDefaultKey >= 1 && wireless.WepDefaultKey <= 3 ? wireless.WepDefaultKey : 0;
    WKeyDefRadioBtn[static_cast<std::size_t>(defaultKey)]->setChecked(true);
    for (std::size_t i = 0; i < WKeyLEdit.size(); ++i)
        WKeyLEdit[i]->setText(ToQString(wireless.WepKeys[i]));
    WKeyFormatComboBox->setItemText(0, "Passphrase (8-63 chars)");
    WKeyFormatComboBox->setCurrentIndex(wireless.KeyFormat);
    // Sets the pre-shared key limit to 64 for hex or 63 otherwise, before the key text is set,
    // again without clearing.
    WKeyFormatComboBoxChange(false);
    WPreSharedKeyLEdit->setText(ToQString(wireless.Psk));
    WEncryptionComboBox->setCurrentIndex(wireless.Encryption);

    // An ad hoc network has no WPA entries: a record that names one anyway shows no
    // security choice, rather than a WPA setting the network cannot have.
    const int region = WRegionComboBox->currentIndex();
    RebuildSecurityList(adHoc);
    // Value 4 shows as item 3, WPA2-PSK. A value at or past the list's count shows nothing: for
    // example 2 or 3 on an ad hoc network, whose list has only two items.
    const int securityItem = wireless.Security == 4 ? 3 : wireless.Security;
    WSecurityComboBox->setCurrentIndex(securityItem < WSecurityComboBox->count() ? securityItem : -1);
    // setCurrentIndex emits no activated, so the handler is called here to show the group that
    // matches the security item.
    WSecurityComboBoxChange();
    RebuildChannelList(adHoc, region, previousChannel);
    // Channel 0 keeps the item AdHocChannelItem chose. Otherwise channel n selects item n-1. In
    // the one-item Auto list, channel 1 selects Auto and channel 6 selects no item.
    if (wireless.Channel > 0)
        WChannelNoComboBox->setCurrentIndex(
            wireless.Channel - 1 < WChannelNoComboBox->count() ? wireless.Channel - 1 : -1);
}

// The old channel item is read before the lists are rebuilt. Security then falls back to None with
// both groups hidden, so the user chooses security again for the new network type.
void TVeltraneForm::WRegionComboBoxChange()
{
    const int region = WRegionComboBox->currentIndex();
    const int previousChannel = WChannelNoComboBox->currentIndex();
    const bool adHoc = WNetworkTypeComboBox->currentIndex() == 1;
    RebuildChannelList(adHoc, region, previousChannel);
    RebuildSecurityList(adHoc);
    WSecurityComboBox->setCurrentIndex(0);
    WEPGroupBox->hide();
    WPAGroupBox->hide();
    EnableApplyBtn();
}

// Item 1 shows the WEP group, items 2 and 3 show the WPA group, and None or no item (-1) shows
// neither.
void TVeltraneForm::WSecurityComboBoxChange()
{
    WEPGroupBox->hide();
    WPAGroupBox->hide();
    const int item = WSecurityComboBox->currentIndex();
    if (item == 1)
        WEPGroupBox->show();
    else if (item == 2 || item == 3)
        WPAGroupBox->show();
    EnableApplyBtn();
}

void TVeltraneForm::WKeyComboBoxChange(bool byUser)
{
    const int item = WKeySizeComboBox->currentIndex();
    // setMaxLength cuts a longer existing key down to the new limit. A size of -1 leaves the
    // limits unchanged.
    if (item >= 0 && item < 4)
        for (QLineEdit* edit : WKeyLEdit)
            edit->setMaxLength(kKeySizeLength[item]);
    // A size chosen by the user clears all four keys, because their lengths and format belong to
    // the old size.
    if (byUser)
        for (QLineEdit* edit : WKeyLEdit)
            edit->clear();
    EnableApplyBtn();
}

void TVeltraneForm::WKeyFormatComboBoxChange(bool byUser)
{
    // Item 1 (hex) allows 64 characters; any other item, including -1, allows 63.
    WPreSharedKeyLEdit->setMaxLength(WKeyFormatComboBox->currentIndex() == 1 ? 64 : 63);
    if (byUser)
        WPreSharedKeyLEdit->clear();
    EnableApplyBtn();
}

void TVeltraneForm::WEncryptionComboBoxChange()
{
    EnableApplyBtn();
}

bool TVeltraneForm::WKeyLEditExit(QLineEdit* edit)
{
    // The pre-shared key edit is told apart from the WEP key edits by its object name. Its hex
    // check applies only in hex format (item 1); a WEP key's check applies only at sizes 0 or 2.
    const bool psk = edit->objectName() == "WPreSharedKeyLEdit";
    const bool applies = psk ? WKeyFormatComboBox->currentIndex() == 1 : HexKeySize(WKeySizeComboBox->currentIndex());
    if (applies) {
        for (const QChar c : edit->text()) {
            const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            // The first non-hex character stops the check. For example, "12g4" at size 0 fails on
            // "g": the message is shown, focus returns to the edit and Apply is disabled. Length
            // is not checked here.
            if (!hex) {
                platform::ShowMessageBox(link::ApplicationTitle(),
                    Tx("キーの値が無効です。16進数（0-9, a-f, A-F）で指定してください。",
                        "Key Type is Hex, so Key must be 0-9 or a-f or A-F.")
                        .toStdString());
                edit->setFocus();
                ApplyBtn->setEnabled(false);
                return false;
            }
        }
    }
    EnableApplyBtn();
    return true;
}

} // namespace veltrane::config
