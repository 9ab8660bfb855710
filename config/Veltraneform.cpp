#include "config/Veltraneform.h"

#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Upgradefirmwarethread.h"
#include "console/Appglobals.h"
#include "console/Ippanel.h"
#include "console/Statusform.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "link/Versiontext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QProgressBar>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>

#include <utility>
#include <vector>

namespace veltrane::config {

using console::ToQString;

namespace {

    // Models whose SMB row is not shown.
    constexpr const char* kModelsWithoutSmbRow[] = { "UM7-ORV4", "UM6-ORV4", "UM6-ORV5", "UM7-ORV5" };
    constexpr const char* kSmbRowFirmware = "1.16";

    QString Title()
    {
        return ToQString(link::ApplicationTitle());
    }

    void MoveBy(QWidget* widget, int dx, int dy)
    {
        widget->move(widget->x() + dx, widget->y() + dy);
    }

    void SetPointSize(QWidget* widget, int size)
    {
        QFont font = widget->font();
        font.setPointSize(size);
        widget->setFont(font);
    }

} // namespace

TVeltraneForm::TVeltraneForm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("VeltraneForm");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowCloseButtonHint);
    resize(507, 440);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->setGeometry(8, 8, 491, 380);
    // Room between each tab's caption and the tab's edges (kFormWidth leaves the tabs room
    // for it).
    PageControl->tabBar()->setStyleSheet("QTabBar::tab { padding: 4px 8px; }");
    auto addPage = [this](const char* name, const char* caption) {
        auto* page = new QWidget;
        page->setObjectName(name);
        PageControl->addTab(page, QString::fromUtf8(caption));
        return page;
    };
    GeneralTabSt = addPage("GeneralTabSt", "General Configuration");
    TCPIPTabSt = addPage("TCPIPTabSt", "TCP/IP");
    WirelessTabSt = addPage("WirelessTabSt", "Wireless");
    ProtocolTabSt = addPage("ProtocolTabSt", "Supported Protocols");
    UserAccountTabSt = addPage("UserAccountTabSt", "User Accounts");
    SNMPTabSt = addPage("SNMPTabSt", "SNMP");
    EmailTabSt = addPage("EmailTabSt", "Email");
    MaintainTabSt = addPage("MaintainTabSt", "Maintenance");

    Panel_Button = MakePanel(this, "Panel_Button", 0, 395, 507, 40);
    ResetBtn = MakeButton(Panel_Button, "ResetBtn", "Reset", 200, 8);
    ApplyBtn = MakeButton(Panel_Button, "ApplyBtn", "Apply", 300, 8);
    ApplyBtn->setEnabled(false);
    CloseBtn = MakeButton(Panel_Button, "CloseBtn", "&Close", 400, 8);
    CloseBtn->setDefault(true);
    connect(ResetBtn, &QPushButton::clicked, this, [this] { ResetBtnClick(); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    BuildGeneralPage();
    BuildTcpIpGroup();
    BuildWirelessPage();
    BuildProtocolPage();
    BuildSnmpPage();
    BuildEmailPage();
    BuildUserAccountPage();
    BuildMaintainPage();
    ApplyEditionLayout();
    // Building the pages ran some of their handlers; nothing has changed yet.
    ApplyBtn->setEnabled(false);

    shownPage_ = PageControl->currentWidget();
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
    connect(qApp, &QApplication::focusChanged, this, &TVeltraneForm::FocusChanged);
}

TVeltraneForm::~TVeltraneForm()
{
    // The controls are destroyed after this body, and focus moves off them as they go:
    // the focus slot must not run on a window that is half destroyed.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    closing_ = true;
}

void TVeltraneForm::SetTarget(const ConfigTarget& target)
{
    target_ = target;
    UsesTcp = target.ConfigSocketIndex >= link::kConfigSocketSlot;
    LoginUser = ToQString(target.LoginUser);
    UsbPortCount = target.UsbPortCount;
    ServerIp = target.Ip.substr(0, 15);
    ServerId = target.Id;
    IsWireless = target.NetworkType != 0;
    ConfigType = target.ConfigdType;
}

void TVeltraneForm::SetTabShown(QWidget* page, bool shown)
{
    const int index = PageControl->indexOf(page);
    PageControl->setTabVisible(index, shown);
    // Qt's keys between pages (Ctrl+Tab, Ctrl+Shift+Tab, the arrows and the wheel on the
    // tabs) skip disabled tabs, not hidden ones: a hidden page is disabled as well (its
    // controls with it), so no key reaches it.
    PageControl->setTabEnabled(index, shown);
}

bool TVeltraneForm::PageShown(QWidget* page) const
{
    return TabShown(page) && PageControl->isTabEnabled(PageControl->indexOf(page));
}

bool TVeltraneForm::TabShown(QWidget* page) const
{
    return PageControl->isTabVisible(PageControl->indexOf(page));
}

void TVeltraneForm::ApplyEditionLayout()
{
    // No firmware download address in this edition; section captions plain.
    GotoBitBtn->hide();
    for (QWidget* caption : { static_cast<QWidget*>(StaticText85), static_cast<QWidget*>(StaticText52),
             static_cast<QWidget*>(StaticText96), static_cast<QWidget*>(StaticText33),
             static_cast<QWidget*>(StaticText53), static_cast<QWidget*>(Label3) }) {
        QFont font = caption->font();
        font.setUnderline(false);
        caption->setFont(font);
    }
    SetTabShown(EmailTabSt, false);
    // Protocol page.
    EnableIPPCheckBox->hide();
    Label8->hide();
    Panel_SMB->setGeometry(Panel_SMB->x(), Panel_SMB->y() - 20, Panel_SMB->width(), 30);
    EnableInternetCheckBox->hide();
    EnableFileAuthCheckBox->hide();
    StaticText17->hide();
    StaticText18->hide();
    Label10->setText(Tx(" 有線LANを優先する", "Priority to Ethernet."));
    Panel_FTP->hide();
    Panel_Storage->hide();
    Panel_Sane->hide();
    Panel_Account->hide();
    // The TCP/IP group goes onto the General page.
    GroupBox_TCPIP->setParent(GeneralTabSt);
    SetTabShown(TCPIPTabSt, false);
    GroupBox_TCPIP->show();
    // The static address rows below the mode buttons, without the DNS row.
    Panel_StaticIP->setGeometry(Panel_StaticIP->x(), Label15->y() + 24, Panel_StaticIP->width(), 78);
    DNSCheckBox->hide();
    MDNSPanel->hide();
    StaticText32->hide();
    DNSPanel->hide();
    Port1SText->hide();
    // The second port row is the print-data time-out row.
    EnableUPnPCheckBox->move(EnableUPnPCheckBox->x(), 240);
    Label11->move(Label11->x(), 240);
    // The time-out captions are longer than the port's, so both edits sit further right.
    StaticText62->setGeometry(8, 120, 180, 20);
    Port1Edit->move(190, Port1Edit->y());
    Port2Edit->move(190, 115);
    Port2SText->move(240, 120);
    Panel_PrintProtocol->resize(420, Panel_PrintProtocol->height());
    // Wireless page: no region and station-name rows.
    StaticText86->hide();
    WRegionComboBox->hide();
    StaticText81->hide();
    WStationNameSText->hide();
    for (QWidget* row : { static_cast<QWidget*>(StaticText82), static_cast<QWidget*>(WNetworkTypeComboBox),
             static_cast<QWidget*>(StaticText118), static_cast<QWidget*>(WSSIDLEdit),
             static_cast<QWidget*>(StaticText83), static_cast<QWidget*>(WChannelNoComboBox),
             static_cast<QWidget*>(StaticText79), static_cast<QWidget*>(WSecurityComboBox) })
        MoveBy(row, 0, -40);
    // The panels it moves are hidden.
    if (console::UiLanguage == "Japanese") {
        for (QWidget* panel : { Panel_FTP, Panel_Sane, Panel_Storage })
            MoveBy(panel, 32, 0);
    }
    // Final sizes: wider than the form's 503 and 530 (kFormWidth), the pages' groups take
    // the page's width; the buttons keep their distance from the right edge.
    PageControl->resize(kFormWidth - 17, 380);
    resize(kFormWidth, 480);
    Panel_Button->setGeometry(0, 400, kFormWidth, 40);
    for (QPushButton* button : { ResetBtn, ApplyBtn, CloseBtn })
        MoveBy(button, kFormWidth - 560, 0);
    GroupBox_TCPIP->setGeometry(4, GroupBox_HostInfo->geometry().bottom() + 1 + 6, kPageGroupWidth, 196);
    // The code page group has no room on the General page of this edition: it stays
    // below the TCP/IP group, in its place.
    GroupBox_Codepage->move(4, GroupBox_TCPIP->y());
    GroupBox_Codepage->hide();
}

void TVeltraneForm::LoadServerSettings()
{
    // A new use of the window: nothing of the previous server stays on the pages.
    ClearGeneralPage();
    ClearTcpIpGroup();
    ClearProtocolPage();
    ClearWirelessPage();
    LoadedCodePage = -1;
    LoadedDhcpOn = -1;
    RestartWaitResult.reset();
    PreviousServerIp.clear();
    sessionOpen_ = true;
    closing_ = false;
    // The requests of this use go over the transport its login used.
    link::ConfigSocketIndex = target_.ConfigSocketIndex;

    const TransactionScope transaction(*this, busy_);
    console::TStatusForm* status = console::StatusForm;
    if (status != nullptr) {
        status->setWindowTitle(ToQString("Getting " + link::ApplicationTitle() + " Status ..."));
        status->ProgressBar->setValue(0);
        if (!status->isVisible())
            status->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        status->show();
    }
    auto progress = [status](int value) {
        if (status != nullptr)
            status->ProgressBar->setValue(value);
    };

    PageLoadArmed = true;
    LoadGeneralPage();
    progress(10);
    // Read once; the group is filled when the window is shown.
    {
        link::TTcpIpConfig ignored;
        link::GetTcpIpConfig(ServerId, &ignored, false);
    }
    if (IsWireless)
        LoadWirelessPage();
    progress(20);
    {
        const QSignalBlocker blocker(UserEdit);
        UserEdit->setText(LoginUser);
    }
    if (ConfigType == 0 || ConfigType == 2) {
        if (ConfigType == 0)
            StaticText62->setText("Timeout: ");
        else
            Label10->setText("Enable SMB/CIFS File Server");
        Panel_Sane->hide();
        if (TabShown(ProtocolTabSt)) {
            LoadProtocolPage();
            progress(40);
        }
    }
    ApplyBtn->setEnabled(false);
    if (status != nullptr) {
        status->ProgressBar->setValue(status->ProgressBar->maximum());
        status->close();
    }
}

void TVeltraneForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TVeltraneForm::FormShow()
{
    setWindowTitle(Title());
    // The code page buttons in three columns.
    static constexpr int kColumnLeft[] = { 72, 216, 320 };
    static constexpr int kRowTop[] = { 25, 50, 75, 100 };
    static constexpr std::pair<int, int> kPlace[10]
        = { { 1, 1 }, { 1, 2 }, { 3, 1 }, { 2, 3 }, { 2, 1 }, { 2, 2 }, { 1, 3 }, { 1, 4 }, { 3, 3 }, { 3, 2 } };
    for (std::size_t i = 0; i < CodeRadioBtn.size(); ++i)
        CodeRadioBtn[i]->move(kColumnLeft[kPlace[i].first - 1], kRowTop[kPlace[i].second - 1]);
    // From the copy of the server taken at Configure, never from the live tree.
    if (OnAnotherSubnet(target_)) {
        for (QWidget* page :
            { ProtocolTabSt, SNMPTabSt, EmailTabSt, UserAccountTabSt, MaintainTabSt, WirelessTabSt })
            SetTabShown(page, false);
    } else {
        SetTabShown(ProtocolTabSt, true);
        SetTabShown(UserAccountTabSt, true);
        SetTabShown(MaintainTabSt, true);
        SetTabShown(SNMPTabSt, false);
        SetTabShown(EmailTabSt, false);
        SetTabShown(WirelessTabSt, target_.NetworkType == 1);
    }
    ApplyLanguageCaptions();
    StaticText40->hide();
    FileSizeSText->hide();
    if (PageControl->currentWidget() != GeneralTabSt) {
        const QSignalBlocker blocker(PageControl);
        PageControl->setCurrentWidget(GeneralTabSt);
    }
    PageLoadArmed = true;
    PageControlChange();
    CGauge->setValue(0);
    FileSizeSText->setText("0 bytes");
    ArrangeKeyboard();
}

void TVeltraneForm::ArrangeKeyboard()
{
    // Buttons without a caption of their own are known by the label beside them.
    const std::pair<QAbstractButton*, QLabel*> labelled[] = { { AutoIPRadioBtn, Label14 },
        { StaticIPRadioBtn, Label15 }, { EnableLPRCheckBox, Label7 }, { EnableIPPCheckBox, Label8 },
        { EnableRawCheckBox, Label9 }, { EnableSMBCheckBox, Label10 }, { EnableUPnPCheckBox, Label11 } };
    for (const auto& [button, label] : labelled)
        button->setAccessibleName(label->text().trimmed());
    for (std::size_t i = 0; i < WKeyDefRadioBtn.size(); ++i)
        WKeyDefRadioBtn[i]->setAccessibleName(
            Tx("デフォルトキー：", "Default key: ") + KeySText[i]->text().trimmed());
    // Tab goes as the window reads: the tabs, each page's controls from the top, then the
    // buttons below the pages (the captions and rows are in place now).
    std::vector<QWidget*> order { PageControl->tabBar() };
    for (int i = 0; i < PageControl->count(); ++i) {
        const std::vector<QWidget*> page = ReadingOrder(PageControl->widget(i));
        order.insert(order.end(), page.begin(), page.end());
    }
    const std::vector<QWidget*> buttons = ReadingOrder(Panel_Button);
    order.insert(order.end(), buttons.begin(), buttons.end());
    ChainTabOrder(order);
}

void TVeltraneForm::ApplyLanguageCaptions()
{
    auto setTab = [this](QWidget* page, const char* text) {
        PageControl->setTabText(PageControl->indexOf(page), QString::fromUtf8(text));
    };
    if (console::UiLanguage == "Japanese") {
        const std::vector<std::pair<QWidget*, const char*>> captions = {
            { StaticText52, " TCP/IP の設定 " }, { StaticText85, " LAN ボードの情報 " },
            { StaticText4, "ネットワーク上のパソコンがLAN ボードを識別するための名前を指定します。" },
            { StaticText41, "LAN ボード名" }, { StaticText2, "15文字以内（半角英数）" },
            // The workgroup's note is the server name's; the description's is worded like it.
            { WorkgroupNote, "15文字以内（半角英数）" }, { DescriptionNote, "48文字以内（半角英数）" },
            { StaticText36, "現在の IP アドレス：" }, { Label14, "IPアドレスを自動的に取得する" },
            { Label15, "次のIPアドレスを使う" }, { StaticText44, "IPアドレス" }, { StaticText30, "サブネット マスク" },
            { StaticText31, "デフォルトゲートウェイ" }, { ResetBtn, "リセット" }, { ApplyBtn, "適用" },
            { CloseBtn, "閉じる" }, { StaticText96, " 無線LANの設定 " }, { StaticText82, "接続タイプ" },
            { StaticText83, "チャンネル番号" }, { StaticText79, "セキュリティ" }, { WEPGroupBox, "  WEPの設定" },
            { StaticText84, "認証方式" }, { StaticText87, "キーサイズ （指定方法）" }, { KeySText[0], "キー 1" },
            { KeySText[1], "キー 2" }, { KeySText[2], "キー 3" }, { KeySText[3], "キー 4" },
            { WPAGroupBox, "  WPA-PSK/WPA2-PSK の設定" }, { StaticText90, "キー フォーマット" },
            { StaticText119, "キー" }, { StaticText91, "暗号" },
            { StaticText92, "注意： アドホックモードではWPA-PSK/WPA2-PSKを指定できません。" },
            { StaticText33, "プロトコル" }, { Label7, "LPRを有効にする" }, { Label9, "Rawを有効にする" },
            { StaticText55, "TCP ポート番号：" }, { StaticText62, "プリントタイムアウト時間：" },
            { Port2SText, "0 - 65535[秒]" }, { Label11, "UPnPを有効にする" }, { StaticText53, "ユーザーを設定する" },
            { StaticText63, "新しいユーザー名" }, { StaticText72, "新しいパスワード" },
            { StaticText73, "新しいパスワードの確認" }, { StaticText8, "15文字以内（半角英数）" },
            { RestartBitBtn, "再起動する" }, { DefaultBitBtn, "工場出荷状態にする" },
            { Label3, "ファームウェアのアップデート" }, { StaticText99, "ファイル名：" },
            { StaticText40, "ファイルサイズ：" }, { FileSizeSText, " バイト" }, { OpenBitBtn, "開く" },
            { UploadBitBtn, "アップロード" },
        };
        for (const auto& [widget, text] : captions) {
            const QString caption = QString::fromUtf8(text);
            if (auto* label = qobject_cast<QLabel*>(widget))
                label->setText(caption);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                button->setText(caption);
            else if (auto* group = qobject_cast<QGroupBox*>(widget))
                group->setTitle(caption);
            SetPointSize(widget, 10);
        }
        setTab(GeneralTabSt, "全般");
        setTab(WirelessTabSt, "無線LAN");
        setTab(ProtocolTabSt, "プロトコル");
        setTab(UserAccountTabSt, "ユーザーアカウント");
        setTab(MaintainTabSt, "メンテナンス");
        SetPointSize(PageControl->tabBar(), 10);
        // "キーサイズ （指定方法）" fills its caption's room: the WEP settings' controls stand
        // a little further right.
        for (QWidget* control : { static_cast<QWidget*>(WAuthComboBox), static_cast<QWidget*>(WKeySizeComboBox),
                 static_cast<QWidget*>(WKeyLEdit[0]), static_cast<QWidget*>(WKeyLEdit[1]),
                 static_cast<QWidget*>(WKeyLEdit[2]), static_cast<QWidget*>(WKeyLEdit[3]) })
            MoveBy(control, 6, 0);
        // The longer Japanese captions need wider rows.
        for (QLabel* label : { StaticText4, StaticText92 })
            label->resize(kPageGroupWidth - 16, label->height());
    } else if (console::UiLanguage == "English") {
        StaticText41->setText("LAN board name");
        StaticText4->setText("Network PCs use the following information to identify the LAN board.");
        Label14->setText("Obtain an IP Address Automatically");
        Label15->setText("Use the following IP Address");
        StaticText85->setText("  LAN board Information");
        StaticText36->setText("Current IP Address : ");
        setTab(WirelessTabSt, "Wireless LAN");
        StaticText96->setText(" Set Wireless LAN Configuration ");
        StaticText92->setText("Note : WPA-PSK/WPA2-PSK is not available with Ad Hoc networks.");
        StaticText119->setText("Key");
        setTab(UserAccountTabSt, "User Account");
        StaticText53->setText("Set User");
        StaticText63->setText("New User name");
        StaticText73->setText("Confirm New Password");
        StaticText55->setText("TCP Port : ");
        Port2SText->setText("0 - 65535[seconds]");
        RestartBitBtn->setText("Restart");
        StaticText85->resize(170, StaticText85->height());
        CurrentIPText->move(160, CurrentIPText->y());
        for (QWidget* edit : { UserEdit, NewPasswdEdit, RePasswdEdit })
            edit->move(175, edit->y());
    }
}

void TVeltraneForm::PageControlChange()
{
    QWidget* page = PageControl->currentWidget();
    if (!PageShown(page)) {
        // A hidden page never becomes the one shown, whatever made it current.
        const QSignalBlocker blocker(PageControl);
        PageControl->setCurrentWidget(shownPage_ != nullptr && PageShown(shownPage_) ? shownPage_ : GeneralTabSt);
        return;
    }
    if (Busy()) {
        // Refused: the page that the running transaction belongs to stays.
        if (shownPage_ != nullptr && page != shownPage_) {
            const QSignalBlocker blocker(PageControl);
            PageControl->setCurrentWidget(shownPage_);
        }
        return;
    }
    shownPage_ = page;
    const TransactionScope transaction(*this, busy_);
    const bool buttons = page != UserAccountTabSt && page != MaintainTabSt;
    ResetBtn->setVisible(buttons);
    ApplyBtn->setVisible(buttons);
    if (page == TCPIPTabSt) {
        LoadTcpIpPage();
        ApplyBtn->setEnabled(false);
    }
    if (page == GeneralTabSt) {
        LoadTcpIpPage();
        LoadGeneralPage();
        ServerNameEdit->setFocus();
    } else if (page == TCPIPTabSt) {
        (AutoIPRadioBtn->isChecked() ? AutoIPRadioBtn : StaticIPRadioBtn)->setFocus();
    } else if (page == ProtocolTabSt) {
        if (Panel_PrintProtocol->isVisibleTo(ProtocolTabSt))
            EnableLPRCheckBox->setFocus();
        else if (Panel_SMB->isVisibleTo(ProtocolTabSt))
            EnableSMBCheckBox->setFocus();
        UpdateSmbRow();
    } else if (page == UserAccountTabSt) {
        UserEdit->setFocus();
    } else if (page == SNMPTabSt) {
        SNMPAuthComLEdit->setFocus();
    } else if (page == EmailTabSt) {
        SMTPEnableCheckBox->setFocus();
    } else if (page == MaintainTabSt) {
        OpenBitBtn->setFocus();
    }
}

void TVeltraneForm::UpdateSmbRow()
{
    const bool enabled = !link::VersionBelow(target_.FirmwareVersion, kSmbRowFirmware);
    Label10->setEnabled(enabled);
    EnableSMBCheckBox->setEnabled(enabled);
    bool shown = true;
    for (const char* model : kModelsWithoutSmbRow)
        if (target_.Model == model)
            shown = false;
    Label10->setVisible(shown);
    EnableSMBCheckBox->setVisible(shown);
}

void TVeltraneForm::EnableApplyBtn()
{
    if (!Loading())
        ApplyBtn->setEnabled(true);
}

void TVeltraneForm::done(int result)
{
    // No close while a transaction runs: its requests would interleave with the logout.
    if (Busy())
        return;
    FormClose();
    QDialog::done(result);
}

void TVeltraneForm::closeEvent(QCloseEvent* event)
{
    if (Busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool TVeltraneForm::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application while a transaction runs: the user's input to this
    // window is dropped; other windows (message boxes, the restart wait) take theirs.
    if (Busy() && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
            if (static_cast<QWidget*>(watched)->window() == this)
                return true;
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TVeltraneForm::FormClose()
{
    // Once per use, whichever way the window closes.
    if (!sessionOpen_)
        return;
    sessionOpen_ = false;
    closing_ = true;
    ClearAccountSecrets();
    link::Logout(ServerId);
}

void TVeltraneForm::FocusChanged(QWidget* old, QWidget* now)
{
    // Only moves between this window's own controls count as the user leaving or
    // entering one: focus that comes back with the window's activation does not.
    if (old == nullptr || now == nullptr || !isAncestorOf(old) || !isAncestorOf(now) || Loading() || closing_)
        return;
    auto inside = [](QWidget* panel, QWidget* w) { return panel == w || panel->isAncestorOf(w); };
    if (old == ServerNameEdit && now != ServerNameEdit)
        ServerNameEditExit();
    if (old == SNMPTrapIPLEdit && now != SNMPTrapIPLEdit)
        IPLEditExit();
    if (inside(SubMaskPanel, now) && !inside(SubMaskPanel, old))
        SubMaskPanelEnter();
    for (TIPPanel* panel : { StaticIPPanel, GatewayPanel, DNSPanel, MDNSPanel })
        if (inside(panel, now) && !inside(panel, old))
            EnableApplyBtn();
}

} // namespace veltrane::config
