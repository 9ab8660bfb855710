// Auto-connect attached to the main window through its registration interface: the
// components it takes over stay hidden in the edition and show with the test setting,
// Set Printer opens its dialog for the selected server, and the scanner-import items store
// the selected device's record (and say so when they cannot).

#include "autoconnect/Addprinterdialog.h"
#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Autoconnectsubsystem.h"
#include "autoconnect/Printersetup.h"
#include "console/Forms.h"
#include "console/device_fixture.h"
#include "console/when_shown.h"
#include "link/Debugprint.h"
#include "tests/support/Autoconnectshown.h"
#include "tests/support/Debugmodeon.h"
#include "tools/simspool/SimulatedSpooler.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QDialog>
#include <QPushButton>

#include <fstream>

namespace veltrane::testing {
namespace {

    using autoconnect::AutoConnectInfo;

    const char* const kClaimed[] = { "Action_SetPrinter", "MItem_AddPrinter", "MItem_SetImportImageFromWIA",
        "MItem_SetImportImageFromTWAIN", "MItem_DelImportImageFromNetworkScanner" };
    const char* const kImportItems[] = { "MItem_SetImportImageFromWIA", "MItem_SetImportImageFromTWAIN",
        "MItem_DelImportImageFromNetworkScanner" };

    class AutoConnectSubsystemTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            // Installed before the forms are made from the subsystem; TearDown removes it only
            // after both forms are gone.
            autoconnect::InstallAutoConnect();
            setupForm_ = subsystem().MakeForm("PrinterSetupForm");
            addPrinterForm_ = subsystem().MakeForm("AddPrinterForm");
            // Code that reaches these forms through the console globals gets the fixture's
            // instances, so TearDown must null the globals before the owning pointers free the
            // forms.
            console::PrinterSetupForm = setupForm_.get();
            console::AddPrinterForm = addPrinterForm_.get();
        }

        void TearDown() override
        {
            // Steps run in the reverse of SetUp: globals cleared, then forms freed, then
            // auto-connect removed, so no global points at a freed form.
            DeviceFixture::TearDown();
            console::AddPrinterForm = nullptr;
            console::PrinterSetupForm = nullptr;
            addPrinterForm_.reset();
            setupForm_.reset();
            autoconnect::RemoveAutoConnect();
        }

        static autoconnect::AutoConnectSubsystem& subsystem()
        {
            return console::TheSubsystem<autoconnect::AutoConnectSubsystem>();
        }

        // Null when the component is missing or is not a QAction; the first test asserts against
        // that before using it.
        QAction* Claimed(const char* name) { return qobject_cast<QAction*>(Form().ClaimedComponent(name)); }

        autoconnect::TAddPrinterForm* AddPrinter()
        {
            // Null when the made form is not a TAddPrinterForm, which the first test asserts
            // against.
            return qobject_cast<autoconnect::TAddPrinterForm*>(addPrinterForm_.get());
        }

    private:
        // These own the forms that the console globals only point at.
        std::unique_ptr<QWidget> setupForm_;
        std::unique_ptr<QWidget> addPrinterForm_;
    };

    TEST_F(AutoConnectSubsystemTest, TheEditionHidesWhatAutoConnectTakesOverAndTheTestSettingShowsIt)
    {
        ConnectedServer({ Device(1, "MFP", "PX-1") });
        ASSERT_NE(AddPrinter(), nullptr);
        ASSERT_NE(qobject_cast<autoconnect::TPrinterSetupForm*>(console::PrinterSetupForm), nullptr);
        // ConnectedServer already showed the device actions, not these.
        for (const char* name : kClaimed) {
            // Each of the five claimed components must exist as an action before its visibility
            // can be checked.
            ASSERT_NE(Claimed(name), nullptr) << name;
            EXPECT_FALSE(Claimed(name)->isVisible()) << name;
        }
        // The test setting from the support code; after it every claimed component is visible.
        ShowAutoConnectActions(Form());
        for (const char* name : kClaimed)
            EXPECT_TRUE(Claimed(name)->isVisible()) << name;
    }

    TEST_F(AutoConnectSubsystemTest, SetPrinterOpensItsDialogForTheSelectedServer)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "MFP", "PX-1") });
        // A daemon before 1.24: the dialog's reads go over UDP, where no board answers here.
        console::ServerOf(server)->ConfigdVersion = "1.23";
        ShowAutoConnectActions(Form());
        // The click handler sets which claimed items are enabled from the selection: the server
        // node enables Set Printer and leaves the three import items off.
        Select(Form(), server);
        Form().Action_UDSClickExecute();
        EXPECT_TRUE(Claimed("Action_SetPrinter")->isEnabled());
        for (const char* name : kImportItems)
            EXPECT_FALSE(Claimed(name)->isEnabled()) << name;

        // Both triggers must open the same add-printer dialog for the selected server; shown and
        // title are reset for each trigger.
        for (const char* trigger : { "Action_SetPrinter", "MItem_AddPrinter" }) {
            int shown = 0;
            QString title;
            // The callback runs once the dialog shows and closes it with its Close button, so
            // trigger() can return and shown counts exactly one showing.
            WhenShown(AddPrinter(), [&] {
                ++shown;
                title = AddPrinter()->windowTitle();
                AddPrinter()->CloseBtn->click();
            });
            Claimed(trigger)->trigger();
            EXPECT_EQ(shown, 1) << trigger;
            // The title is built from the selected server's host name, LB1, the same value
            // HostName holds.
            EXPECT_EQ(title, "Pendrake - LB1") << trigger;
            EXPECT_EQ(AddPrinter()->HostName, "LB1");
            EXPECT_EQ(AddPrinter()->ServerIpText(), kServerIp);
            // The dialog learns two USB ports for this server.
            EXPECT_EQ(AddPrinter()->UsbPortCount, 2);
        }
    }

    TEST_F(AutoConnectSubsystemTest, ImportItemsStoreTheSelectedDevicesRecordAndSayWhenTheyCannot)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "MFP", "PX-1") });
        ShowAutoConnectActions(Form());
        // Selecting the device node reverses the server case: Set Printer goes off and every
        // import item comes on.
        Select(Form(), server->child(0));
        Form().Action_UDSClickExecute();
        EXPECT_FALSE(Claimed("Action_SetPrinter")->isEnabled());
        for (const char* name : kImportItems)
            EXPECT_TRUE(Claimed(name)->isEnabled()) << name;

        // Only the key fields are set, matching device 1 behind the server; each read starts from
        // a copy of them and ReadDeviceReg fills in the stored values.
        AutoConnectInfo record;
        record.ServerMAC = "02:00:00:00:01:01";
        record.DeviceVid = "04B8";
        record.DevicePid = "085C";
        record.DeviceSNo = "SN1";
        Claimed("MItem_SetImportImageFromTWAIN")->trigger();
        AutoConnectInfo read = record;
        ASSERT_TRUE(autoconnect::ReadDeviceReg(console::kSettingsKey, read));
        EXPECT_EQ(read.ScanToTwainEnable, 1);
        EXPECT_EQ(read.ScanIndex, 0) << "no TWAIN source stored yet";
        // Deleting the network-scanner import switches the TWAIN flag back to 0, and neither store
        // so far has shown a message.
        Claimed("MItem_DelImportImageFromNetworkScanner")->trigger();
        ASSERT_TRUE(autoconnect::ReadDeviceReg(console::kSettingsKey, read));
        EXPECT_EQ(read.ScanToTwainEnable, 0);
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());

        // The registry write is made to stop before its rename, so the WIA store fails; the fault
        // is cleared straight after the trigger so the read below works.
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::StopBeforeRename);
        Claimed("MItem_SetImportImageFromWIA")->trigger();
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::None);
        ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(platform::ShownMessageBoxes()[0].request.text, autoconnect::kDeviceSettingsNotSaved);
        // The failed store leaves the earlier record as it was, with TWAIN still 0.
        ASSERT_TRUE(autoconnect::ReadDeviceReg(console::kSettingsKey, read));
        EXPECT_EQ(read.ScanToTwainEnable, 0);
    }

    // The device's printer queue in the machine's device tree.
    const char* const kPrinterTree = R"(
[SYSTEM\CurrentControlSet\Enum\USB\Vid_04B8&Pid_085C\SN1]
"CompatibleIDs"=multi:"USB\\Class_07&SubClass_01&Prot_02","USB\\Class_07"
"ParentIdPrefix"="7&px1&0"
[SYSTEM\CurrentControlSet\Enum\USBPRINT\QuillPX1\7&px1&0&USB001]
"Driver"="{4d36e979-e325-11ce-bfc1-08002be10318}\\0001"
[SYSTEM\CurrentControlSet\Control\Print\Printers\Quill PX-1]
"Port"="USB001"
"Printer Driver"="Quill PX-1"
[SYSTEM\CurrentControlSet\Control\Print\Printers\Quill PX-1\PnPData]
"DeviceInstanceId"="USBPRINT\\QuillPX1\\7&px1&0&USB001"
)";

    TEST_F(AutoConnectSubsystemTest, DeviceDriverInfoLogsTheSelectedDevicesInterfacesInDebugMode)
    {
        const DebugModeOn debugMode;
        // The device tree is written into the fixture's folder as the machine's registry file,
        // where the driver lookup reads it.
        std::ofstream(Folder() + "/system.reg") << kPrinterTree;
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1") });
        std::vector<std::string> logged;
        // rfind at position 0 is a prefix test, so only lines that start with the device key are
        // kept; the earlier hook is put back after the click.
        const link::DebugLogHook previous = link::SetDebugLogHook([&](const std::string& text) {
            if (text.rfind("Vid_", 0) == 0)
                logged.push_back(text);
        });
        Select(Form(), server->child(0));
        Form().findChild<QPushButton*>("Btn_DeviceDriverInfo")->click();
        link::SetDebugLogHook(previous);
        // Exactly one line, naming the queue found under the device's printer entry in
        // kPrinterTree.
        EXPECT_EQ(logged, (std::vector<std::string> { "Vid_04B8&Pid_085C&SNo_SN1 : Has Printer : Printer Name : Quill PX-1" }));
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
    }

    TEST_F(AutoConnectSubsystemTest, TestSaysSoForADeviceIdentificationDoesNotFindAndLogsTheEntriesAroundTheDialog)
    {
        const DebugModeOn debugMode;
        std::ofstream(Folder() + "/system.reg") << kPrinterTree;
        SimDevice unknown = Device(2, "PRINTER", "PX-2");
        // Pid 0999 matches no Vid_04B8&Pid_ entry in kPrinterTree, so identification cannot find
        // device 2.
        unknown.pid = 0x0999;
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1"), unknown });
        std::unique_ptr<QWidget> settings = subsystem().MakeForm("AutoConnectFm");
        console::AutoConnectFm = settings.get();
        // A no-op sleep, so the waits the dialog makes cost no time here.
        autoconnect::TAutoConnectFm::SleepForTests = [](int) {};
        std::vector<std::string> logged;
        const link::DebugLogHook previous = link::SetDebugLogHook([&](const std::string& text) {
            if (text.find("CFIndex") != std::string::npos || text.find("CPIndex") != std::string::npos)
                logged.push_back(text);
        });
        // Device 2 is in no device tree: both messages, no dialog, no log lines.
        Select(Form(), server->child(1));
        // Messages shown while connecting are cleared so that only the Test button's messages are
        // compared.
        platform::ClearShownMessageBoxes();
        Form().findChild<QPushButton*>("Btn_Test")->click();
        std::vector<std::string> texts;
        for (const auto& box : platform::ShownMessageBoxes())
            texts.push_back(box.request.text);
        EXPECT_EQ(texts,
            (std::vector<std::string> { "Vid_04B8 Pid_0999 : Can not find device in Registry EnumUSB",
                "Please install the device driver then set Auto-Connect again!!" }));
        EXPECT_TRUE(logged.empty());

        // Device 1 is a printer: the dialog, cancelled, changes nothing; the entries are
        // logged before and after.
        Select(Form(), server->child(0));
        // The dialog is rejected as soon as it shows, so the click returns with nothing applied.
        WhenShown(settings.get(), [&] { qobject_cast<QDialog*>(settings.get())->reject(); });
        Form().findChild<QPushButton*>("Btn_Test")->click();
        // Hook, sleep and global are put back before the checks so later tests do not inherit
        // them.
        link::SetDebugLogHook(previous);
        autoconnect::TAutoConnectFm::SleepForTests = nullptr;
        console::AutoConnectFm = nullptr;
        // Both indexes stay -1 before and after the cancelled dialog, showing that no binding was
        // made.
        EXPECT_EQ(logged,
            (std::vector<std::string> { ">>> ACPIndex : Index : -1 - Driver : ", ">>> ACFIndex : Index : -1 - Driver : ",
                "<<< ACPIndex : Index : -1 - Driver : ", "<<< ACFIndex : Index : -1 - Driver : " }));
    }

    // OK in the dialog with the printer enabled binds the device's printer (one entry, its
    // thread started); OK with it disabled removes the entry again.
    TEST_F(AutoConnectSubsystemTest, TestBindsThePrinterTheDialogEnablesAndRemovesItWhenDisabled)
    {
        const DebugModeOn debugMode;
        // A simulated spooler stands behind the binding so that the print thread has queues to
        // open.
        simspool::SimulatedSpooler spooler;
        platform::InstallSpooler(&spooler);
        std::ofstream(Folder() + "/system.reg") << kPrinterTree;
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1") });
        std::unique_ptr<QWidget> settings = subsystem().MakeForm("AutoConnectFm");
        console::AutoConnectFm = settings.get();
        auto* dialog = qobject_cast<autoconnect::TAutoConnectFm*>(settings.get());
        ASSERT_NE(dialog, nullptr);
        autoconnect::TAutoConnectFm::SleepForTests = [](int) {};
        std::vector<std::string> after;
        const link::DebugLogHook previous = link::SetDebugLogHook([&](const std::string& text) {
            if (text.rfind("<<< ACPIndex", 0) == 0)
                after.push_back(text);
        });
        std::string shownDriver;
        // Each call arms the dialog's answer, then selects device 1 and clicks Test, so the
        // callback runs inside that click.
        const auto answer = [&](bool enable) {
            WhenShown(settings.get(), [&, enable] {
                // The driver the dialog shows is kept, because the log line after OK must name it.
                shownDriver = dialog->Edit_AutoPrintDriver->text().toStdString();
                dialog->CheckBox_AutoPrintEnabled->setChecked(enable);
                dialog->ApplyBtn->click();
            });
            Select(Form(), server->child(0));
            Form().findChild<QPushButton*>("Btn_Test")->click();
        };
        answer(true);
        // Asserted so the expected log line below cannot match with an empty driver.
        ASSERT_FALSE(shownDriver.empty());
        answer(false);
        link::SetDebugLogHook(previous);
        autoconnect::TAutoConnectFm::SleepForTests = nullptr;
        console::AutoConnectFm = nullptr;
        // OK with printing on gives index 0 with the shown driver; OK with it off brings the index
        // back to -1.
        EXPECT_EQ(after,
            (std::vector<std::string> { "<<< ACPIndex : Index : 0 - Driver : " + shownDriver,
                "<<< ACPIndex : Index : -1 - Driver : " }));
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
        platform::InstallSpooler(nullptr);
    }

} // namespace
} // namespace veltrane::testing
