// The auto-connect lists: their order, the lookup by a device's four identity fields, the
// operations on one entry (a stop of an entry that never ran, an index outside the list),
// the printer status window's timer and its window, the Delete actions, the device
// records a refresh fills, and the edition, which binds nothing.

#include "printthread_fixture.h"

#include "autoconnect/Autoconnectinfo.h"
#include "console/Appglobals.h"
#include "platform/Toplevelwindows.h"
#include "tests/support/Autoconnectshown.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <mutex>

namespace veltrane::testing {
namespace {

    using autoconnect::AutoConnectBinding;
    using autoconnect::AutoConnectLists;
    using autoconnect::TPrintThread;

    AutoConnectBinding Entry(const std::string& ip, const std::string& maker, const std::string& product)
    {
        AutoConnectBinding binding;
        binding.ServerIP = ip;
        binding.ServerMAC = "02:00:00:00:01:" + ip.substr(ip.rfind('.') + 1);
        binding.DeviceVid = "1A2B";
        binding.DevicePid = "3C01";
        binding.DeviceSNo = "OL1";
        binding.DeviceManufacturer = maker;
        binding.DeviceProduct = product;
        binding.WindowsQueue = maker + " " + product;
        binding.Port = "USB001";
        return binding;
    }

    TEST(AutoConnectListOrder, AddressTextThenMakerThenProductWithoutCase)
    {
        AutoConnectLists lists;
        // Entries go in out of the expected order, so the list must sort on each add rather than
        // append; true puts them in the printer list.
        lists.AddEntry(Entry("10.0.0.2", "Ostrander", "Laser 5"), true);
        lists.AddEntry(Entry("10.0.0.10", "pellworth", "Jet 200"), true);
        lists.AddEntry(Entry("10.0.0.10", "Ostrander", "laser 9"), true);
        // "Ostrander" and "OSTRANDER" tie without case, so the product decides. "Laser 10" sorts
        // before "laser 9" because the comparison is by text, and '1' comes before '9'.
        lists.AddEntry(Entry("10.0.0.10", "OSTRANDER", "Laser 10"), true);
        std::vector<std::string> order;
        for (const auto& entry : lists.ACPrinterList)
            order.push_back(entry->ServerIP + " " + entry->DeviceManufacturer + " " + entry->DeviceProduct);
        // Text order: "10.0.0.10" before "10.0.0.2"; letters compared without case.
        EXPECT_EQ(order,
            (std::vector<std::string> { "10.0.0.10 OSTRANDER Laser 10", "10.0.0.10 Ostrander laser 9",
                "10.0.0.10 pellworth Jet 200", "10.0.0.2 Ostrander Laser 5" }));
        // Every add above passed true, so the fax list must stay untouched.
        EXPECT_TRUE(lists.ACFaxList.empty());
    }

    // The lookup needs the server and all three device fields; the queue comes with it.
    TEST(AutoConnectLookup, NeedsAllFourIdentityFields)
    {
        AutoConnectLists lists;
        // An entry for a server set by hand has an empty MAC. It is added with false, so it goes
        // to the fax list, and its queue differs from the maker-product default.
        AutoConnectBinding manual = Entry("192.168.7.9", "Ostrander", "Laser 5");
        manual.ServerMAC.clear();
        manual.WindowsQueue = "Remote Laser";
        lists.AddEntry(Entry("10.0.0.2", "Ostrander", "Laser 5"), true);
        lists.AddEntry(manual, false);
        struct Case {
            const char* name;
            std::string mac;
            std::string identity;
            std::string ip;
            bool isPrinter;
            int index;
            std::string queue;
        };
        // The identity joins vendor, product and serial with " - ". Each miss case changes one
        // part, or searches the other list, and must return -1.
        const std::vector<Case> cases {
            { "all four", "02:00:00:00:01:2", "1A2B - 3C01 - OL1", "10.0.0.2", true, 0, "Ostrander Laser 5" },
            { "other server", "02:00:00:00:01:3", "1A2B - 3C01 - OL1", "10.0.0.2", true, -1, "" },
            { "other vendor", "02:00:00:00:01:2", "1A2C - 3C01 - OL1", "10.0.0.2", true, -1, "" },
            { "other product", "02:00:00:00:01:2", "1A2B - 3C02 - OL1", "10.0.0.2", true, -1, "" },
            { "other serial", "02:00:00:00:01:2", "1A2B - 3C01 - OL2", "10.0.0.2", true, -1, "" },
            { "empty serial", "02:00:00:00:01:2", "1A2B - 3C01 - ", "10.0.0.2", true, -1, "" },
            { "other list", "02:00:00:00:01:2", "1A2B - 3C01 - OL1", "10.0.0.2", false, -1, "" },
            { "server by hand, by its address", "", "1A2B - 3C01 - OL1", "192.168.7.9", false, 0,
                "Remote Laser" },
            { "server by hand, other address", "", "1A2B - 3C01 - OL1", "192.168.7.8", false, -1, "" },
            { "server by hand, no address given", "", "1A2B - 3C01 - OL1", "", false, -1, "" },
        };
        for (const Case& c : cases) {
            // The queue is seeded with a value, so a miss proves the lookup clears it to empty
            // instead of leaving it unchanged.
            std::string queue = "left over";
            EXPECT_EQ(lists.FindAutoConnectEntry(c.mac, c.identity, queue, c.isPrinter, c.ip), c.index)
                << c.name;
            EXPECT_EQ(queue, c.queue) << c.name;
        }
    }

    TEST(AutoConnectThreads, StopOfAnEntryThatNeverRanOrOfNoEntryDoesNothing)
    {
        AutoConnectLists lists;
        lists.AddEntry(Entry("10.0.0.2", "Ostrander", "Laser 5"), true);
        // Index 0 exists but never started a thread: both stop variants report success and do
        // nothing.
        EXPECT_TRUE(lists.StopPrintThreads(false, 0));
        EXPECT_TRUE(lists.StopPrintThreads(true, 0));
        // Index 1 is past the one-entry printer list, and the fax list is empty, so these calls
        // and the removal at index 3 all return false.
        EXPECT_FALSE(lists.StopPrintThreads(false, 1));
        EXPECT_FALSE(lists.StopFaxThreads(false, 0));
        EXPECT_FALSE(lists.StartFaxThreads(false, -1));
        EXPECT_FALSE(lists.RemoveEntry(3, true));
        EXPECT_EQ(lists.ACPrinterList.size(), 1u);
        EXPECT_EQ(lists.ACPrinterList[0]->Thread, nullptr);
        // No thread object was ever constructed by any of the calls above.
        EXPECT_EQ(TPrintThread::Instances(), 0);
    }

    // Records the titles it is asked to close.
    class RecordedWindows : public platform::TopLevelWindowsApi {
    public:
        // Always reports success. The lock keeps concurrent calls from racing on titles.
        bool CloseWindowTitled(const std::string& title) override
        {
            std::lock_guard lock(mutex_);
            titles.push_back(title);
            return true;
        }
        std::mutex mutex_;
        std::vector<std::string> titles;
    };

    class AutoConnectWindowTest : public PrintThreadFixture {
    protected:
        void SetUp() override
        {
            PrintThreadFixture::SetUp();
            // Installed after the fixture is set up and removed after it tears down, so window
            // closes during either phase still reach the recorder, and the platform never keeps a
            // pointer to a member of a finished test.
            platform::InstallTopLevelWindows(&windows_);
        }
        void TearDown() override
        {
            PrintThreadFixture::TearDown();
            platform::InstallTopLevelWindows(nullptr);
        }
        // Looks the timer up by object name; tests dereference the result directly.
        QTimer* StatusTimer() { return Form().findChild<QTimer*>("Timer_DelPrintDialog"); }
        // The model with the status window, written as a user's driver might: other case,
        // blanks around.
        AutoConnectBinding StatusWindowBinding(uint8_t number, const std::string& queue)
        {
            AutoConnectBinding binding = Binding(number, queue);
            binding.DeviceManufacturer = " " + std::string(autoconnect::kStatusWindowMaker) + "  ";
            std::string product = autoconnect::kStatusWindowModel;
            for (char& c : product)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            binding.DeviceProduct = product + " ";
            return binding;
        }
        RecordedWindows windows_;
    };

    // Two entries of the model: the tick closes the later one's window, titled queue,
    // colon, two blanks, port; nothing once the window closes.
    TEST_F(AutoConnectWindowTest, StatusWindowTickClosesTheLaterEntrysWindow)
    {
        Setup({ Printer(1), Printer(2) }, { Queue(1), Queue(2) });
        Lists().AddEntry(StatusWindowBinding(1, "Studio A"), true);
        Lists().AddEntry(StatusWindowBinding(2, "Studio B"), true);
        // A third entry not of the model, which the tick must ignore.
        Lists().AddEntry(Binding(3, "Plain"), true);
        // Calls the tick handler directly instead of waiting on the timer.
        Lists().Timer_DelPrintDialogTimer(Form());
        EXPECT_EQ(windows_.titles, (std::vector<std::string> { "Studio B:  USB001" }));
    }

    // The timer runs while some entry of the model has a thread: starting or stopping
    // another entry's thread leaves it running.
    TEST_F(AutoConnectWindowTest, StatusWindowTimerFollowsTheEntriesThatNeedIt)
    {
        Setup({ Printer(1), Printer(2) }, { Queue(1), Queue(2) });
        clock_.Run();
        const int status = Lists().AddEntry(StatusWindowBinding(1, QueueOf(1)), true);
        ASSERT_TRUE(Lists().StartPrintThreads(false, status));
        EXPECT_TRUE(StatusTimer()->isActive());
        const int plain = Lists().AddEntry(Binding(2, QueueOf(2)), true);
        // Adding the plain entry can shift the status entry: if the plain entry sorts first it
        // takes 0 and the status entry moves to 1, otherwise the status entry stays at 0.
        const int statusNow = plain == 0 ? 1 : 0;
        ASSERT_TRUE(Lists().StartPrintThreads(false, plain));
        // Starting a thread for an entry not of the model must not stop the timer.
        EXPECT_TRUE(StatusTimer()->isActive());
        ASSERT_TRUE(Lists().StopPrintThreads(false, plain));
        EXPECT_TRUE(StatusTimer()->isActive());
        // Only stopping the last running entry of the model stops the timer.
        ASSERT_TRUE(Lists().StopPrintThreads(false, statusNow));
        EXPECT_FALSE(StatusTimer()->isActive());
    }

    // Delete looks the device's entry up when it runs: the index its node holds is the
    // last refresh's. The device's record is switched off where one is stored.
    TEST_F(AutoConnectWindowTest, DeleteRemovesTheSelectedDevicesEntryAndSwitchesItsRecordOff)
    {
        QTreeWidgetItem* server = Setup({ Printer(1), Printer(2) }, { Queue(1), Queue(2) });
        autoconnect::AutoConnectInfo stored;
        stored.ServerMAC = console::ServerOf(server)->MacText;
        const AutoConnectBinding second = Binding(2, QueueOf(2));
        stored.DeviceVid = second.DeviceVid;
        stored.DevicePid = second.DevicePid;
        stored.DeviceSNo = second.DeviceSNo;
        stored.PrinterEnable = 1;
        stored.PrinterName = QueueOf(2);
        // The stored record is keyed by server MAC, vendor, product and serial, and starts
        // enabled, so the later read can show Delete switched it off.
        ASSERT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, stored));

        Bind(second);
        Form().getDevList(server);
        // After the refresh, the second device node holds index 0 in the printer list.
        ASSERT_EQ(console::DeviceOf(server->child(1))->AutoConnectPrinterIndex, 0);
        EXPECT_EQ(console::DeviceOf(server->child(1))->AutoConnectPrinterName, QueueOf(2));
        // A binding made since sorts before it: the node's index is stale now.
        AutoConnectBinding before = Binding(1, QueueOf(1));
        // The new address makes this entry sort ahead, so the second device's entry moves to index
        // 1 while its node still says 0.
        before.ServerIP = "10.1.0.1";
        Lists().AddEntry(before, true);
        ASSERT_EQ(Lists().ACPrinterList[1]->WindowsQueue, QueueOf(2));

        clock_.Run();
        Select(Form(), server->child(1));
        ShowAutoConnectActions(Form());
        QAction* action = Form().findChild<QAction*>("Action_AConnectPrintDel");
        ASSERT_TRUE(action->isEnabled());
        // Removing index 0 here would delete the wrong entry; the surviving entry must be device
        // 1's.
        action->trigger();
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(Lists().ACPrinterList[0]->WindowsQueue, QueueOf(1));
        // The index Delete acted on is the one found at run time, not the node's stale 0.
        EXPECT_EQ(Lists().SelectedAutoConnectIndex, 1);
        ASSERT_TRUE(StoppedThreadsEnded());
        EXPECT_EQ(TPrintThread::Instances(), 0);
        // Only the four key fields are set, so the read fills the rest from the stored record.
        autoconnect::AutoConnectInfo after;
        after.ServerMAC = stored.ServerMAC;
        after.DeviceVid = stored.DeviceVid;
        after.DevicePid = stored.DevicePid;
        after.DeviceSNo = stored.DeviceSNo;
        ASSERT_TRUE(autoconnect::ReadDeviceReg(console::kSettingsKey, after));
        EXPECT_EQ(after.PrinterEnable, 0);
        // Delete clears the enable flag but keeps the queue name in the record.
        EXPECT_EQ(after.PrinterName, QueueOf(2));
    }

    TEST_F(AutoConnectWindowTest, DeleteWithoutAStoredRecordWritesNothing)
    {
        QTreeWidgetItem* server = Setup({ Printer(1) }, { Queue(1) });
        // With false the entry lands in the fax list, so the printer Delete action has nothing to
        // act on.
        Lists().AddEntry(Binding(1, QueueOf(1)), false);
        Form().getDevList(server);
        Select(Form(), server->child(0));
        ShowAutoConnectActions(Form());
        EXPECT_FALSE(Form().findChild<QAction*>("Action_AConnectPrintDel")->isEnabled());
        // The fax pop-up's Delete item reaches the action.
        QMenu* menu = Form().findChild<QMenu*>("PopupMenu_ForAutoConnectFax");
        ASSERT_NE(menu, nullptr);
        QAction* item = menu->findChild<QAction*>("MenuItem7");
        ASSERT_NE(item, nullptr);
        // Triggering the fax menu item removes the fax entry even though the printer action is
        // disabled.
        item->trigger();
        EXPECT_TRUE(Lists().ACFaxList.empty());
        platform::Registry registry(platform::KEY_READ);
        registry.setRootKey(platform::HKEY_CURRENT_USER);
        // No Auto-Connect key exists afterwards, so the delete stored no record.
        EXPECT_FALSE(registry.openKeyReadOnly(std::string(console::kSettingsKey) + "\\Auto-Connect"));
    }

    // The refresh fills the auto-connect fields of the nodes from the lists.
    TEST_F(AutoConnectWindowTest, RefreshFillsTheDevicesEntries)
    {
        QTreeWidgetItem* server = Setup({ Printer(1), Printer(2) }, { Queue(1) });
        // The fax and printer entries both belong to device 2; each list holds one entry, so both
        // indexes are 0.
        Lists().AddEntry(Binding(2, "Fax Queue", false), false);
        Lists().AddEntry(Binding(2, QueueOf(2)), true);
        Form().getDevList(server);
        const console::DeviceData* first = console::DeviceOf(server->child(0));
        const console::DeviceData* second = console::DeviceOf(server->child(1));
        // Device 1 has no entry in either list, so both its indexes are -1.
        EXPECT_EQ(first->AutoConnectPrinterIndex, -1);
        EXPECT_EQ(first->AutoConnectFaxIndex, -1);
        EXPECT_EQ(second->AutoConnectPrinterIndex, 0);
        EXPECT_EQ(second->AutoConnectPrinterName, QueueOf(2));
        EXPECT_EQ(second->AutoConnectFaxIndex, 0);
        EXPECT_EQ(second->AutoConnectFaxName, "Fax Queue");
    }

    // This edition binds nothing: the lists start empty and no thread runs.
    TEST_F(AutoConnectWindowTest, TheEditionStartsNoThread)
    {
        QTreeWidgetItem* server = Setup({ Printer(1) }, { Queue(1) });
        // Shows the form and completes a device search; even then, nothing gets bound.
        ShowAndFinishSearch(Form());
        EXPECT_TRUE(Lists().ACPrinterList.empty());
        EXPECT_TRUE(Lists().ACFaxList.empty());
        EXPECT_EQ(Lists().RunningThreads(), 0);
        EXPECT_EQ(TPrintThread::Instances(), 0);
        EXPECT_FALSE(StatusTimer()->isActive());
        EXPECT_EQ(console::DeviceOf(server->child(0))->AutoConnectPrinterIndex, -1);
        // No printer was opened through the spooler during the whole run.
        EXPECT_TRUE(SpoolRequests("OpenPrinter").empty());
    }

} // namespace
} // namespace veltrane::testing
