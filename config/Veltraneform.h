#pragma once
// TVeltraneForm: the server configuration window. One page per group of server settings
// (General with the TCP/IP group, Wireless, Supported Protocols, User Accounts, and the
// hidden SNMP and Email pages, Maintenance), the Reset, Apply and Close buttons below.
// The opener sets the target (a copy of the server's identity and location), calls
// LoadServerSettings and shows the window modally; every way the window closes logs out.
//
// Loading and signals. Loaders set checked states and texts from code, and Qt then emits
// toggled and textChanged, so the handlers bound to those signals run for a load just as
// for the user's change (the address mode updates its controls, the SNMPv3 box switches
// its edits). While a loader runs, EnableApplyBtn does nothing: a load never enables
// Apply, whatever the values of the previous server were. Combo boxes are bound to
// `activated`, which only the user's choice emits, so setting an item from code runs no
// handler. Length limits are set before texts are loaded, because Qt cuts a longer text.
//
// A loader whose get fails empties its page instead of leaving an earlier server's
// values there, shows a note that the settings could not be read, and forgets its
// record, so nothing of another server can be sent back later.

#include "config/Configtarget.h"
#include "config/Firmwarefile.h"
#include "config/Restartwait.h"
#include "link/Configrecords.h"

#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QWidget;

namespace veltrane::console {
class TIPPanel;
}

namespace veltrane::config {

using console::TIPPanel;
class TUpgradeFirmwareThread;

// The region's highest channel, by region index (USA, Canada, Europe/Australia, Japan).
inline constexpr std::array<int, 4> RegionMaxChannel { 11, 11, 13, 14 };

// The channel item that the ad hoc list "1" to "13" selects, from the region item R and
// the channel item C the box had before the list was rebuilt.
int AdHocChannelItem(int region, int previousChannelItem);

// An address panel's value: nothing while any of its boxes is empty, so an empty panel is
// never read as an address ("1.0.0.0").
std::optional<link::Ipv4Address> PanelAddress(const TIPPanel& panel);

// Replaces the first occurrence of placeholder in text by replacement; an empty
// replacement removes the placeholder with the one character after it. A text without
// the placeholder comes back unchanged.
QString ReplaceText(const QString& text, const QString& placeholder, const QString& replacement);

// The window's width: wider than the form's 530, so that every page's tab shows its
// caption with room on both sides (the tabs' padding) in one row, and the row ends short
// of the pages' side.
inline constexpr int kFormWidth = 600;
// The pages' layout: a group on a page is this wide (the page's width less its margins),
// and the controls of a row start at this distance from their group's left edge.
inline constexpr int kPageGroupWidth = kFormWidth - 29;
inline constexpr int kControlColumn = 160;

// How many accounts a server's user account list holds at most.
inline constexpr int kMaxUserAccounts = 25;

class TVeltraneForm : public QDialog {
    Q_OBJECT

public:
    explicit TVeltraneForm(QWidget* owner = nullptr);
    ~TVeltraneForm() override;

    // --- Members the opener sets before loading ---
    void SetTarget(const ConfigTarget& target);
    const ConfigTarget& Target() const { return target_; }
    bool UsesTcp = false;
    bool IsWireless = false;
    int ConfigType = 0;
    QString LoginUser;
    std::string ServerIp;
    link::ServerIdChars ServerId {};
    int UsbPortCount = 0;

    // --- The window's own state ---
    int LoadedCodePage = -1;
    int LoadedDhcpOn = -1;
    bool PageLoadArmed = false;

    // The records as the last successful loads read them; empty when the read failed or
    // nothing was read for this server. Apply builds on these, so fields the pages do
    // not show go back to the server as they were read.
    std::optional<link::TGeneralConfig> LoadedGeneral;
    std::optional<link::TTcpIpConfig> LoadedTcpIp;
    std::optional<link::TProtocolConfig> LoadedProtocol;
    std::optional<link::TWirelessConfig> LoadedWireless;
    std::optional<link::TSnmpConfig> LoadedSnmp;
    std::optional<link::TEmailConfig> LoadedEmail;

    // --- Window ---
    void LoadServerSettings();
    void FormShow();
    void PageControlChange();
    void FormClose();
    void EnableApplyBtn();

    // --- General page and TCP/IP group ---
    void LoadGeneralPage();
    void LoadTcpIpPage();
    void UpdateIpControls();
    void CodeRadioBtnClick();
    void AutoIPRadioBtnClick();
    void SubMaskPanelEnter();
    void ServerNameEditExit();

    // --- Protocol, SNMP and e-mail pages ---
    void LoadProtocolPage();
    void LoadSnmpPage();
    void LoadEmailPage();
    void SetPrintTimeoutLabels();
    void PortLEditChange(QLineEdit* edit);
    void IPLEditExit();
    void SNMPEnableV3CheckBoxClick();
    void SMTPAuthEnableCheckBoxClick();

    // --- Wireless page ---
    void LoadWirelessPage();
    void WRegionComboBoxChange();
    void WSecurityComboBoxChange();
    void WKeyComboBoxChange(bool byUser);
    void WKeyFormatComboBoxChange(bool byUser);
    void WEncryptionComboBoxChange();
    // The hexadecimal check of a key edit; true when accepted.
    bool WKeyLEditExit(QLineEdit* edit);

    // --- Apply and Reset ---
    void ApplyBtnClick();
    void ResetBtnClick();
    // The address Apply last handed to the restart wait, and how that wait ended; empty
    // while no wait ran in this use. The opener finds the server again by them.
    std::optional<RestartWaitOutcome> RestartWaitResult;
    std::string PreviousServerIp;

    // --- User accounts and administrator password ---
    void SetBitBtnClick();
    void LoadUserAccounts();
    void AddBitBtnClick();
    void DeleteBitBtnClick();
    void UserListViewSelectItem();
    void UResetBitBtnClick();
    // Sends one account request ("Add" or "Delete"); true when the server took it.
    bool SendUserAccount(const QString& command, const QString& userName, const QString& password, int permission);
    // The password of each row of UserListView as the server sent it (never shown).
    std::array<QString, kMaxUserAccounts> AccountPasswords {};

    // --- Maintenance page ---
    void MaintainTabStShow();
    void RestartBitBtnClick();
    void DefaultBitBtnClick();
    void OpenBitBtnClick();
    void UploadBitBtnClick();
    void Timer_UpdateCGaugeTimer();
    // A transfer's progress, on the GUI thread (queued by the upload thread).
    void UpgradeProgress(int percent);
    // What UpgradeProgress makes of a percentage: the chunks fill the gauge's first
    // eighth, 99 starts its creep and 100 fills it. The upload thread posts a percentage
    // only when this changes.
    static int GaugeStep(int percent);
    // The last transfer's result (0 accepted, -1 failed).
    int UpgradeResult = 0;
    // The running transfer; none between uploads. Owned, and joined before it is dropped.
    std::unique_ptr<TUpgradeFirmwareThread> UpgradeThread;

    // Whether a loader is running (handlers then never enable Apply).
    bool Loading() const { return loading_ > 0; }
    // Whether one of the window's transactions (a load, Apply, Reset, an account change,
    // a restart, factory default or firmware upload) is running. The window's input is
    // blocked meanwhile, and Apply, Reset, Close and a page change are refused: the
    // requests wait for their replies while processing events, and a second transaction
    // would interleave its requests with the first's.
    bool Busy() const { return busy_ > 0; }
    // Whether a use of the window is open: logged in and not yet logged out.
    bool SessionOpen() const { return sessionOpen_; }

    // --- Controls ---
    QTabWidget* PageControl = nullptr;
    QWidget* GeneralTabSt = nullptr;
    QWidget* TCPIPTabSt = nullptr;
    QWidget* WirelessTabSt = nullptr;
    QWidget* ProtocolTabSt = nullptr;
    QWidget* UserAccountTabSt = nullptr;
    QWidget* SNMPTabSt = nullptr;
    QWidget* EmailTabSt = nullptr;
    QWidget* MaintainTabSt = nullptr;
    QWidget* Panel_Button = nullptr;
    QPushButton* ResetBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

    // General
    QGroupBox* GroupBox_HostInfo = nullptr;
    QLabel* StaticText85 = nullptr;
    QLabel* StaticText4 = nullptr;
    QLabel* StaticText41 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLabel* WorkgroupLabel = nullptr;
    QLabel* WorkgroupNote = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QLabel* DescriptionNote = nullptr;
    QLineEdit* ServerNameEdit = nullptr;
    QLineEdit* WorkgroupEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QGroupBox* GroupBox_Codepage = nullptr;
    std::array<QRadioButton*, 10> CodeRadioBtn {};
    QLabel* GeneralLoadNote = nullptr;

    // TCP/IP group
    QGroupBox* GroupBox_TCPIP = nullptr;
    QLabel* StaticText52 = nullptr;
    QLabel* StaticText36 = nullptr;
    QLabel* CurrentIPText = nullptr;
    QRadioButton* AutoIPRadioBtn = nullptr;
    QLabel* Label14 = nullptr;
    QRadioButton* StaticIPRadioBtn = nullptr;
    QLabel* Label15 = nullptr;
    QWidget* Panel_StaticIP = nullptr;
    QLabel* StaticText44 = nullptr;
    QLabel* StaticText30 = nullptr;
    QLabel* StaticText31 = nullptr;
    QLabel* StaticText32 = nullptr;
    TIPPanel* StaticIPPanel = nullptr;
    TIPPanel* SubMaskPanel = nullptr;
    TIPPanel* GatewayPanel = nullptr;
    TIPPanel* DNSPanel = nullptr;
    QCheckBox* DNSCheckBox = nullptr;
    TIPPanel* MDNSPanel = nullptr;
    QLineEdit* StaticIPEdit = nullptr;
    QLineEdit* SubMaskEdit = nullptr;
    QLabel* TcpIpLoadNote = nullptr;

    // Wireless
    QGroupBox* GroupBox_Wireless = nullptr;
    QLabel* StaticText96 = nullptr;
    QLabel* StaticText86 = nullptr;
    QComboBox* WRegionComboBox = nullptr;
    QLabel* StaticText81 = nullptr;
    QLabel* WStationNameSText = nullptr;
    QLabel* StaticText82 = nullptr;
    QComboBox* WNetworkTypeComboBox = nullptr;
    QLabel* StaticText118 = nullptr;
    QLineEdit* WSSIDLEdit = nullptr;
    QLabel* StaticText83 = nullptr;
    QComboBox* WChannelNoComboBox = nullptr;
    QLabel* StaticText79 = nullptr;
    QComboBox* WSecurityComboBox = nullptr;
    QGroupBox* WEPGroupBox = nullptr;
    QLabel* StaticText84 = nullptr;
    QComboBox* WAuthComboBox = nullptr;
    QLabel* StaticText87 = nullptr;
    QComboBox* WKeySizeComboBox = nullptr;
    std::array<QLabel*, 4> KeySText {};
    std::array<QLineEdit*, 4> WKeyLEdit {};
    std::array<QRadioButton*, 4> WKeyDefRadioBtn {};
    QGroupBox* WPAGroupBox = nullptr;
    QLabel* StaticText90 = nullptr;
    QComboBox* WKeyFormatComboBox = nullptr;
    QLabel* StaticText119 = nullptr;
    QLineEdit* WPreSharedKeyLEdit = nullptr;
    QLabel* StaticText91 = nullptr;
    QComboBox* WEncryptionComboBox = nullptr;
    QLabel* StaticText92 = nullptr;
    // Shows the WEP keys and the pre-shared key in clear while checked.
    QCheckBox* WShowKeysCheckBox = nullptr;
    QLabel* WirelessLoadNote = nullptr;

    // Protocol
    QGroupBox* GroupBox_Protocol = nullptr;
    QLabel* StaticText33 = nullptr;
    QWidget* Panel_PrintProtocol = nullptr;
    QCheckBox* EnableLPRCheckBox = nullptr;
    QLabel* Label7 = nullptr;
    QCheckBox* EnableRawCheckBox = nullptr;
    QLabel* Label9 = nullptr;
    QCheckBox* EnableIPPCheckBox = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* StaticText55 = nullptr;
    QLineEdit* Port1Edit = nullptr;
    QLabel* Port1SText = nullptr;
    QLabel* StaticText62 = nullptr;
    QLineEdit* Port2Edit = nullptr;
    QLabel* Port2SText = nullptr;
    QWidget* Panel_SMB = nullptr;
    QCheckBox* EnableSMBCheckBox = nullptr;
    QLabel* Label10 = nullptr;
    QCheckBox* EnableInternetCheckBox = nullptr;
    QCheckBox* EnableFileAuthCheckBox = nullptr;
    QLabel* StaticText17 = nullptr;
    QLabel* StaticText18 = nullptr;
    QWidget* Panel_FTP = nullptr;
    QCheckBox* EnableFTPCheckBox = nullptr;
    QLineEdit* FTPPortEdit = nullptr;
    QCheckBox* EnableFTPMaxSessionCheckBox = nullptr;
    QLineEdit* FTPMaxSessionEdit = nullptr;
    QCheckBox* EnablePassCheckBox = nullptr;
    QCheckBox* EnableFTPAuthCheckBox = nullptr;
    QCheckBox* EnableFTPAnonCheckBox = nullptr;
    QWidget* Panel_Storage = nullptr;
    QRadioButton* SModeRadioBtn1 = nullptr;
    QRadioButton* SModeRadioBtn2 = nullptr;
    QWidget* Panel_Sane = nullptr;
    QCheckBox* EnableSANECheckBox = nullptr;
    QLineEdit* SanePortEdit = nullptr;
    QCheckBox* EnableUPnPCheckBox = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* ProtocolLoadNote = nullptr;

    // SNMP (hidden page)
    QLineEdit* SNMPAuthComLEdit = nullptr;
    QLineEdit* SNMPTrapComLEdit = nullptr;
    QLineEdit* SNMPTrapIPLEdit = nullptr;
    QLineEdit* SNMPSysConLEdit = nullptr;
    QLineEdit* SNMPSysNameLEdit = nullptr;
    QLineEdit* SNMPSysLocLEdit = nullptr;
    QLineEdit* SNMPEnableTrapLEdit = nullptr;
    QCheckBox* SNMPEnableV3CheckBox = nullptr;
    QLineEdit* V3NameLEdit = nullptr;
    QLineEdit* V3AuthPwdLEdit = nullptr;
    QLineEdit* V3PriPwdLEdit = nullptr;

    // E-mail (hidden page)
    QCheckBox* SMTPEnableCheckBox = nullptr;
    QLineEdit* SMTPServerLEdit = nullptr;
    QLineEdit* SMTPPortLEdit = nullptr;
    QLineEdit* SubjectLEdit = nullptr;
    QLineEdit* FromLEdit = nullptr;
    QLineEdit* ToLEdit = nullptr;
    QLineEdit* CcLEdit = nullptr;
    QCheckBox* SMTPAuthEnableCheckBox = nullptr;
    QLineEdit* SMTPAccountLEdit = nullptr;
    QLineEdit* SMTPPasswordLEdit = nullptr;

    // User accounts (the account list and its actions come with the accounts' own work)
    QGroupBox* GroupBox_User = nullptr;
    QLabel* StaticText53 = nullptr;
    QLabel* StaticText63 = nullptr;
    QLabel* StaticText72 = nullptr;
    QLabel* StaticText73 = nullptr;
    QLabel* StaticText8 = nullptr;
    QLineEdit* UserEdit = nullptr;
    QLineEdit* NewPasswdEdit = nullptr;
    QLineEdit* RePasswdEdit = nullptr;
    QPushButton* SetBitBtn = nullptr;
    QWidget* Panel_Account = nullptr;
    QLineEdit* AddUserLEdit = nullptr;
    QLineEdit* AddPasswdLEdit = nullptr;
    QComboBox* AddRightComboBox = nullptr;
    QTreeWidget* UserListView = nullptr;
    QPushButton* AddBitBtn = nullptr;
    QPushButton* DeleteBitBtn = nullptr;
    QPushButton* UResetBitBtn = nullptr;

    // Maintenance
    QGroupBox* GroupBox_Maintain = nullptr;
    QPushButton* RestartBitBtn = nullptr;
    QPushButton* DefaultBitBtn = nullptr;
    QWidget* Panel_UpFirmware = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* StaticText99 = nullptr;
    QLineEdit* FileLEdit = nullptr;
    QPushButton* OpenBitBtn = nullptr;
    QLabel* StaticText40 = nullptr;
    QLabel* FileSizeSText = nullptr;
    QPushButton* UploadBitBtn = nullptr;
    QPushButton* GotoBitBtn = nullptr;
    QProgressBar* CGauge = nullptr;
    // Opens the server's clock settings; the button is hidden in this edition.
    QPushButton* TimeSetupBitBtn = nullptr;
    void TimeSetupBitBtnClick();
    QTimer* Timer_UpdateCGauge = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildGeneralPage();
    void BuildTcpIpGroup();
    void BuildWirelessPage();
    void BuildProtocolPage();
    void BuildSnmpPage();
    void BuildEmailPage();
    void BuildUserAccountPage();
    void BuildMaintainPage();
    void ApplyEditionLayout();
    void ApplyLanguageCaptions();
    // Accessible names of the buttons without a caption, and the order Tab goes in.
    void ArrangeKeyboard();
    void SetTabShown(QWidget* page, bool shown);
    bool TabShown(QWidget* page) const;
    // Whether the page's tab is shown and reachable; an action of a page that is not
    // never sends anything.
    bool PageShown(QWidget* page) const;

    void ClearGeneralPage();
    void ClearTcpIpGroup();
    void ClearProtocolPage();
    void ClearWirelessPage();
    void RebuildChannelList(bool adHoc, int region, int previousChannel);
    void RebuildSecurityList(bool adHoc);
    void ApplyKeyEcho();
    void FocusChanged(QWidget* old, QWidget* now);
    // Loads a number into an edit whose handler checks it, as the accepted value.
    void LoadNumber(QLineEdit* edit, int value);
    // Applies the firmware and model rules to the SMB row.
    void UpdateSmbRow();
    // Apply's checks and records; each check shows its message and gives false.
    bool RecordsRead();
    bool CheckTcpIp();
    bool CheckServerName();
    bool CheckWireless();
    link::TGeneralConfig BuildGeneral() const;
    link::TTcpIpConfig BuildTcpIp() const;
    link::TProtocolConfig BuildProtocol() const;
    std::optional<link::TWirelessConfig> BuildWireless();
    // The account passwords typed or read in this use are forgotten.
    void ClearAccountSecrets();
    // Restart (false) or factory default (true): the question, the request, the wait.
    void RestartOrDefault(bool factoryDefault);
    // The upload of the chosen file, as one transaction of the window; true when the
    // window is to close (the transfer ran, whatever its result).
    bool Upload();

    ConfigTarget target_;
    // The firmware file as it was measured when chosen; the upload sends only that file.
    FirmwareFileStamp chosenFirmware_;
    // The server name before the user emptied it, put back by ServerNameEditExit.
    QString lastGoodServerName_;
    int loading_ = 0;
    int busy_ = 0;
    // The page shown before the last change, put back when a change comes while busy.
    QWidget* shownPage_ = nullptr;
    bool sessionOpen_ = false;
    bool closing_ = false;
};

} // namespace veltrane::config
