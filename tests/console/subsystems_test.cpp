// An upper subsystem attached to the main window through its registration interface: the
// events it hears and their order (closing before the tree is cleared), the components it
// takes over with their enable tests, the device fields it fills, the forms it brings, and
// what it may ask of the window from another thread.

#include "console/Forms.h"
#include "console/Mainwindowlink.h"
#include "device_fixture.h"
#include "link/Findtarvelthread.h"

#include <QAbstractButton>
#include <QAction>
#include <QTimer>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {
namespace {

    using console::DeviceCopy;
    using console::MainWindowLink;
    using console::ServerIdentity;
    using console::WindowClaim;
    using console::WindowSelection;

    // Writes down every event as a line, and what the window still held when it closed.
    class RecordingSubsystem : public console::WindowSubsystem {
    public:
        // One line per hook call, in the order the window makes the calls; the first test drops
        // everything logged before the merge so that it compares only the merge, the selections
        // and the close.
        std::vector<std::string> events;
        // Handed to the window through Claims(); each test that claims something fills this before
        // it builds the window.
        std::vector<WindowClaim> claims;
        // Left empty unless a test sets it; while it is empty, FillDeviceRecord leaves every
        // device as the window built it.
        std::function<void(const ServerIdentity&, console::DeviceData&)> fill;
        std::string formName;
        // Whether another thread could take ServerListMutex while a drop was told.
        bool listFreeAtDrop = false;

        // Returns a copy, so the window cannot change what a test set.
        std::vector<WindowClaim> Claims() override { return claims; }

        // Answers only the one name a test chose and returns null for every other name.
        std::unique_ptr<QWidget> MakeForm(const std::string& name) override
        {
            if (name != formName)
                return nullptr;
            auto form = std::make_unique<QWidget>();
            // Marks the widget so that a test can tell it apart from the form the window would
            // otherwise have made.
            form->setProperty("broughtBy", "recorder");
            return form;
        }

        void FillDeviceRecord(const ServerIdentity& server, console::DeviceData& device) override
        {
            if (fill)
                fill(server, device);
        }

        // Device is checked before Server, so a selection that holds a device is logged as, for
        // example, "selection device SC-2 on LB1".
        void SelectionApplied(MainWindowLink&, const WindowSelection& selection) override
        {
            if (selection.Device)
                events.push_back("selection device " + selection.Device->Device.Product + " on "
                    + selection.Device->Server.Name);
            else if (selection.Server)
                events.push_back("selection server " + selection.Server->Name);
            else
                events.push_back("selection none");
        }

        void DeviceNodesMerged(
            MainWindowLink&, const ServerIdentity& server, const std::vector<console::DeviceData>& devices) override
        {
            // Products are appended in the order the window passes them, so two devices give
            // "merged LB1: PX-1 SC-2".
            std::string line = "merged " + server.Name + ":";
            for (const console::DeviceData& device : devices)
                line += " " + device.Product;
            events.push_back(line);
        }

        void ServerNodeDropped(MainWindowLink&, const ServerIdentity& server) override
        {
            events.push_back("dropped " + server.Name);
            // The lock is tried on a separate thread and waited for with get(), so the result
            // tells whether a thread other than the caller could take ServerListMutex during this
            // call; false means someone held it.
            listFreeAtDrop = std::async(std::launch::async, [] {
                std::unique_lock lock(link::ServerListMutex, std::try_to_lock);
                return lock.owns_lock();
            }).get();
        }

        void WindowClosing(MainWindowLink& window) override
        {
            // Both counts are read while closing, and a non-null FindTarvelThread is taken to mean
            // the link layer is still running, which gives "before".
            events.push_back("closing with " + std::to_string(window.ServerNodes().size()) + " servers and "
                + std::to_string(window.DeviceRecords().size()) + " devices, "
                + (link::FindTarvelThread.load() != nullptr ? "before" : "after") + " the link layer's shutdown");
        }
    };

    class SubsystemsTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            // Installed after the base setup and before any test builds a window, so every window
            // hook reaches the recorder.
            console::InstallSubsystem(recorder_);
        }

        void TearDown() override
        {
            DeviceFixture::TearDown();
            // Removed only after the base teardown, so anything that teardown sets off still
            // reaches the recorder, which lives until the fixture is destroyed.
            console::RemoveSubsystem(recorder_);
        }

        static void Apply(console::TMainFm& form, QTreeWidgetItem* node)
        {
            // Selecting a node and then running the click action is what produces one selection
            // line per Apply in the first test.
            Select(form, node);
            form.Action_UDSClickExecute();
        }

        RecordingSubsystem recorder_;
    };

    TEST_F(SubsystemsTest, EventsComeInOrderAndClosingBeforeTheTreeIsCleared)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1"), Device(2, "SCANNER", "SC-2") });
        console::TMainFm& form = Form();
        Apply(form, server);
        Apply(form, server->child(1));
        // If the merge line is missing, std::find returns end and the whole log is erased, so the
        // comparison below fails instead of passing on stale events.
        recorder_.events.erase(recorder_.events.begin(),
            std::find(recorder_.events.begin(), recorder_.events.end(), "merged LB1: PX-1 SC-2"));
        form.close();
        EXPECT_EQ(recorder_.events,
            (std::vector<std::string> { "merged LB1: PX-1 SC-2", "selection server LB1", "selection device SC-2 on LB1",
                "closing with 1 servers and 2 devices, before the link layer's shutdown" }));
        // The tree is empty only after closing, while the closing line still counted 1 server and
        // 2 devices, which proves the hook ran first.
        EXPECT_EQ(form.UDSTreeView->topLevelItemCount(), 0);
    }

    TEST_F(SubsystemsTest, ADroppedServerIsToldOnceTheListIsFree)
    {
        console::TMainFm& form = CreateQuietForm();
        Merge(form, { Found("LB1", kServerIp, 1), Found("LB2", "10.1.0.21", 2) });
        recorder_.events.clear();
        // The second list leaves out LB1, so LB1 is the one node dropped; the log was cleared so
        // that only this drop is compared.
        Merge(form, { Found("LB2", "10.1.0.21", 2) });
        EXPECT_EQ(recorder_.events, (std::vector<std::string> { "dropped LB1" }));
        EXPECT_TRUE(recorder_.listFreeAtDrop);
    }

    TEST_F(SubsystemsTest, AClaimedActionRunsItsWorkAndFollowsItsEnableTest)
    {
        int runs = 0;
        // Three claims: an action with work and an enable test, a button with neither, and a name
        // that matches nothing.
        recorder_.claims = {
            { "Action_AConnectScan", [&](MainWindowLink&) { ++runs; },
                [](const WindowSelection& selection) { return selection.Device.has_value(); } },
            // Its button is only handed over: a click runs the action's work, once.
            { "SBtn_AConnectScan", {}, {} },
            // Nothing of that name: the claim is left out, the others stand.
            { "Action_NoSuchThing", [&](MainWindowLink&) { runs += 100; }, {} },
        };
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "SCANNER", "SC-1") });
        console::TMainFm& form = Form();
        MainWindowLink& window = form;
        auto* action = form.findChild<QAction*>("Action_AConnectScan");
        auto* item = form.findChild<QAction*>("MItem_AConnectScan");
        ASSERT_NE(action, nullptr);
        // The edition hides it (and a hidden action is never enabled); shown as a test
        // setting of the scanner shows it.
        action->setVisible(true);
        // A name with no component and an unclaimed action both give null, so only claimed and
        // existing components are handed out.
        EXPECT_EQ(window.ClaimedComponent("Action_AConnectScan"), action);
        EXPECT_EQ(window.ClaimedComponent("Action_NoSuchThing"), nullptr);
        EXPECT_EQ(window.ClaimedComponent("Action_Connect"), nullptr);

        // The enable test needs a device: selecting the server leaves the action disabled, and
        // selecting the scanner enables it.
        Apply(form, server);
        EXPECT_FALSE(action->isEnabled());
        Apply(form, server->child(0));
        EXPECT_TRUE(action->isEnabled());
        // The pop-up's item follows its action, and triggers it.
        EXPECT_TRUE(item->isVisible());
        item->trigger();
        EXPECT_EQ(runs, 1);
        auto* button = qobject_cast<QAbstractButton*>(window.ClaimedComponent("SBtn_AConnectScan"));
        ASSERT_NE(button, nullptr);
        // The count becomes 2 and not 102, so the button runs the action's work once and the
        // unmatched claim never ran.
        button->click();
        EXPECT_EQ(runs, 2);
    }

    TEST_F(SubsystemsTest, AClaimedTimerRunsItsWorkAndStopsWhenTheWindowCloses)
    {
        int ticks = 0;
        recorder_.claims = { { "Timer_AskUser", [&](MainWindowLink&) { ++ticks; }, {} } };
        console::TMainFm& form = CreateQuietForm();
        auto* timer = qobject_cast<QTimer*>(static_cast<MainWindowLink&>(form).ClaimedComponent("Timer_AskUser"));
        ASSERT_NE(timer, nullptr);
        EXPECT_FALSE(timer->isActive());
        // A 1 ms interval lets the first tick arrive quickly; before this the claimed timer was
        // not running.
        timer->setInterval(1);
        timer->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 10000));
        // Closing must stop the claimed timer, or it would go on calling the work after the window
        // is gone.
        form.close();
        EXPECT_FALSE(timer->isActive());
    }

    TEST_F(SubsystemsTest, ConfigureRunsTheInstalledWorkOnlyWhereTheWindowAllowsIt)
    {
        std::vector<std::string> configured;
        recorder_.claims
            = { { "Action_Configure", [&](MainWindowLink& window) { configured.push_back(window.SelectedServerIdentity()->Name); },
                  {} } };
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1") });
        console::TMainFm& form = Form();
        Apply(form, server->child(0));
        // The work is called once with the device selected and once with the server selected; only
        // one entry is expected, so the window let just one of the two calls through.
        form.Action_ConfigureExecute();
        Apply(form, server);
        form.Action_Configure->trigger();
        EXPECT_EQ(configured, std::vector<std::string> { "LB1" });
    }

    TEST_F(SubsystemsTest, TheDeviceFieldsItFillsReachTheNodesAndTheirHints)
    {
        recorder_.fill = [](const ServerIdentity& server, console::DeviceData& device) {
            // Only PX-1 on LB1 gets a printer, so PX-2 keeps the default index of -1.
            if (server.Name == "LB1" && device.Product == "PX-1") {
                device.AutoConnectPrinterIndex = 3;
                device.AutoConnectPrinterName = "Office queue";
            }
        };
        ConnectedServer({ Device(1, "PRINTER", "PX-1"), Device(2, "PRINTER", "PX-2") });
        const std::vector<DeviceCopy> devices = static_cast<MainWindowLink&>(Form()).DeviceRecords();
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].Device.AutoConnectPrinterIndex, 3);
        EXPECT_EQ(devices[0].Device.AutoConnectPrinterName, "Office queue");
        EXPECT_EQ(devices[1].Device.AutoConnectPrinterIndex, -1);
        // The server copy inside a device record carries the same bus handle as the server's tree
        // node.
        EXPECT_EQ(devices[0].Server.BusHandle, console::ServerOf(NodeNamed(Form(), "LB1"))->BusHandle);
    }

    TEST_F(SubsystemsTest, ADeviceIsSelectedAgainByServerBusAndIdentity)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1"), Device(2, "SCANNER", "SC-2") });
        console::TMainFm& form = Form();
        MainWindowLink& window = form;
        Select(form, server->child(1));
        const DeviceCopy scanner = *window.SelectedDevice();
        Select(form, server);

        // Each copy differs from the scanner in one field, the bus handle (+1) or the serial;
        // either change must make reselection fail and leave the server selected.
        DeviceCopy otherBus = scanner;
        otherBus.Server.BusHandle += 1;
        DeviceCopy otherSerial = scanner;
        otherSerial.Device.Serial = "SN9";
        EXPECT_FALSE(window.ReselectDevice(otherBus));
        EXPECT_FALSE(window.ReselectDevice(otherSerial));
        EXPECT_EQ(form.SelectedNode(), server);
        EXPECT_TRUE(window.ReselectDevice(scanner));
        EXPECT_EQ(form.SelectedNode(), server->child(1));
    }

    // A print thread asks for the bus and the device list from its own thread: both run on
    // the GUI thread, which alone touches the tree.
    TEST_F(SubsystemsTest, BusAndDeviceListAreReadOnTheGuiThreadForAWorker)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([&](simbus::BusScenario& s) {
            s.hostName = form.ComputerName;
            s.buses = { Bus(kServerIp, { Device(1, "PRINTER", "PX-1") }) };
        });
        Merge(form, { Found("LB1", kServerIp, 1) });
        MainWindowLink& window = form;
        const ServerIdentity server = window.ServerNodes().at(0);
        std::atomic<int> connected { -1 };
        std::atomic<bool> done { false };
        // The worker only calls the window; qWaitFor below keeps the GUI thread running events, so
        // the calls passed to it can run there while the worker waits.
        std::thread worker([&] {
            connected = window.ConnectServerBus(server);
            window.ReadDeviceList(server);
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 30000);
        // The join comes before the assert, because a failed ASSERT returns at once, and a
        // std::thread that is still joinable when destroyed calls std::terminate.
        worker.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(connected.load(), 1);
        EXPECT_EQ(NodeNamed(form, "LB1")->childCount(), 1);
        // The last event is the merge caused by the worker's ReadDeviceList.
        EXPECT_EQ(recorder_.events.back(), "merged LB1: PX-1");
    }

    TEST_F(SubsystemsTest, AFormItBringsTakesThePlaceholdersPlace)
    {
        recorder_.formName = "NetScanFm";
        console::FormSet forms;
        // CreateAll asks the installed subsystems for forms; the recorder supplies only NetScanFm,
        // so DataSrcDlg stays a TFormShell.
        forms.CreateAll();
        ASSERT_NE(console::NetScanFm, nullptr);
        EXPECT_EQ(console::NetScanFm->property("broughtBy").toString(), "recorder");
        EXPECT_EQ(console::NetScanFm->objectName(), "NetScanFm");
        EXPECT_NE(qobject_cast<console::TFormShell*>(console::DataSrcDlg), nullptr);
        // The main window is closed before the forms are destroyed, and DestroyAll sets the global
        // NetScanFm pointer back to null.
        console::MainFm->close();
        forms.DestroyAll();
        EXPECT_EQ(console::NetScanFm, nullptr);
    }

} // namespace
} // namespace veltrane::testing
