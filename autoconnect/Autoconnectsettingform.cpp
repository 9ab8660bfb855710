/*
 * Builds and runs the per-device auto-connect setting dialog, with printer, fax and scanner panels
 * stacked one below the other. FormShow fills the panels from the stored record (ReadDeviceReg)
 * and from the names that link::WhatInterface reports for the USB identity; ApplyBtnClick writes
 * them back. Changing the printer or fax queue opens the shared TAutoShareFm in pick-only mode.
 * The TWAIN search and picker first take the device for this computer (attach: claim, lock, then
 * wait until the server reports this computer as owner) and give it back afterwards (detach).
 * Setting points at the opener's record and must be set before the dialog is shown; FormShow and
 * Apply do nothing without it.
 */
#include "autoconnect/Autoconnectsettingform.h"

#include "autoconnect/Printerautoshare.h"
#include "autoconnect/Twainsourceaccess.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Forms.h"
#include "console/Mainwindowlink.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Reg_function.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

namespace veltrane::autoconnect {

using console::ToQString;
using link::WriteDebugLog;

// When set, Pump calls this instead of running an event loop, so tests can go through the
// ownership wait without real delays.
std::function<void(int ms)> TAutoConnectFm::SleepForTests;

namespace {

    constexpr int kWidth = 420;
    // The auto lock's time for the scanner search and picker. attach and detach pass the same
    // value to LockDevice and UnlockDevice.
    constexpr uint32_t kScanLockSeconds = 3600;
    // From this step of the ownership wait on, each step reads the server's device list
    // again, so that the owner the server reports reaches the device's record.
    constexpr int kRereadFromStep = 12;

    // Waits ms milliseconds while still serving GUI events, using a nested QEventLoop that a
    // single-shot timer quits. Other handlers of the window can therefore run during the wait,
    // including ones that change the device records that waitForOwnership reads.
    void Pump(int ms)
    {
        if (TAutoConnectFm::SleepForTests) {
            TAutoConnectFm::SleepForTests(ms);
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QString Text(QLineEdit* edit)
    {
        return edit->text();
    }

    std::string StdText(QLineEdit* edit)
    {
        return edit->text().toStdString();
    }

    // Every note sits at (10, 80) in its group, so the found and not-found notes of a panel
    // overlap. FormShow hides all of them and then shows at most one per panel.
    QLabel* Note(QWidget* owner, const char* name, const char* text, const QColor& colour)
    {
        QLabel* label = console::MakeLabel(owner, name, text, 10, 80, 380);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        label->hide();
        return label;
    }

    QLabel* Bold(QWidget* owner, const char* name, const char* text, int x, int y, int w = 60)
    {
        QLabel* label = console::MakeLabel(owner, name, text, x, y, w);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        return label;
    }

    // The hidden labels whose texts the Change buttons show as hints.
    QString ChangeHint(const char* what)
    {
        // For example, "printer driver" gives: If you want to change printer driver, please press
        // the "Change...".
        return QString("If you want to change %1, please press the \"Change...\".").arg(what);
    }

    // One printer or fax panel: its enable box, driver edit, port text, Change button and
    // the two notes.
    struct QueuePanel {
        QWidget* panel;
        QGroupBox* group;
        QCheckBox* enabled;
        QLineEdit* edit;
        QLabel* port;
        QPushButton* change;
        QLabel* found;
        QLabel* notFound;
    };

    // Names each child from prefix; for example, "AutoPrint" gives CheckBox_AutoPrintEnabled,
    // Edit_AutoPrintDriver and Btn_AutoPrintChange. Only the port label takes a fixed name:
    // Label_PrinterPort for "AutoPrint" and Label_FaxPort for any other prefix.
    QueuePanel MakeQueuePanel(QWidget* owner, const char* panelName, const char* groupName,
        const char* prefix, const char* enableText, const char* driverText, const char* foundText,
        const char* notFoundText, const char* hintWhat)
    {
        QueuePanel p {};
        p.panel = console::MakePanel(owner, panelName, 0, 0, kWidth - 16, 108);
        p.group = console::MakeGroup(p.panel, groupName, "", 0, 0, kWidth - 16, 104);
        const std::string kind = prefix;
        p.enabled
            = console::MakeCheck(p.group, ("CheckBox_" + kind + "Enabled").c_str(), enableText, 10, 6, 300);
        console::MakeLabel(p.group, ("Label_" + kind + "Driver").c_str(), driverText, 10, 34, 100);
        p.edit = console::MakeEdit(p.group, ("Edit_" + kind + "Driver").c_str(), 255, 110, 30, 200);
        p.edit->setReadOnly(true);
        p.port = console::MakeLabel(
            p.group, kind == "AutoPrint" ? "Label_PrinterPort" : "Label_FaxPort", "", 110, 56, 284);
        p.port->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Plain text, so a port name is shown as it is and never read as rich-text markup.
        p.port->setTextFormat(Qt::PlainText);
        p.change = console::MakeButton(p.group, ("Btn_" + kind + "Change").c_str(), "Change...", 318, 29, 76);
        p.change->setToolTip(ChangeHint(hintWhat));
        p.found = Note(p.group, ("Label_" + kind + "Note").c_str(), foundText, Qt::red);
        p.notFound
            = Note(p.group, ("Label_" + kind + "Note_NotFound").c_str(), notFoundText, QColor(128, 0, 0));
        return p;
    }

    // The device's record as the main window holds it now, found by its bus and number.
    std::optional<console::DeviceCopy> DeviceOnBus(
        console::MainWindowLink& window, int32_t busHandle, const std::string& deviceNo)
    {
        // Returns a copy, which shows the device as the window held it at this call. After a
        // ReadDeviceList the device has to be looked up again, as waitForOwnership does.
        for (const console::DeviceCopy& device : window.DeviceRecords())
            if (device.Server.BusHandle == busHandle && device.Device.DeviceNo == deviceNo)
                return device;
        return std::nullopt;
    }

} // namespace

// Builds the widgets and their connections only. The device-dependent content is filled on each
// show by FormShow.
TAutoConnectFm::TAutoConnectFm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("AutoConnectFm");
    setWindowTitle("Auto-Connect Setting");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);

    Bold(this, "Label_ServerHeading", "Server :", 8, 8);
    Label_Server = Bold(this, "Label_Server", "", 72, 8, kWidth - 80);
    Bold(this, "Label_DeviceHeading", "Device :", 8, 28);
    Label_Device = Bold(this, "Label_Device", "", 72, 28, kWidth - 80);
    // Plain text, since these labels show names taken from the server and device records.
    for (QLabel* label : { Label_Server, Label_Device }) {
        label->setTextFormat(Qt::PlainText);
        QPalette navy = label->palette();
        navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
        label->setPalette(navy);
    }

    // Height 0 for now; placePanels sizes it to the panels that are left shown.
    Panel_Main = console::MakePanel(this, "Panel_Main", 8, 52, kWidth - 16, 0);
    const QueuePanel print = MakeQueuePanel(Panel_Main, "Panel_AutoPrint", "GroupBox_AutoPrint", "AutoPrint",
        "Enable Auto-Connect Printer ",
        "Printer Driver :", "＊ We have found printer diver for this printer.",
        "＊ We can not find printer diver for this printer .", "printer driver");
    Panel_AutoPrint = print.panel;
    GroupBox_AutoPrint = print.group;
    CheckBox_AutoPrintEnabled = print.enabled;
    Edit_AutoPrintDriver = print.edit;
    Label_PrinterPort = print.port;
    Btn_AutoPrintChange = print.change;
    Label_AutoPrintNote = print.found;
    Label_AutoPrintNote_NotFound = print.notFound;
    const QueuePanel fax = MakeQueuePanel(Panel_Main, "Panel_AutoFax", "GroupBox_AutoFax", "AutoFax",
        "Enable Auto-Connect Fax", "Fax Driver :", "＊ We have found fax diver for this fax.",
        "＊ We can not find fax diver for this fax.", "fax driver");
    Panel_AutoFax = fax.panel;
    CheckBox_AutoFaxEnabled = fax.enabled;
    Edit_AutoFaxDriver = fax.edit;
    Label_FaxPort = fax.port;
    Btn_AutoFaxChange = fax.change;
    Label_AutoFaxNote = fax.found;
    Label_AutoFaxNote_NotFound = fax.notFound;

    Panel_AutoScan = console::MakePanel(Panel_Main, "Panel_AutoScan", 0, 0, kWidth - 16, 172);
    GroupBox_AutoScan = console::MakeGroup(
        Panel_AutoScan, "GroupBox_AutoScan", " Network Scanner   ", 0, 0, kWidth - 16, 168);
    console::MakeLabel(GroupBox_AutoScan, "Label_ScannerDriver", "Scanner Driver :", 10, 22, 200);
    RBtn_WIA
        = console::MakeRadio(GroupBox_AutoScan, "RBtn_WIA", "Windows Image Acquisition (WIA)", 10, 42, 300);
    Edit_WIA = console::MakeEdit(GroupBox_AutoScan, "Edit_WIA", 255, 28, 64, 282);
    Btn_AutoGet = console::MakeButton(GroupBox_AutoScan, "Btn_AutoGet", "Setup...", 318, 63, 76);
    RBtn_Twain = console::MakeRadio(
        GroupBox_AutoScan, "RBtn_Twain", "Vendor supply scanning application (Twain)", 10, 90, 340);
    Edit_Twain = console::MakeEdit(GroupBox_AutoScan, "Edit_Twain", 255, 28, 112, 282);
    Btn_AutoScanChange
        = console::MakeButton(GroupBox_AutoScan, "Btn_AutoScanChange", "Change...", 318, 111, 76);
    Btn_AutoScanChange->setToolTip(ChangeHint("scanner driver"));
    CheckBox_AutoScanToTwain = console::MakeCheck(
        GroupBox_AutoScan, "CheckBox_AutoScanToTwain", "Auto-Connect Scan to Twain", 10, 140, 300);

    ApplyBtn = console::MakeButton(this, "ApplyBtn", "Apply", 0, 0, 80);
    CancelBtn = console::MakeButton(this, "CancelBtn", "Cancel", 0, 0, 80);
    // Cancel is the default button, so Enter closes the dialog without writing anything.
    CancelBtn->setDefault(true);

    // Every edit is read-only and takes its text from code. Its tooltip follows that text through
    // Edit_Change, so a long driver name that does not fit can still be read.
    for (QLineEdit* edit : { Edit_AutoPrintDriver, Edit_AutoFaxDriver, Edit_WIA, Edit_Twain }) {
        edit->setReadOnly(true);
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { Edit_Change(edit); });
    }
    connect(
        CheckBox_AutoPrintEnabled, &QCheckBox::clicked, this, [this] { CheckBox_AutoPrintEnabledClick(); });
    connect(CheckBox_AutoFaxEnabled, &QCheckBox::clicked, this, [this] { CheckBox_AutoFaxEnabledClick(); });
    connect(Btn_AutoPrintChange, &QPushButton::clicked, this, [this] { Btn_AutoPrintChangeClick(); });
    connect(Btn_AutoFaxChange, &QPushButton::clicked, this, [this] { Btn_AutoFaxChangeClick(); });
    connect(Btn_AutoScanChange, &QPushButton::clicked, this, [this] { Btn_AutoScanChangeClick(); });
    connect(Btn_AutoGet, &QPushButton::clicked, this, [this] { Btn_AutoGetClick(); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });

    // The fax panel stays hidden in this edition.
    Panel_AutoFax->hide();
    // First layout, with the fax panel hidden. FormShow hides panels per device and lays out
    // again.
    placePanels();
}

bool TAutoConnectFm::ReadDeviceReg(const std::string& baseKey, AutoConnectInfo& info)
{
    return autoconnect::ReadDeviceReg(baseKey, info);
}

bool TAutoConnectFm::WriteDeviceReg(const std::string& baseKey, const AutoConnectInfo& info)
{
    return autoconnect::WriteDeviceReg(baseKey, info);
}

void TAutoConnectFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show requested by the program refreshes the dialog. A spontaneous show from the
    // window system keeps the current state of the controls.
    if (event->spontaneous())
        return;
    FormShow();
    // Centred on the screen at the size its shown panels give it.
    if (const QScreen* shown = screen())
        move(shown->availableGeometry().center() - rect().center());
}

void TAutoConnectFm::placePanels()
{
    // The panels stand one below the other; the dialog fits the shown ones.
    int y = 0;
    // isHidden rather than isVisible: the first layout runs before the dialog is shown, when
    // isVisible is false for every panel. Hidden panels are still moved but add no height. Example
    // with only the printer panel shown: Panel_Main is 108 tall, the buttons go at 52 + 108 + 8 =
    // 168, and the dialog is 168 + button height + 10 tall.
    for (QWidget* panel : { Panel_AutoPrint, Panel_AutoFax, Panel_AutoScan }) {
        panel->move(0, y);
        if (!panel->isHidden())
            y += panel->height();
    }
    Panel_Main->resize(Panel_Main->width(), y);
    const int buttons = Panel_Main->y() + y + 8;
    ApplyBtn->move(kWidth - 176, buttons);
    CancelBtn->move(kWidth - 88, buttons);
    setFixedSize(kWidth, buttons + ApplyBtn->height() + 10);
}

void TAutoConnectFm::Edit_Change(QLineEdit* edit)
{
    edit->setToolTip(Text(edit));
}

// Resets every control first, so nothing from the previous device remains. It then fills from the
// stored record and lets the driver lookup fill only what is still empty. The two click handlers
// at the end bring the edits' and buttons' enabled states in line with the boxes.
void TAutoConnectFm::FormShow()
{
    if (Setting == nullptr)
        return;
    AutoConnectInfo& setting = *Setting;
    Label_Server->setText(ToQString(setting.ServerName + " - " + setting.ServerIP));
    const std::string type = console::UpperType(setting.DeviceType);
    // A type that UpperType turns into "UNKNOWN" is left out. For example, type Printer, maker X
    // and product Y give "Printer - X - Y"; with an unknown type the text is "X - Y".
    const std::string devicePart = (type == "UNKNOWN" ? std::string() : setting.DeviceType + " - ")
        + setting.DeviceManufacturer + " - " + setting.DeviceProduct;
    Label_Device->setText(ToQString(devicePart));
    for (QLabel* label : { Label_Server, Label_Device })
        label->setToolTip(label->text());

    for (QCheckBox* box : { CheckBox_AutoPrintEnabled, CheckBox_AutoFaxEnabled, CheckBox_AutoScanToTwain }) {
        box->setChecked(false);
        box->setEnabled(false);
    }
    for (QLineEdit* edit : { Edit_AutoPrintDriver, Edit_AutoFaxDriver, Edit_WIA, Edit_Twain })
        edit->clear();
    for (QLabel* label : { Label_PrinterPort, Label_FaxPort })
        label->clear();
    for (QLabel* note :
        { Label_AutoPrintNote, Label_AutoPrintNote_NotFound, Label_AutoFaxNote, Label_AutoFaxNote_NotFound })
        note->hide();
    // An auto-exclusive radio cannot be unchecked by setChecked(false) while its group holds it as
    // checked. Exclusivity is therefore lifted for the reset and restored afterwards.
    for (QRadioButton* radio : { RBtn_WIA, RBtn_Twain }) {
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
        radio->setEnabled(false);
    }
    Panel_AutoPrint->show();
    Panel_AutoScan->show();

    // When no record is read, the controls keep their reset state and only the lookup below fills
    // them.
    if (ReadDeviceReg(console::kSettingsKey, setting)) {
        CheckBox_AutoPrintEnabled->setChecked(setting.PrinterEnable != 0);
        Edit_AutoPrintDriver->setText(ToQString(setting.PrinterName));
        Label_PrinterPort->setText(ToQString(setting.PrinterPort));
        // A box can be ticked only when there is a queue name for it to enable.
        CheckBox_AutoPrintEnabled->setEnabled(!setting.PrinterName.empty());
        CheckBox_AutoFaxEnabled->setChecked(setting.FaxEnable != 0);
        Edit_AutoFaxDriver->setText(ToQString(setting.FaxName));
        Label_FaxPort->setText(ToQString(setting.FaxPort));
        CheckBox_AutoFaxEnabled->setEnabled(!setting.FaxName.empty());
        Edit_WIA->setText(ToQString(setting.ScanNameWIA));
        Edit_Twain->setText(ToQString(setting.ScanNameTwain));
        RBtn_WIA->setEnabled(!setting.ScanNameWIA.empty());
        RBtn_Twain->setEnabled(!setting.ScanNameTwain.empty());
        // ScanIndex 1 selects WIA, 2 selects TWAIN, and any other value selects neither, matching
        // what Apply writes.
        if (setting.ScanIndex == 1)
            RBtn_WIA->setChecked(true);
        else if (setting.ScanIndex == 2)
            RBtn_Twain->setChecked(true);
        // Scan to Twain becomes settable only once one interface is chosen.
        CheckBox_AutoScanToTwain->setEnabled(RBtn_WIA->isChecked() || RBtn_Twain->isChecked());
        CheckBox_AutoScanToTwain->setChecked(setting.ScanToTwainEnable != 0);
    }

    link::DeviceDriverInfo names;
    // Gives the device's class bits and, in names, the queue, port and scanner names found for its
    // identity.
    const link::USBClass classes
        = link::WhatInterface(setting.DeviceVid, setting.DevicePid, setting.DeviceSNo, true, &names);
    if ((classes & link::USBCLASS_PRINTER) != 0) {
        // References into names, which lives until FormShow returns, so both entries read the
        // lookup's own strings.
        struct Found {
            QLineEdit* edit;
            QLabel* port;
            QLabel* found;
            QLabel* notFound;
            QCheckBox* box;
            const std::string& queue;
            const std::string& queuePort;
        };
        for (const Found& f : { Found { Edit_AutoPrintDriver, Label_PrinterPort, Label_AutoPrintNote,
                                    Label_AutoPrintNote_NotFound, CheckBox_AutoPrintEnabled,
                                    names.PrinterQueue, names.PrinterPort },
                 Found { Edit_AutoFaxDriver, Label_FaxPort, Label_AutoFaxNote, Label_AutoFaxNote_NotFound,
                     CheckBox_AutoFaxEnabled, names.FaxQueue, names.FaxPort } }) {
            // A stored queue stays; only an empty edit takes the identified one.
            if (Text(f.edit).isEmpty()) {
                if (f.queue.empty()) {
                    f.notFound->show();
                } else {
                    f.edit->setText(ToQString(f.queue));
                    f.port->setText(ToQString(f.queuePort));
                    f.found->show();
                    f.box->setEnabled(true);
                }
            }
            // A panel left with no queue, stored or found, ends with its box unticked, whatever
            // the record said.
            if (Text(f.edit).isEmpty())
                f.box->setChecked(false);
        }
    } else {
        // Without the printer class the whole printer panel is hidden. The fax panel stays hidden
        // either way.
        Panel_AutoPrint->hide();
    }

    if ((classes & link::USBCLASS_SCANNER) != 0) {
        const QString wiaName = ToQString(names.ScannerName);
        if (Text(Edit_WIA).isEmpty())
            Edit_WIA->setText(wiaName);
        // The WIA name stands in for the TWAIN source until a search finds it.
        if (Text(Edit_Twain).isEmpty())
            Edit_Twain->setText(wiaName);
        // The search runs only while the TWAIN edit still holds the WIA name, meaning no TWAIN
        // source was stored or found. It attaches the device and may pump events while it waits.
        if (Text(Edit_Twain) == wiaName)
            searchTwainSource(names.TwainSource, names.ScannerName);
        chooseScanInterface();
    } else {
        Panel_AutoScan->hide();
    }
    // Lays out again, since the class checks above may have hidden panels.
    placePanels();

    // Called directly because setChecked does not emit clicked. Without these calls the edits and
    // Change buttons would keep their earlier enabled state.
    CheckBox_AutoPrintEnabledClick();
    CheckBox_AutoFaxEnabledClick();
}

// source starts as the edit's text and is replaced only when a fitting source is found. A search
// that fits nothing writes the same text back; a failed search leaves the edit alone.
void TAutoConnectFm::searchTwainSource(const std::string& twainName, const std::string& wiaName)
{
    std::string source = StdText(Edit_Twain);
    if (FindTwainSourceForDevice(BusHandle, DeviceNo, source, twainName, wiaName, Owner))
        Edit_Twain->setText(ToQString(source));
}

void TAutoConnectFm::chooseScanInterface()
{
    RBtn_WIA->setEnabled(!Text(Edit_WIA).isEmpty());
    RBtn_Twain->setEnabled(!Text(Edit_Twain).isEmpty());
    // Only when neither radio is checked: WIA is preferred over TWAIN, and Scan to Twain is then
    // enabled even if both names are empty.
    if (!RBtn_WIA->isChecked() && !RBtn_Twain->isChecked()) {
        if (!Text(Edit_WIA).isEmpty())
            RBtn_WIA->setChecked(true);
        else if (!Text(Edit_Twain).isEmpty())
            RBtn_Twain->setChecked(true);
        CheckBox_AutoScanToTwain->setEnabled(true);
    }
}

void TAutoConnectFm::CheckBox_AutoPrintEnabledClick()
{
    const bool on = CheckBox_AutoPrintEnabled->isChecked();
    Edit_AutoPrintDriver->setEnabled(on);
    Btn_AutoPrintChange->setEnabled(on);
}

void TAutoConnectFm::CheckBox_AutoFaxEnabledClick()
{
    const bool on = CheckBox_AutoFaxEnabled->isChecked();
    Edit_AutoFaxDriver->setEnabled(on);
    Btn_AutoFaxChange->setEnabled(on);
}

void TAutoConnectFm::Btn_AutoPrintChangeClick()
{
    changeQueue(true);
}

void TAutoConnectFm::Btn_AutoFaxChangeClick()
{
    changeQueue(false);
}

// Hands the device's identity and the current queue to the shared pick dialog in pick-only mode,
// placed to the right of this dialog, level with the panel. Only an accepted pick with a non-empty
// printer name changes the edit and port. Does nothing without that dialog or without Setting.
void TAutoConnectFm::changeQueue(bool isPrinter)
{
    auto* share = qobject_cast<TAutoShareFm*>(console::AutoShareFm);
    if (share == nullptr || Setting == nullptr)
        return;
    QPushButton* button = isPrinter ? Btn_AutoPrintChange : Btn_AutoFaxChange;
    QLineEdit* edit = isPrinter ? Edit_AutoPrintDriver : Edit_AutoFaxDriver;
    QLabel* port = isPrinter ? Label_PrinterPort : Label_FaxPort;
    button->setCursor(Qt::BusyCursor);
    share->ServerMac = Setting->ServerMAC;
    share->ServerIp = Setting->ServerIP;
    share->Vid = Setting->DeviceVid;
    share->Pid = Setting->DevicePid;
    share->Serial = Setting->DeviceSNo;
    share->IsPrinter = isPrinter ? 1 : 0;
    share->PickOnly = 1;
    share->RecommendedQueue = StdText(edit);
    share->ChosenPrinter.clear();
    share->ChosenPort.clear();
    QWidget* group = isPrinter ? Panel_AutoPrint : Panel_AutoFax;
    // For example, a dialog at x 100 with a frame width of 436 puts the picker at x 536.
    share->move(x() + frameGeometry().width(), y() + Panel_Main->y() + group->y());
    console::RunModal(*share);
    button->unsetCursor();
    if (share->result() == QDialog::Accepted && !share->ChosenPrinter.empty()) {
        edit->setText(ToQString(share->ChosenPrinter));
        // The port text goes with the queue: the record must not pair the new queue with
        // the old one's port.
        port->setText(ToQString(share->ChosenPort));
    }
}

// Returns Ready without touching the device when its recorded owner is this computer. Otherwise it
// claims, locks and waits for ownership. claimed tells the caller that a claim was made, so detach
// undoes it even when the lock or the wait failed afterwards.
TAutoConnectFm::Attach TAutoConnectFm::attach(
    int32_t busHandle, const std::string& deviceNo, const std::string& owner, bool& claimed)
{
    claimed = false;
    console::MainWindowLink* window = console::MainWindow();
    // With no main window there is no computer name, so the device is always claimed.
    const std::string computer = window != nullptr ? window->ComputerNameText() : std::string();
    // A device this computer holds already (the user's Connect) stays as it is.
    if (!computer.empty() && owner == computer)
        return Attach::Ready;
    if (!link::ClaimDevice(busHandle, deviceNo))
        return Attach::ClaimFailed;
    claimed = true;
    WriteDebugLog(">>> Lock Timeout : " + std::to_string(kScanLockSeconds));
    if (!link::LockDevice(busHandle, deviceNo, link::LOCK_KIND_AUTO, kScanLockSeconds))
        return Attach::LockFailed;
    // Gives the server a second to act on the lock before ownership is polled.
    Pump(1000);
    return waitForOwnership(busHandle, deviceNo) ? Attach::Ready : Attach::NotOwned;
}

bool TAutoConnectFm::waitForOwnership(int32_t busHandle, const std::string& deviceNo)
{
    console::MainWindowLink* window = console::MainWindow();
    if (window == nullptr)
        return false;
    const std::string computer = window->ComputerNameText();
    // Polls up to kOwnershipWaitSteps times, pumping 200 ms between steps. Steps 1 to 11 only read
    // the record the window already holds; from step 12 on, each step rereads the server's device
    // list first. Returns false at once when the device is no longer among the window's records.
    for (int step = 1; step <= kOwnershipWaitSteps; ++step) {
        std::optional<console::DeviceCopy> device = DeviceOnBus(*window, busHandle, deviceNo);
        if (device && step >= kRereadFromStep) {
            window->ReadDeviceList(device->Server);
            device = DeviceOnBus(*window, busHandle, deviceNo);
        }
        if (device && device->Device.Owner == computer)
            return true;
        if (!device)
            return false; // the device or its server left the tree
        Pump(200);
    }
    return false;
}

// Does nothing for a device that was not claimed here. Otherwise it unlocks and then releases, and
// still tries the release after a failed unlock. Either failure sets failure to the disconnect
// message and makes the result false.
bool TAutoConnectFm::detach(
    int32_t busHandle, const std::string& deviceNo, bool claimed, std::string& failure)
{
    if (!claimed)
        return true;
    bool ok = true;
    if (!link::UnlockDevice(busHandle, deviceNo, link::LOCK_KIND_AUTO, kScanLockSeconds)) {
        WriteDebugLog(">>> Unlock device failed !");
        failure = console::LoadResourceString(console::SFail_Disconnect);
        ok = false;
    }
    if (!link::ReleaseDevice(busHandle, deviceNo)) {
        failure = console::LoadResourceString(console::SFail_Disconnect);
        ok = false;
    }
    return ok;
}

// The TWAIN check comes first, so its message shows even when there is no device. The device is
// attached only for PreparePicker and is given back before RunPicker runs. Only a non-empty choice
// changes the TWAIN edit.
void TAutoConnectFm::Btn_AutoScanChangeClick()
{
    TwainSourceAccess* access = InstalledTwainSourceAccess();
    if (access == nullptr || !access->MakeTwainReady()) {
        platform::ShowMessageBox(
            console::ProgramName, console::LoadResourceString(console::SNo_TWAIN_Driver));
        return;
    }
    if (BusHandle == -1 || Setting == nullptr)
        return;
    Btn_AutoScanChange->setCursor(Qt::BusyCursor);
    Btn_AutoScanChange->repaint();
    bool claimed = false;
    const Attach attached = attach(BusHandle, DeviceNo, Owner, claimed);
    Btn_AutoScanChange->unsetCursor();
    // detach still runs with claimed, undoing a claim made before the step that failed.
    if (attached != Attach::Ready) {
        std::string ignored;
        detach(BusHandle, DeviceNo, claimed, ignored);
        platform::ShowMessageBox(console::ProgramName, console::LoadResourceString(console::SFail_Connect));
        return;
    }
    access->PreparePicker(Setting->DeviceVid,
        QPoint(x() + frameGeometry().width(), y() + Panel_Main->y() + Panel_AutoScan->y()));
    std::string failure;
    if (!detach(BusHandle, DeviceNo, claimed, failure)) {
        platform::ShowMessageBox(console::ProgramName, failure);
        return;
    }
    if (const std::optional<std::string> chosen = access->RunPicker(); chosen && !chosen->empty()) {
        Edit_Twain->setText(ToQString(*chosen));
        RBtn_Twain->setEnabled(true);
    }
}

void TAutoConnectFm::Btn_AutoGetClick()
{
    Btn_AutoGet->setCursor(Qt::BusyCursor);
    searchTwainSource(StdText(Edit_Twain), StdText(Edit_WIA));
    Btn_AutoGet->unsetCursor();
    chooseScanInterface();
}

// Returns true when the device was attached and given back, whether or not a source fitted; source
// changes only when one did. When the device cannot be given back, the result is false even though
// source may already have been set.
bool TAutoConnectFm::FindTwainSourceForDevice(int32_t busHandle, const std::string& deviceNo,
    std::string& source, const std::string& twainName, const std::string& wiaName, const std::string& owner)
{
    const auto failed = [](const std::string& why) {
        WriteDebugLog(">>> Setup scan driver failed ! [" + why + "]");
        return false;
    };
    TwainSourceAccess* access = InstalledTwainSourceAccess();
    if (access == nullptr || !access->MakeTwainReady())
        return failed(console::LoadResourceString(console::SNo_TWAIN_Driver));
    if (busHandle == -1)
        return failed("MFP Server not exist?");
    bool claimed = false;
    const Attach attached = attach(busHandle, deviceNo, owner, claimed);
    if (attached != Attach::Ready) {
        std::string ignored;
        detach(busHandle, deviceNo, claimed, ignored);
        return failed(console::LoadResourceString(console::SFail_Connect));
    }

    // At most 32 sources, as the data source manager's table holds; the later of two
    // fitting sources wins.
    constexpr int kMaxSources = 32;
    std::string exact;
    std::string twainPart;
    std::string wiaPart;
    platform::TW_IDENTITY identity;
    const uint16_t first = access->DsmIdentity(platform::MSG_GETFIRST, identity);
    uint16_t answer = first;
    // Walks the sources with GETFIRST and then GETNEXT, stopping at the first answer other than
    // TWRC_SUCCESS or after 32 entries.
    for (int filled = 0; answer == platform::TWRC_SUCCESS && filled < kMaxSources; ++filled) {
        const std::string& name = identity.ProductName;
        // Sources whose product name or family contains "WIA" are skipped.
        const bool viaWia = name.find("WIA") != std::string::npos
            || identity.ProductFamily.find("WIA") != std::string::npos;
        if (!viaWia) {
            // Example: with twainName "Scan" and sources "Scan" and "Scan Pro", exact becomes
            // "Scan" and twainPart "Scan Pro". The exact match wins below. Among several partial
            // matches, the later one is kept.
            if (!twainName.empty() && name == twainName)
                exact = name;
            if (!twainName.empty() && name.find(twainName) != std::string::npos)
                twainPart = name;
            if (!wiaName.empty() && name.find(wiaName) != std::string::npos)
                wiaPart = name;
        }
        answer = access->DsmIdentity(platform::MSG_GETNEXT, identity);
    }
    // When the first query failed, source stays as it came in.
    if (first == platform::TWRC_SUCCESS) {
        for (const std::string* found : { &exact, &twainPart, &wiaPart })
            if (!found->empty()) {
                source = *found;
                break;
            }
    }

    std::string failure;
    if (!detach(busHandle, deviceNo, claimed, failure))
        return failed(failure);
    return true;
}

// A queue named for both printer and fax is refused before anything changes. An empty queue forces
// its box off, and those boxes stay unticked even if the write fails.
void TAutoConnectFm::ApplyBtnClick()
{
    if (Setting == nullptr)
        return;
    const QString printer = Text(Edit_AutoPrintDriver);
    const QString fax = Text(Edit_AutoFaxDriver);
    if (!printer.isEmpty() && printer == fax) {
        platform::ShowMessageBox(console::ProgramName,
            "Auto-Connect Printer Driver and Auto-Connect Fax Driver can't be the same!");
        return;
    }
    if (printer.isEmpty())
        CheckBox_AutoPrintEnabled->setChecked(false);
    if (fax.isEmpty())
        CheckBox_AutoFaxEnabled->setChecked(false);

    // Written to a copy first: the opener's record changes only with what was stored.
    AutoConnectInfo setting = *Setting;
    setting.PrinterEnable = CheckBox_AutoPrintEnabled->isChecked() ? 1 : 0;
    setting.PrinterName = printer.toStdString();
    setting.PrinterPort = Label_PrinterPort->text().toStdString();
    setting.FaxEnable = CheckBox_AutoFaxEnabled->isChecked() ? 1 : 0;
    setting.FaxName = fax.toStdString();
    setting.FaxPort = Label_FaxPort->text().toStdString();
    // 1 for WIA, 2 for TWAIN and 0 for neither, as FormShow reads it.
    setting.ScanIndex = RBtn_WIA->isChecked() ? 1 : RBtn_Twain->isChecked() ? 2 : 0;
    setting.ScanNameWIA = StdText(Edit_WIA);
    setting.ScanNameTwain = StdText(Edit_Twain);
    setting.ScanToTwainEnable = CheckBox_AutoScanToTwain->isChecked() ? 1 : 0;
    // Every apply stores AutoAskUser as 1, whatever was read.
    setting.AutoAskUser = 1;
    // Reserve2 and Reserve3 keep what was read: they belong to no field of this dialog.
    if (!WriteDeviceReg(console::kSettingsKey, setting)) {
        platform::ShowMessageBox(console::ProgramName, kDeviceSettingsNotSaved);
        return;
    }
    *Setting = setting;
    accept();
}

} // namespace veltrane::autoconnect
