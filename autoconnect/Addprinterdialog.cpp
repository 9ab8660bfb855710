/*
 * Builds and drives the Set Printer dialog. InitForServer, called per server, drops the previous
 * server's state, reads its printer shares and raw ports, fills the USB port list and resets the
 * address mode to IP Address. Each later change of port, protocol or address mode goes through
 * UpdatePortNames, which rebuilds the port and queue texts from ShareName, RawPortText and the
 * host name or IP. Apply stays off while a read failed or the chosen port has no share. On Apply,
 * the chosen names and port kind are copied into the Printer Port Setup dialog, which then runs
 * modally.
 */
#include "autoconnect/Addprinterdialog.h"

#include "autoconnect/Printersetup.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "link/Configops.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "platform/MessageBox.h"
#include "platform/Spooler.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>

#include <algorithm>
#include <charconv>

namespace veltrane::autoconnect {

using console::MakeButton;
using console::MakeEdit;
using console::MakeGroup;
using console::MakeLabel;
using console::MakeRadio;
using console::ToQString;

namespace {

    constexpr int kEditLength = 24;
    // The layouts: with every protocol, and with the network path alone.
    constexpr int kFormWidth = 500;
    constexpr int kFormHeight = 450;
    // The buttons sit 8 pixels below the page, which starts at 8, so they are at 8 + 384 + 8 =
    // 400.
    constexpr int kPageHeight = 384;
    constexpr int kProtocolGroupHeight = 200;
    // LayOutProtocols uses these sizes when only the network path is offered; the page then ends
    // at 8 + 237, so the buttons move up to 253.
    constexpr int kSmbOnlyFormHeight = 319;
    constexpr int kSmbOnlyPageHeight = 237;
    constexpr int kSmbOnlyGroupHeight = 77;

    // Both roles are set so the colour takes on labels, which draw with WindowText, and on buttons
    // and radios, which draw with ButtonText.
    void Paint(QWidget* control, const QColor& colour)
    {
        QPalette palette = control->palette();
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::ButtonText, colour);
        control->setPalette(palette);
    }

    // The raw port of a text: a decimal number from 1 to 65535, else nothing.
    std::optional<int32_t> RawPortOf(const std::string& text)
    {
        int32_t port = 0;
        // from_chars accepts no leading space or plus sign, so "9100" gives 9100, while " 9100",
        // "91x", "0", "70000" and an int32 overflow all give nothing.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1
            || port > 65535)
            return std::nullopt;
        return port;
    }

} // namespace

// setupForm is only called on Apply, so the setup dialog may be made after this one.
TAddPrinterForm::TAddPrinterForm(QWidget* owner, std::function<TPrinterSetupForm*()> setupForm)
    : QDialog(owner)
    , setupForm_(std::move(setupForm))
{
    setObjectName("AddPrinterForm");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kFormWidth, kFormHeight);
    // WinVer is filled once here; FormShow, LayOutProtocols and Apply all read the same value.
    link::GetWindowsVersion(&WinVer);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->setGeometry(8, 8, kFormWidth - 16, kPageHeight);
    SetupPrinterTabSt = new QWidget;
    SetupPrinterTabSt->setObjectName("SetupPrinterTabSt");
    PageControl->addTab(SetupPrinterTabSt, "Set Printer");
    QWidget* page = SetupPrinterTabSt;

    MakeLabel(page, "SetPrinterInLabel", "Set printer in ", 12, 14, 96);
    PortComboBox = new QComboBox(page);
    PortComboBox->setObjectName("PortComboBox");
    PortComboBox->setGeometry(112, 10, 120, 22);

    AddressGroup = MakeGroup(
        page, "AddressGroup", "  Select IP Address or Host Name in printer port  ", 8, 42, 464, 86);
    IPHostRBtn1 = MakeRadio(AddressGroup, "IPHostRBtn1", "Host Name", 16, 22, 130);
    IPHostRBtn2 = MakeRadio(AddressGroup, "IPHostRBtn2", "IP Address", 160, 22, 130);
    QLabel* lanNote = MakeLabel(AddressGroup, "LanNoteLabel",
        "Note:If your server is running on the different LAN, you must choose IP Address.", 16, 44, 440);
    lanNote->setWordWrap(true);
    lanNote->resize(440, 36);
    Paint(lanNote, Qt::red);

    ProtocolGroup = MakeGroup(page, "ProtocolGroup", "  Select the network printing protocol   ", 8, 136, 464,
        kProtocolGroupHeight);
    LPRRadioBtn
        = MakeRadio(ProtocolGroup, "LPRRadioBtn", "Print with LPR (Line Printer Remote)", 16, 22, 330);
    MakeLabel(ProtocolGroup, "Port2LEditLabel", "Printer Port ", 36, 46, 90);
    Port2LEdit = MakeEdit(ProtocolGroup, "Port2LEdit", kEditLength, 130, 44, 200);
    MakeLabel(ProtocolGroup, "QueueLEditLabel", "Queue Name ", 36, 72, 90);
    QueueLEdit = MakeEdit(ProtocolGroup, "QueueLEdit", kEditLength, 130, 70, 200);
    RawTCPRadioBtn
        = MakeRadio(ProtocolGroup, "RawTCPRadioBtn", "Print with Raw TCP/JetDirect Mode", 16, 98, 330);
    MakeLabel(ProtocolGroup, "Port3LEditLabel", "Printer Port ", 36, 122, 90);
    Port3LEdit = MakeEdit(ProtocolGroup, "Port3LEdit", kEditLength, 130, 120, 200);
    PortSText = MakeLabel(ProtocolGroup, "PortSText", "(Port : 9100)", 340, 122, 110);
    PathRadioBtn = MakeRadio(ProtocolGroup, "PathRadioBtn", "Print with Network Path (SMB)", 16, 148, 330);
    MakeLabel(ProtocolGroup, "Port1LEditLabel", "Printer Port ", 36, 172, 90);
    Port1LEdit = MakeEdit(ProtocolGroup, "Port1LEdit", kEditLength, 130, 170, 200);
    // These edits only show names that UpdatePortNames computes; the user cannot type in them.
    for (QLineEdit* edit : { Port1LEdit, Port2LEdit, Port3LEdit, QueueLEdit })
        edit->setReadOnly(true);

    // Kept hidden; its text, the server IP, is what Apply hands to the setup dialog as IpText.
    IPSText = MakeLabel(page, "IPSText", "", 300, 14, 100);
    IPSText->hide();
    // Beside the port list, where both layouts show it.
    LoadNoteSText = MakeLabel(page, "LoadNoteSText", "", 244, 4, 228);
    LoadNoteSText->setWordWrap(true);
    LoadNoteSText->resize(228, 34);
    Paint(LoadNoteSText, Qt::red);
    LoadNoteSText->hide();

    const int buttonTop = 8 + kPageHeight + 8;
    ResetBtn = MakeButton(this, "ResetBtn", "Reset", 220, buttonTop, 80);
    ResetBtn->hide();
    ApplyBtn = MakeButton(this, "ApplyBtn", "Apply", 314, buttonTop, 80);
    CloseBtn = MakeButton(this, "CloseBtn", "&Close", 404, buttonTop, 80);

    // activated fires only on a user choice, not on setCurrentIndex, so InitForServer's own
    // selection raises no message box.
    connect(PortComboBox, &QComboBox::activated, this, [this] { PortComboBoxSelect(); });
    // toggled fires for the radio losing its check too; the checked test makes each protocol
    // change rebuild the names once.
    for (QRadioButton* button : { LPRRadioBtn, RawTCPRadioBtn, PathRadioBtn })
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                PathRadioBtnClick();
        });
    for (QRadioButton* button : { IPHostRBtn1, IPHostRBtn2 })
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                IPHostRBtnClick();
        });
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    // Close ends the dialog as accepted rather than rejected.
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(ResetBtn, &QPushButton::clicked, this, [this] { ResetBtnClick(); });

    // LPR at the first opening; the choice then stays from one opening to the next.
    LPRRadioBtn->setChecked(true);
}

void TAddPrinterForm::SetServerIp(const std::string& ip)
{
    // Zero-filling first keeps the text terminated: at most 15 characters go into the 16 bytes, so
    // a 20-character text keeps its first 15.
    ServerIp.fill('\0');
    std::copy_n(ip.begin(), std::min(ip.size(), ServerIp.size() - 1), ServerIp.begin());
}

std::string TAddPrinterForm::ServerIpText() const
{
    // Reads up to the first NUL, or all 16 bytes when there is none.
    return std::string(ServerIp.data(), std::find(ServerIp.begin(), ServerIp.end(), '\0'));
}

int TAddPrinterForm::ChosenPort() const
{
    // Clamping keeps ShareName and RawPortText indexing in range: an empty list's -1 becomes 0,
    // and any index above 1 becomes 1.
    return std::clamp(PortComboBox->currentIndex(), 0, 1);
}

bool TAddPrinterForm::ChosenPortHasShare() const
{
    // The index test comes first because an empty list would otherwise be read as USB1 through the
    // clamp.
    return PortComboBox->currentIndex() >= 0 && !ShareName[ChosenPort()].empty();
}

void TAddPrinterForm::ShowNote(const QString& text)
{
    notes_.append(text);
    // Notes gather over one server's load and show together, joined by spaces; InitForServer
    // empties them.
    LoadNoteSText->setText(notes_.join(' '));
    LoadNoteSText->show();
}

bool TAddPrinterForm::LoadPrinterShares()
{
    link::TPrinterShareInfo info;
    // A nonzero result is failure, and ShareName is then left as InitForServer cleared it.
    if (link::GetPrinterInfo(ServerId, &info) != 0) {
        ShowNote("The printer shares of this server could not be read.");
        return false;
    }
    // Cleared again so that a direct call keeps no share from earlier.
    ShareName = { std::string(), std::string() };
    const std::array<const std::string*, 2> shares { &info.Usb1ShareName, &info.Usb2ShareName };
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (shares[i]->empty())
            continue;
        // A share name that IsPrinterShareName refuses stays empty, so that port counts as having
        // no printer and never enters a path.
        if (platform::IsPrinterShareName(*shares[i])) {
            ShareName[i] = *shares[i];
        } else {
            link::DebugPrint("[%d] Set Printer: USB%zu's share name cannot name a port", __LINE__, i + 1);
            ShowNote(QString("The share name of USB%1 Port cannot be used in a port name.").arg(i + 1));
        }
    }
    return true;
}

bool TAddPrinterForm::LoadRawPorts()
{
    link::TProtocolConfig config;
    if (link::GetProtocolConfig(ServerId, &config) != 0) {
        ShowNote("The raw TCP ports of this server could not be read.");
        return false;
    }
    const std::array<int32_t, 2> ports { config.RawPort1, config.RawPort2 };
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i] > 0 && ports[i] <= 65535)
            RawPortText[i] = std::to_string(ports[i]);
    return true;
}

void TAddPrinterForm::InitForServer()
{
    IPSText->setText(ToQString(ServerIpText()));
    // Nothing of the server shown before may stay: a get that fails leaves its part empty.
    ShareName = { std::string(), std::string() };
    RawPortText = { std::string(), std::string() };
    notes_.clear();
    LoadNoteSText->clear();
    LoadNoteSText->hide();
    const bool sharesRead = LoadPrinterShares();
    const bool portsRead = LoadRawPorts();
    // Either failure keeps Apply off for this server until the next InitForServer.
    loadFailed_ = !sharesRead || !portsRead;

    PortComboBox->clear();
    PortComboBox->addItem("USB1 Port");
    // A count of 1 lists USB1 alone; any other value, 0 included, lists both ports.
    if (UsbPortCount != 1)
        PortComboBox->addItem("USB2 Port");
    // USB2 is preselected only when it alone has a share: with two ports and shares "" and "P2",
    // index 1 is chosen.
    const bool onlySecond = UsbPortCount == 2 && ShareName[0].empty() && !ShareName[1].empty();
    PortComboBox->setCurrentIndex(onlySecond ? 1 : 0);

    const bool hostNameUsable = platform::IsPortHostName(HostName);
    if (!hostNameUsable)
        ShowNote("The server's name cannot name a port: choose IP Address.");
    IPHostRBtn1->setEnabled(hostNameUsable);
    // Checking an already checked radio toggles nothing, so the names are rebuilt directly;
    // otherwise the toggle handler rebuilds them.
    if (IPHostRBtn2->isChecked())
        UpdatePortNames();
    else
        IPHostRBtn2->setChecked(true);
    ApplyBtn->setEnabled(!loadFailed_ && ChosenPortHasShare());
}

void TAddPrinterForm::SetProtocolControlsEnabled(bool enabled)
{
    for (QWidget* control :
        std::initializer_list<QWidget*> { IPHostRBtn1, IPHostRBtn2, LPRRadioBtn, RawTCPRadioBtn, PathRadioBtn,
            Port1LEdit, Port2LEdit, Port3LEdit, QueueLEdit, IPSText, PortSText })
        control->setEnabled(enabled);
    // Even with the other controls on, Host Name stays off when HostName cannot name a port.
    if (enabled)
        IPHostRBtn1->setEnabled(platform::IsPortHostName(HostName));
}

void TAddPrinterForm::UpdatePortNames()
{
    // With no share, every name is cleared and the controls are disabled, so no stale name from
    // another port can be applied.
    if (!ChosenPortHasShare()) {
        SetProtocolControlsEnabled(false);
        for (QLineEdit* edit : { Port1LEdit, Port2LEdit, Port3LEdit, QueueLEdit })
            edit->clear();
        PortSText->clear();
        return;
    }
    SetProtocolControlsEnabled(true);
    const int i = ChosenPort();
    const std::string n = std::to_string(i + 1);
    // With host name "srv", USB2 and share "P2" this gives \\srv\P2, srv_USB2_LPR, srv_USB2_RAW
    // and queue USB2_LQ.
    const std::string x = IPHostRBtn1->isChecked() ? HostName : ServerIpText();
    Port1LEdit->setText(ToQString("\\\\" + x + "\\" + ShareName[i]));
    Port2LEdit->setText(ToQString(x + "_USB" + n + "_LPR"));
    Port3LEdit->setText(ToQString(x + "_USB" + n + "_RAW"));
    QueueLEdit->setText(ToQString("USB" + n + "_LQ"));
    PortSText->setText(ToQString("(Port : " + RawPortText[i] + ")"));
    PortSText->resize(PortSText->width(), 15);
}

void TAddPrinterForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show the program asks for runs FormShow; a spontaneous one from the window system,
    // such as a restore, keeps the tab and focus as they were.
    if (!event->spontaneous())
        FormShow();
}

void TAddPrinterForm::LayOutProtocols()
{
    // SMB-only means none of the WINVER_2000_TO_7 bits are set in WinVer.
    const bool smbOnly = (WinVer & link::WINVER_2000_TO_7) == 0;
    for (QWidget* control : std::initializer_list<QWidget*> { LPRRadioBtn, RawTCPRadioBtn, Port2LEdit,
             QueueLEdit, Port3LEdit, PortSText, ProtocolGroup->findChild<QWidget*>("Port2LEditLabel"),
             ProtocolGroup->findChild<QWidget*>("QueueLEditLabel"),
             ProtocolGroup->findChild<QWidget*>("Port3LEditLabel") })
        control->setVisible(!smbOnly);
    QWidget* pathLabel = ProtocolGroup->findChild<QWidget*>("Port1LEditLabel");
    if (smbOnly) {
        // The path radio, its edit and its label move up into the LPR row before the group, page
        // and form shrink.
        PathRadioBtn->move(PathRadioBtn->x(), LPRRadioBtn->y());
        Port1LEdit->move(Port1LEdit->x(), Port2LEdit->y());
        pathLabel->move(pathLabel->x(), Port2LEdit->y() + 2);
        ProtocolGroup->resize(ProtocolGroup->width(), kSmbOnlyGroupHeight);
        PageControl->resize(PageControl->width(), kSmbOnlyPageHeight);
        setFixedSize(width(), kSmbOnlyFormHeight);
    }
    // The buttons follow the page's bottom in either layout: 400 normally, 253 in the SMB-only
    // one.
    const int buttonTop = PageControl->y() + PageControl->height() + 8;
    ApplyBtn->move(ApplyBtn->x(), buttonTop);
    CloseBtn->move(CloseBtn->x(), buttonTop);
}

void TAddPrinterForm::FormShow()
{
    if ((WinVer & link::WINVER_2000_TO_7) == 0) {
        // Only the network path is offered on these systems.
        PathRadioBtn->setChecked(true);
        LayOutProtocols();
    }
    PageControl->setCurrentWidget(SetupPrinterTabSt);
    PortComboBox->setFocus();
}

void TAddPrinterForm::PortComboBoxSelect()
{
    UpdatePortNames();
    if (!ChosenPortHasShare())
        platform::ShowMessageBox(console::ApplicationTitle(),
            "USB" + std::to_string(ChosenPort() + 1)
                + console::LoadResourceString(console::SNo_Printer_Attach));
    // Apply is re-evaluated after each choice, since the new port may have a share where the old
    // one had none.
    ApplyBtn->setEnabled(ChosenPortHasShare() && !loadFailed_);
}

void TAddPrinterForm::PathRadioBtnClick()
{
    UpdatePortNames();
}

void TAddPrinterForm::IPHostRBtnClick()
{
    UpdatePortNames();
}

void TAddPrinterForm::PageControlChange()
{
    if (PageControl->currentWidget() == SetupPrinterTabSt)
        ApplyBtn->setEnabled(ChosenPortHasShare() && !loadFailed_);
}

void TAddPrinterForm::ResetBtnClick()
{
    ApplyBtn->setEnabled(false);
    if (PageControl->currentWidget() == SetupPrinterTabSt) {
        // Reset returns to the path protocol and to USB1, or to USB2 when USB1 has no share and
        // two ports are listed.
        PathRadioBtn->setChecked(true);
        PortComboBox->setCurrentIndex(ShareName[0].empty() && PortComboBox->count() > 1 ? 1 : 0);
        UpdatePortNames();
        ApplyBtn->setEnabled(ChosenPortHasShare() && !loadFailed_);
    }
}

void TAddPrinterForm::ApplyBtnClick()
{
    // No setup dialog, whether from an empty function or a null result, makes Apply do nothing.
    TPrinterSetupForm* setup = setupForm_ ? setupForm_() : nullptr;
    if (setup == nullptr) {
        link::DebugPrint("[%d] Set Printer: no Printer Port Setup dialog", __LINE__);
        return;
    }
    if (PageControl->currentWidget() != SetupPrinterTabSt || !ChosenPortHasShare())
        return;
    // The wait cursor is unset on each way out after this point, including the refusal below.
    ApplyBtn->setCursor(Qt::WaitCursor);
    const std::string rawText = RawPortText[ChosenPort()];
    // Only raw TCP needs the raw port; LPR and the network path work without one.
    std::optional<int32_t> rawPort = RawPortOf(rawText);
    if (RawTCPRadioBtn->isChecked() && !rawPort) {
        ApplyBtn->unsetCursor();
        platform::ShowMessageBox(console::ApplicationTitle(),
            "USB" + std::to_string(ChosenPort() + 1) + " Port has no raw TCP port (1 to 65535) to print to.");
        return;
    }
    setup->IpText = IPSText->text().toStdString();
    setup->QueueName = QueueLEdit->text().toStdString();
    setup->HostName = HostName;
    // Without a valid raw port the setup dialog gets 0; only raw TCP is refused for that.
    setup->RawPort = rawPort.value_or(0);
    if (PathRadioBtn->isChecked()) {
        setup->PortNameSText->setText(Port1LEdit->text());
        setup->QueueNameSText->clear();
        setup->PortKind = PORT_KIND_SMB;
    } else if (LPRRadioBtn->isChecked()) {
        setup->PortNameSText->setText(Port2LEdit->text());
        setup->QueueNameSText->setText(
            ToQString(console::LoadResourceString(console::SQueueName)) + QueueLEdit->text());
        setup->PortKind = PORT_KIND_LPR;
    } else {
        setup->PortNameSText->setText(Port3LEdit->text());
        setup->QueueNameSText->setText(
            ToQString(console::LoadResourceString(console::SPortNumber) + std::to_string(setup->RawPort)));
        setup->PortKind = PORT_KIND_RAW;
    }
    // UsesIp is 0 for Host Name and 1 for IP Address.
    setup->UsesIp = IPHostRBtn1->isChecked() ? 0 : 1;
    setup->WinVer = WinVer;
    ApplyBtn->unsetCursor();
    // The setup dialog runs modally on top; this dialog stays open under it.
    console::RunModal(*setup);
}

void TAddPrinterForm::MouseEnter(QWidget* control)
{
    Paint(control, Qt::blue);
    control->setCursor(Qt::PointingHandCursor);
}

void TAddPrinterForm::MouseLeave(QWidget* control)
{
    Paint(control, Qt::black);
    control->unsetCursor();
}

} // namespace veltrane::autoconnect
