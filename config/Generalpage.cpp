// The General page of the configuration window: the server information, the code page
// and the TCP/IP group that this edition shows on the same page.

#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "console/Ippanel.h"
#include "link/Configops.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"

#include <QStyle>
#include <QStyleOptionGroupBox>

namespace veltrane::config {

using console::ToQString;

namespace {

    // Wide enough for "255" in each of the four boxes.
    const QSize kPanelSize(170, 24);

    // The entry control's boxes have a fixed width: a slightly smaller font lets "255"
    // show whole in each.
    void FitOctets(TIPPanel* panel)
    {
        // Scales the current point size to 85%, so a 9-point font becomes 7.65 points; pointSizeF
        // keeps the fraction that an integer size would drop.
        QFont font = panel->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        panel->setFont(font);
    }

    // Entry i is the caption of CodeRadioBtn[i], so the captions follow the code page values 0 to
    // 9 that LoadGeneralPage and CodeRadioBtnClick use as indices.
    constexpr const char* kCodePageCaptions[10] = { "Western European ", "Central European", "Greek", "Cyrillic",
        "Japanese", "Korean", "Traditional Chinese", "Simplified Chinese", "Thai", "Arabic " };

    QString AddressText(const link::Ipv4Address& address)
    {
        return QString("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
    }

    // An address as its panel shows it: 0.0.0.0 is no address and leaves the panel empty.
    QString PanelText(const link::Ipv4Address& address)
    {
        const QString text = AddressText(address);
        return text == "0.0.0.0" ? QString() : text;
    }

    void SetPanelColour(TIPPanel* panel, QPalette::ColorRole role)
    {
        // Only the text colour of the four boxes changes, taken from the given role of each box's
        // own palette, so a panel can look dimmed whatever its enabled state.
        for (QLineEdit* box : { panel->Memo1, panel->Memo2, panel->Memo3, panel->Memo4 }) {
            QPalette palette = box->palette();
            palette.setColor(QPalette::Text, palette.color(role));
            box->setPalette(palette);
        }
    }

} // namespace

std::optional<link::Ipv4Address> PanelAddress(const TIPPanel& panel)
{
    link::Ipv4Address address {};
    for (int i = 1; i <= 4; ++i) {
        bool ok = false;
        // toInt reports failure for an empty text, so a blank box fails here instead of reading as
        // 0.
        const int value = panel.GetMemoText(i).trimmed().toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return std::nullopt;
        address[static_cast<std::size_t>(i - 1)] = static_cast<uint8_t>(value);
    }
    return address;
}

// Creates the server information and code page groups on GeneralTabSt and connects their edits and
// radios to the Apply logic; nothing is filled in here, LoadGeneralPage does that.
void TVeltraneForm::BuildGeneralPage()
{
    // Captions in one column, edits in the next, each edit's length note after it.
    GroupBox_HostInfo = MakeGroup(GeneralTabSt, "GroupBox_HostInfo", QString(), 4, 4, kPageGroupWidth, 126);
    // The group is made with an empty title, and this label at its top edge carries the caption.
    StaticText85 = MakeLabel(GroupBox_HostInfo, "StaticText85", " Server Information ", 8, 0, 250);
    StaticText4 = MakeLabel(GroupBox_HostInfo, "StaticText4",
        "Network computers use the following information to identify the server.", 8, 20, kPageGroupWidth - 16);
    StaticText41 = MakeLabel(GroupBox_HostInfo, "StaticText41", "Server Name", 8, 46, 150);
    // The length passed to MakeEdit, 15 here and 48 for the description, is the number the note
    // beside each edit states.
    ServerNameEdit = MakeEdit(GroupBox_HostInfo, "ServerNameEdit", 15, kControlColumn, 44, 150);
    StaticText2 = MakeLabel(GroupBox_HostInfo, "StaticText2", "15 letters [max]", kControlColumn + 158, 46, 200);
    WorkgroupLabel = MakeLabel(GroupBox_HostInfo, "WorkgroupLabel", "Workgroup", 8, 72, 150);
    WorkgroupEdit = MakeEdit(GroupBox_HostInfo, "WorkgroupEdit", 15, kControlColumn, 70, 150);
    WorkgroupNote = MakeLabel(GroupBox_HostInfo, "WorkgroupNote", "15 letters [max]", kControlColumn + 158, 72, 200);
    DescriptionLabel = MakeLabel(GroupBox_HostInfo, "DescriptionLabel", "Description (optional)", 8, 98, 150);
    DescriptionEdit = MakeEdit(GroupBox_HostInfo, "DescriptionEdit", 48, kControlColumn, 96, 200);
    DescriptionNote
        = MakeLabel(GroupBox_HostInfo, "DescriptionNote", "48 letters [max]", kControlColumn + 208, 98, 160);
    // LoadGeneralPage's setText calls fire textChanged too, which is why that loader runs inside a
    // LoadScope.
    for (QLineEdit* edit : { ServerNameEdit, WorkgroupEdit, DescriptionEdit })
        connect(edit, &QLineEdit::textChanged, this, [this] { EnableApplyBtn(); });

    GroupBox_Codepage = MakeGroup(GeneralTabSt, "GroupBox_Codepage", " File Server Codepage ", 4, 200, kPageGroupWidth, 170);
    for (std::size_t i = 0; i < CodeRadioBtn.size(); ++i) {
        const QByteArray name = "CodeRadioBtn" + QByteArray::number(static_cast<int>(i + 1));
        CodeRadioBtn[i] = MakeRadio(GroupBox_Codepage, name.constData(), kCodePageCaptions[i], 72, 25, 140);
        // toggled fires for the radio that is unchecked as well as for the one that is checked, so
        // one choice can run CodeRadioBtnClick twice. It only compares with the loaded code page,
        // so the second run changes nothing.
        connect(CodeRadioBtn[i], &QRadioButton::toggled, this, [this] { CodeRadioBtnClick(); });
    }
    // Beside the group's caption.
    QStyleOptionGroupBox title;
    // The style is asked where it draws the label of a group with this title and font, so the note
    // starts just past the caption in any style.
    title.initFrom(GroupBox_Codepage);
    title.text = GroupBox_Codepage->title();
    title.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect caption = GroupBox_Codepage->style()->subControlRect(
        QStyle::CC_GroupBox, &title, QStyle::SC_GroupBoxLabel, GroupBox_Codepage);
    // The width is what remains of the group past the caption, less 9 pixels. With a caption
    // ending at x 150 and a group 500 wide, the note would get 500 - 150 - 9 = 341.
    QLabel* seriesNote = MakeLabel(GroupBox_Codepage, "CodepageSeriesNote",
        "  ( Built-in codepages use MS Windows series codepages. ) ", caption.right() + 1, caption.top(),
        kPageGroupWidth - caption.right() - 9);
    // Its height is set to the caption rectangle's, so both texts share one line.
    seriesNote->resize(seriesNote->width(), caption.height());
    QLabel* operationsNote = MakeRedLabel(GroupBox_Codepage, "CodepageNote",
        "Note : This setting will apply to the following operations : [1] FTP  [2] SMB on Win98/Me/2000", 32, 130,
        400);
    // With word wrap and a fixed 400 by 35 box, the long note can take two lines.
    operationsNote->setWordWrap(true);
    operationsNote->resize(400, 35);

    // LoadGeneralPage shows this note on a failed read and hides it on a good one.
    GeneralLoadNote = MakeLoadNote(GeneralTabSt, "GeneralLoadNote", 8, 334);
}

// Lays out the TCP/IP group on TCPIPTabSt: the current address, the DHCP or static choice, four
// address rows inside Panel_StaticIP, and the manual DNS check with its own panel.
void TVeltraneForm::BuildTcpIpGroup()
{
    GroupBox_TCPIP = MakeGroup(TCPIPTabSt, "GroupBox_TCPIP", QString(), 4, 4, kPageGroupWidth, 196);
    StaticText52 = MakeLabel(GroupBox_TCPIP, "StaticText52", " Set TCP/IP Configuration ", 8, 0, 250);
    StaticText36 = MakeLabel(GroupBox_TCPIP, "StaticText36", "Current IP : ", 8, 22, 150);
    CurrentIPText = MakeLabel(GroupBox_TCPIP, "CurrentIPText", QString(), kControlColumn, 22, 150);
    AutoIPRadioBtn = MakeRadio(GroupBox_TCPIP, "AutoIPRadioBtn", QString(), 8, 46, 20);
    Label14 = MakeLabel(GroupBox_TCPIP, "Label14", " Automatically get IP by DHCP", 30, 46, 300);
    StaticIPRadioBtn = MakeRadio(GroupBox_TCPIP, "StaticIPRadioBtn", QString(), 8, 70, 20);
    Label15 = MakeLabel(GroupBox_TCPIP, "Label15", " Static IP ", 30, 70, 300);
    MakeCaptionOf(Label14, AutoIPRadioBtn);
    MakeCaptionOf(Label15, StaticIPRadioBtn);
    // Only the change to checked calls AutoIPRadioBtnClick, so switching between the two radios
    // runs it once, not twice.
    for (QRadioButton* button : { AutoIPRadioBtn, StaticIPRadioBtn })
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                AutoIPRadioBtnClick();
        });

    Panel_StaticIP = MakePanel(GroupBox_TCPIP, "Panel_StaticIP", 30, 94, kPageGroupWidth - 38, 112);
    // Builds one caption and address row at y inside Panel_StaticIP and returns the panel, handing
    // the label back through the reference. The label sits 2 pixels lower so that its text lines
    // up with the boxes.
    auto panelRow = [this](const char* labelName, const char* caption, const char* panelName, int y, QLabel*& label) {
        label = MakeLabel(Panel_StaticIP, labelName, caption, 8, y + 2, 160);
        auto* panel = new TIPPanel(Panel_StaticIP);
        panel->setObjectName(panelName);
        panel->move(176, y);
        panel->resize(kPanelSize);
        FitOctets(panel);
        panel->SetIPStr("1.0.0.0");
        return panel;
    };
    // The rows are 26 pixels apart, at y 0, 26, 52 and 78.
    StaticIPPanel = panelRow("StaticText44", "IP Address", "StaticIPPanel", 0, StaticText44);
    SubMaskPanel = panelRow("StaticText30", "Subnet Mask", "SubMaskPanel", 26, StaticText30);
    GatewayPanel = panelRow("StaticText31", "Default Gateway ", "GatewayPanel", 52, StaticText31);
    DNSPanel = panelRow("StaticText32", "DNS Server", "DNSPanel", 78, StaticText32);
    DNSCheckBox = MakeCheck(GroupBox_TCPIP, "DNSCheckBox", " Manual DNS", 8, 210, 120);
    connect(DNSCheckBox, &QCheckBox::toggled, this, [this] { EnableApplyBtn(); });
    // The manual DNS panel belongs to the group, not to Panel_StaticIP. UpdateIpControls enables
    // it in exactly the case where it disables the four static panels.
    MDNSPanel = new TIPPanel(GroupBox_TCPIP);
    MDNSPanel->setObjectName("MDNSPanel");
    MDNSPanel->move(200, 206);
    MDNSPanel->resize(kPanelSize);
    FitOctets(MDNSPanel);
    MDNSPanel->SetIPStr("1.0.0.0");
    StaticIPEdit = MakeEdit(GroupBox_TCPIP, "StaticIPEdit", 15, 0, 0, 10);
    StaticIPEdit->hide();
    SubMaskEdit = MakeEdit(GroupBox_TCPIP, "SubMaskEdit", 15, 0, 0, 10);
    SubMaskEdit->hide();
    TcpIpLoadNote = MakeLoadNote(GroupBox_TCPIP, "TcpIpLoadNote", 8, 172);
}

// Empties the edits, unchecks every code page radio and forgets the loaded record without enabling
// Apply. LoadGeneralPage also calls it on a failed read; LoadScope counts, so the nested scope
// only raises loading_ once more.
void TVeltraneForm::ClearGeneralPage()
{
    const LoadScope scope(loading_);
    LoadedGeneral.reset();
    for (QLineEdit* edit : { ServerNameEdit, WorkgroupEdit, DescriptionEdit })
        edit->clear();
    for (QRadioButton* button : CodeRadioBtn)
        UncheckRadio(button);
}

// SetIPStr with an empty text blanks all five panels, and both IP radios and the DNS check end
// unchecked.
void TVeltraneForm::ClearTcpIpGroup()
{
    const LoadScope scope(loading_);
    LoadedTcpIp.reset();
    for (TIPPanel* panel : { StaticIPPanel, SubMaskPanel, GatewayPanel, DNSPanel, MDNSPanel })
        panel->SetIPStr(QString());
    UncheckRadio(AutoIPRadioBtn);
    UncheckRadio(StaticIPRadioBtn);
    DNSCheckBox->setChecked(false);
}

// Runs only when PageLoadArmed is set, and disarms it first, so one arming gives one read.
// LoadTcpIpPage tests and clears the same flag, so whichever of the two runs first uses it up.
void TVeltraneForm::LoadGeneralPage()
{
    if (!PageLoadArmed)
        return;
    PageLoadArmed = false;
    const LoadScope scope(loading_);
    link::TGeneralConfig general;
    // On any status other than CONFIG_OK, LoadedGeneral stays empty, the page is cleared and the
    // note is shown.
    if (link::GetGeneral(ServerId, &general) != link::CONFIG_OK) {
        ClearGeneralPage();
        GeneralLoadNote->show();
        return;
    }
    GeneralLoadNote->hide();
    LoadedGeneral = general;
    ServerNameEdit->setText(ToQString(general.ServerName));
    WorkgroupEdit->setText(ToQString(general.Workgroup));
    DescriptionEdit->setText(ToQString(general.Description));
    // ServerNameEditExit puts this text back when the name is left empty.
    lastGoodServerName_ = ServerNameEdit->text();
    // No code page for this configuration type: none is shown.
    if (ConfigType == 1) {
        for (QRadioButton* button : CodeRadioBtn)
            UncheckRadio(button);
        return;
    }
    // Only values 0 to 9 select a radio: 3 checks CodeRadioBtn[3], while -1 or 10 leaves all of
    // them unchecked.
    if (general.CodePage >= 0 && general.CodePage <= 9)
        CodeRadioBtn[static_cast<std::size_t>(general.CodePage)]->setChecked(true);
    else
        for (QRadioButton* button : CodeRadioBtn)
            UncheckRadio(button);
    // Kept even when it is out of range; CodeRadioBtnClick then never enables Apply.
    LoadedCodePage = general.CodePage;
}

// Follows the same arming rule as LoadGeneralPage. The current IP line comes from ServerIp, not
// from the record, so it is filled even when the read fails.
void TVeltraneForm::LoadTcpIpPage()
{
    if (!PageLoadArmed)
        return;
    PageLoadArmed = false;
    const LoadScope scope(loading_);
    CurrentIPText->setText(ToQString(ServerIp));
    link::TTcpIpConfig tcpIp;
    if (link::GetTcpIpConfig(ServerId, &tcpIp, false) != link::CONFIG_OK) {
        ClearTcpIpGroup();
        TcpIpLoadNote->show();
        return;
    }
    TcpIpLoadNote->hide();
    LoadedTcpIp = tcpIp;
    // The address boxes are enabled, then filled from the record.
    for (TIPPanel* panel : { StaticIPPanel, SubMaskPanel, GatewayPanel, DNSPanel, MDNSPanel })
        panel->SetEnabled(true);
    MDNSPanel->SetIPStr(PanelText(tcpIp.ManualDns));
    StaticIPPanel->SetIPStr(PanelText(tcpIp.Ip));
    SubMaskPanel->SetIPStr(PanelText(tcpIp.SubnetMask));
    GatewayPanel->SetIPStr(PanelText(tcpIp.Gateway));
    DNSPanel->SetIPStr(PanelText(tcpIp.Dns));
    // Only DhcpOn 1 means DHCP; 0 or any other value checks Static IP. If the state changes,
    // setChecked fires AutoIPRadioBtnClick, which still compares with the previous LoadedDhcpOn,
    // and the LoadScope keeps it from enabling Apply.
    if (tcpIp.DhcpOn == 1)
        AutoIPRadioBtn->setChecked(true);
    else
        StaticIPRadioBtn->setChecked(true);
    LoadedDhcpOn = tcpIp.DhcpOn;
    DNSCheckBox->setChecked(tcpIp.ManualDnsOn != 0);
    // Called directly because setChecked fires no toggled when the radio was already checked, and
    // the panels must match the choice in either case.
    UpdateIpControls();
}

// With DHCP chosen, the four static panels are disabled and dimmed, and only the DNS check and the
// manual DNS panel can be used; with Static IP it is the other way round. The first box of the
// usable panel takes focus only when it is visible and enabled.
void TVeltraneForm::UpdateIpControls()
{
    const bool dhcp = AutoIPRadioBtn->isChecked();
    DNSCheckBox->setEnabled(dhcp);
    MDNSPanel->SetEnabled(dhcp);
    SetPanelColour(MDNSPanel, dhcp ? QPalette::WindowText : QPalette::PlaceholderText);
    for (TIPPanel* panel : { StaticIPPanel, SubMaskPanel, GatewayPanel, DNSPanel }) {
        panel->SetEnabled(!dhcp);
        SetPanelColour(panel, dhcp ? QPalette::PlaceholderText : QPalette::WindowText);
    }
    TIPPanel* focus = dhcp ? MDNSPanel : StaticIPPanel;
    if (focus->isVisible() && focus->Memo1->isEnabled())
        focus->Memo1->setFocus();
}

// Enables Apply only when the choice differs from the loaded DhcpOn. With 0 loaded, an unchecked
// Static IP means DHCP was chosen; with 1 loaded, an unchecked DHCP radio means the reverse. Any
// other loaded value never enables Apply here.
void TVeltraneForm::AutoIPRadioBtnClick()
{
    if ((LoadedDhcpOn == 0 && !StaticIPRadioBtn->isChecked()) || (LoadedDhcpOn == 1 && !AutoIPRadioBtn->isChecked()))
        EnableApplyBtn();
    UpdateIpControls();
}

// Enables Apply when the loaded code page's radio is no longer checked; with 2 loaded, a click on
// CodeRadioBtn[5] unchecks [2]. Going back to [2] does not disable Apply again.
void TVeltraneForm::CodeRadioBtnClick()
{
    if (LoadedCodePage >= 0 && LoadedCodePage <= 9
        && !CodeRadioBtn[static_cast<std::size_t>(LoadedCodePage)]->isChecked())
        EnableApplyBtn();
}

void TVeltraneForm::SubMaskPanelEnter()
{
    const QString text = SubMaskPanel->GetIPStr().trimmed();
    bool anyEmpty = false;
    for (int i = 1; i <= 4; ++i)
        anyEmpty = anyEmpty || SubMaskPanel->GetMemoText(i).isEmpty();
    if (text.isEmpty() || text == "0.0.0.0" || anyEmpty)
        SubMaskPanel->SetIPStr("255.255.255.0");
    EnableApplyBtn();
}

// A name of only spaces counts as empty: the message is shown and the last good name comes back. A
// non-empty name becomes the next one to restore, untrimmed.
void TVeltraneForm::ServerNameEditExit()
{
    if (!ServerNameEdit->text().trimmed().isEmpty()) {
        lastGoodServerName_ = ServerNameEdit->text();
        return;
    }
    platform::ShowMessageBox(windowTitle().toStdString(), Tx("サーバ名が正しくありません。", "Server Name is invalid.").toStdString());
    // The name comes back as it was before it was emptied.
    SetTextQuietly(ServerNameEdit, lastGoodServerName_);
    // Focus comes back only while the General tab is current, so leaving for another tab is not
    // undone.
    if (PageControl->currentWidget() == GeneralTabSt)
        ServerNameEdit->setFocus();
}

} // namespace veltrane::config
