// The main window's side of the debug panel: its components connected to the window's
// handlers, the handlers, the debug layout, the test page, and the debug memo file at
// close. The panel is shown only in debug mode, which the program never enters.
//
// Restart Server, Upgrade Firmware, Test and Device Driver Info are the work of the
// configuration and auto-connect subsystems, which take the buttons over (WindowClaim):
// the window's handler makes the selection checks and then runs the claim.

#include "console/Main.h"

#include "console/Appglobals.h"
#include "console/Debugpanel.h"
#include "console/Servertree.h"
#include "console/Testpage.h"
#include "link/Debugprint.h"
#include "platform/MessageBox.h"
#include "platform/Sharedlibrary.h"
#include "platform/Spooler.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace veltrane::console {

std::string LastPingReplyAddress;

namespace {

    using link::DebugPrint;
    using link::WriteDebugLog;

    // The narrowest the main panel gets beside the debug panel, and the least the debug
    // panel keeps when the bar between them is dragged.
    constexpr int kLeastPanelWidth = 200;

    void say(const std::string& text)
    {
        platform::ShowMessageBox(ApplicationTitle(), text);
    }

    // Whether the spooler lists a printer of exactly this name (case and all).
    bool PrinterListed(const std::string& name)
    {
        std::vector<platform::PrinterInfo> printers;
        if (platform::Spooler().EnumPrinters(platform::PRINTER_ENUM_LOCAL, printers) != platform::SPOOL_SUCCESS)
            return false;
        return std::any_of(printers.begin(), printers.end(),
            [&](const platform::PrinterInfo& printer) { return printer.PrinterName == name; });
    }

} // namespace

void TMainFm::buildDebugPanel()
{
    DebugPanel = new TDebugPanel(this);
    DebugPanel->hide();
    IdIcmpClient1 = new TIcmpClient(this);
    connect(IdIcmpClient1, &TIcmpClient::Reply, this,
        [this](const PingReplyStatus& status) { IdIcmpClient1Reply(IdIcmpClient1, status); });

    connect(DebugPanel->Btn_ClearMemo, &QPushButton::clicked, this, [this] { Btn_ClearMemoClick(); });
    connect(DebugPanel->Btn_StopMemo, &QPushButton::clicked, this, [this] { Btn_StopMemoClick(); });
    for (QPushButton* find : { DebugPanel->Btn_FindMemo, DebugPanel->Btn_Next })
        connect(find, &QPushButton::clicked, this, [this, find] { Btn_FindMemoClick(find); });
    connect(DebugPanel->Btn_Test, &QPushButton::clicked, this, [this] { Btn_TestClick(); });
    connect(DebugPanel->Btn_DeviceDriverInfo, &QPushButton::clicked, this, [this] { Btn_DeviceDriverInfoClick(); });
    connect(DebugPanel->BitBtn_Use1, &QPushButton::clicked, this, [this] { BitBtn_Use1Click(); });
    connect(DebugPanel->BitBtn_Use2, &QPushButton::clicked, this, [this] { BitBtn_Use2Click(); });
    connect(DebugPanel->BitBtn_Use3, &QPushButton::clicked, this, [this] { BitBtn_Use3Click(); });
    connect(DebugSplitter, &TSplitterBar::Dragged, this, [this](int dx) {
        mainPanelWidth_ = std::clamp(mainPanelWidth_ + dx, kLeastPanelWidth,
            std::max(kLeastPanelWidth, width() - kSplitterHeight - kLeastPanelWidth));
        LayoutForm();
    });
}

void TMainFm::showDebugPanel()
{
    mainPanelWidth_ = width();
    debugShown_ = true;
    DebugSplitter->show();
    DebugPanel->show();
    resize(kDebugWidth, kDebugHeight);
    LayoutForm();
}

void TMainFm::busVersionRead(const std::string& version)
{
    if (DebugMode)
        DebugPanel->AppInfoLabel->setText(DebugPanel->AppInfoLabel->text() + " / " + ToQString(version));
}

bool TMainFm::InDebugMode() const
{
    return DebugMode;
}

void TMainFm::AddDebugInfoLine(const std::string& line)
{
    if (DebugMode)
        DebugPanel->AddInfoLine(line);
}

void TMainFm::MainGaugeProgress(int percent)
{
    DebugPanel->SetGauge(percent);
}

// --- The small buttons ---

void TMainFm::Btn_ClearMemoClick()
{
    DebugPanel->ClearMemo();
}

void TMainFm::Btn_StopMemoClick()
{
    DebugPanel->ToggleStopMemo();
}

void TMainFm::Btn_FindMemoClick(QObject* sender)
{
    DebugPanel->FindInMemo(sender != nullptr && sender->objectName() == "Btn_Next");
}

void TMainFm::Btn_DeviceDriverInfoClick()
{
    if (!SelectedDevice()) {
        say("Please select a device !");
        return;
    }
    if (!runClaim("Btn_DeviceDriverInfo"))
        DebugPrint("[%d] Device Driver Info: no auto-connect work installed", __LINE__);
}

void TMainFm::Btn_TestClick()
{
    if (!SelectedDevice()) {
        say("Please select a device !");
        return;
    }
    if (!runClaim("Btn_Test"))
        DebugPrint("[%d] Test: no auto-connect work installed", __LINE__);
}

// --- The server buttons ---

void TMainFm::BitBtn_Use1Click()
{
    runServerButton("BitBtn_Use1", "Restart Server");
}

void TMainFm::BitBtn_Use2Click()
{
    runServerButton("BitBtn_Use2", "Upgrade Firmware");
}

void TMainFm::runServerButton(const char* name, const char* caption)
{
    const std::optional<ServerIdentity> server = SelectedServerIdentity();
    if (!server) {
        say("Please select a Server !");
        return;
    }
    // A server on another subnet takes no TCP connection from here.
    if (server->Location != LOCATION_LOCAL)
        return;
    if (!runClaim(name))
        DebugPrint("[%d] %s: no configuration work installed", __LINE__, caption);
}

// --- Print Test Page ---

void TMainFm::BitBtn_Use3Click()
{
    QTreeWidgetItem* node = SelectedNode();
    const DeviceData* device = NodeLevel(node) == 1 ? DeviceOf(node) : nullptr;
    const ServerData* server = device != nullptr ? ServerOf(node->parent()) : nullptr;
    if (device == nullptr || server == nullptr) {
        say("Please select a MFP or printer !");
        return;
    }
    // The name comes from the device's settings: only a printer that the spooler lists
    // under exactly that name is printed on.
    const std::string printerName = device->AutoConnectPrinterName;
    if (printerName.empty() || !PrinterListed(printerName))
        return;
    const QStringList lines {
        DebugPanel->AppInfoLabel->text(),
        ToQString("Windows Printer : " + printerName),
        ToQString("Server : " + server->DisplayText),
        ToQString("Device : " + device->DeviceType + " - " + device->Manufacturer + " - " + device->Product + " ["
            + device->Vid + "] [" + device->Pid + "] [" + device->Serial + "]"),
    };
    printTestPage(printerName, lines);
}

void TMainFm::printTestPage(const std::string& printerName, const QStringList& lines)
{
    std::string why;
    auto* print = platform::ModuleFunction<VeltranePrintTestPageFunction>(
        kTestPageModuleFile, kTestPageFunction, why);
    if (print == nullptr) {
        DebugPrint("[%d] Print Test Page: printing is not available: %s", __LINE__, why.c_str());
        return;
    }
    if (!print(ToQString(printerName), TestPagePdfForTests, lines))
        DebugPrint("[%d] Print Test Page: the printer %s did not start", __LINE__, printerName.c_str());
}

// --- The ping reply ---

void TMainFm::IdIcmpClient1Reply(QObject* /*sender*/, const PingReplyStatus& status)
{
    if (status.FromIpAddress == "0.0.0.0" && status.TimeToLive == 0)
        return;
    platform::ShowMessageBox("test", status.FromIpAddress);
    WriteDebugLog("~~~~~~~~Ping WAN Server " + status.FromIpAddress + " Ok!");
    LastPingReplyAddress = status.FromIpAddress;
}

// --- The debug memo file ---

void TMainFm::WriteDebugMemo()
{
    // Only in debug mode, which the program never enters.
    if (!DebugMode)
        return;
    const std::string path = DebugMemoPath();
    QString text = DebugPanel->Memo->toPlainText();
    if (!text.isEmpty())
        text += '\n';
    if (!WriteDebugMemoFile(path, text)) {
        WriteDebugLog("[Warning] Write Debug Memo into File : " + path);
        DebugPrint("[%d] the debug memo could not be written to %s", __LINE__, path.c_str());
    }
}

} // namespace veltrane::console
