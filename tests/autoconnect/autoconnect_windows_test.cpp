// The auto-connect windows: the printer choice (its rows worked out without widgets, then
// the form through the Set actions: add, rebind, remove, pick-only), the list window, and
// the question that Timer_AskUser shows, only for a queue that the printer choice would
// take; the check of a queue just bound, away from the window, against a scheduler that
// never answers (tests/support/FakeCupsScheduler.h). The device's own queues come from a
// device tree written into the machine's registry file, as identification finds them.

#include "printthread_fixture.h"

#include "devicetrees.h"
#include "printers_listed.h"

#include "autoconnect/Autoconnectactions.h"
#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoform.h"
#include "autoconnect/Autoprintapplydialog.h"
#include "autoconnect/Printerautoshare.h"
#include "autoconnect/Printerlistreader.h"
#include "autoconnect/Queueguard.h"
#include "console/Formparts.h"
#include "console/Forms.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/when_shown.h"
#include "platform/CupsSpooler.h"
#include "platform/Registry.h"
#include "tests/support/AtScopeEnd.h"
#include "tests/support/Autoconnectshown.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/Labfiles.h"
#include "tests/support/Shownmessages.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace veltrane::testing {
namespace {

    using autoconnect::AutoConnectBinding;
    using autoconnect::AutoConnectInfo;
    using autoconnect::ChoiceRow;
    using autoconnect::ROW_CHOOSABLE;
    using autoconnect::ROW_REFUSED;
    using autoconnect::TPrintThread;

    // --- The rows of the printer choice ---

    std::unique_ptr<autoconnect::AutoConnectPrinter> EntryOn(
        const std::string& queue, const std::string& serial)
    {
        auto entry = std::make_unique<autoconnect::AutoConnectPrinter>();
        entry->ServerMAC = "02:00:00:00:01:01";
        entry->DeviceVid = "1A2B";
        entry->DevicePid = "3C01";
        entry->DeviceSNo = serial;
        entry->WindowsQueue = queue;
        return entry;
    }

    std::vector<std::string> Names(const std::vector<ChoiceRow>& rows)
    {
        std::vector<std::string> names;
        for (const ChoiceRow& row : rows)
            names.push_back(row.Name + "|" + row.Mark + "|" + std::to_string(row.State));
        return names;
    }

    TEST(PrinterChoiceRows, MarksRefusedRowsLastAndPutsTheDevicesOwnDriverFirst)
    {
        autoconnect::AutoConnectList printers;
        printers.push_back(EntryOn("Mine", "OL1")); // the device's own entry
        printers.push_back(EntryOn("Bound", "OL7"));
        autoconnect::AutoConnectList faxes;
        faxes.push_back(EntryOn("FaxQ", "OL7"));
        faxes.push_back(EntryOn("MyFax", "OL1"));
        const std::vector<std::vector<std::string>> vendors = {
            { "Vid=1A2B", "Driver=Ostrander" },
            { "Vid=0C0D", "Driver=Corvel" },
        };
        autoconnect::ChoiceRequest request;
        request.Printers = {
            { "Plain", "USB001", "0" },
            { "Raw", "10.1.0.20_USB1_RAW", "3" },
            { "Bound", "USB002", "0" },
            { "FaxQ", "USB003", "0" },
            { "Corvel C9", "USB004", "0" },
            { "Mine", "USB005", "0" },
            { "Local Own", "C:\\x.prn", "1" },
            { "Serial", "COM1:", "7" },
            { "MyFax", "USB006", "0" },
        };
        request.ServerMac = "02:00:00:00:01:01";
        request.Vid = "1A2B";
        request.Pid = "3C01";
        request.Serial = "OL1";
        request.RecommendedQueue = "Local Own";
        request.PrinterList = &printers;
        request.FaxList = &faxes;
        request.VendorLists = &vendors;

        autoconnect::PrinterChoice choice = autoconnect::BuildPrinterChoice(request);
        EXPECT_EQ(choice.OwnIndex, 0);
        EXPECT_EQ(choice.VendorIndex, 0);
        // The recommended row first even on a local port, keeping its type; refused rows
        // last in their order; the device's own printer entry is no refusal, its fax entry
        // is (one queue serves one binding).
        EXPECT_EQ(Names(choice.Rows),
            (std::vector<std::string> { "Local Own|1|0", "Plain|0|0", "Mine|0|0", "Raw|3|2", "Bound|90|2",
                "FaxQ|92|2", "Corvel C9|91|2", "Serial|7|2", "MyFax|92|2" }));

        // Picking only for the settings dialog: the device's fax entry is its own.
        request.PickOnly = true;
        choice = autoconnect::BuildPrinterChoice(request);
        EXPECT_EQ(choice.Rows.back().Name + "|" + std::to_string(choice.Rows.back().State), "Serial|2");

        // The fax choice: marks stay 90 for a printer binding, 92 for a fax binding; the
        // COM port is choosable for the vendor 08A6 alone.
        request.PickOnly = false;
        request.IsPrinter = false;
        request.Vid = "08A6";
        request.RecommendedQueue.clear();
        choice = autoconnect::BuildPrinterChoice(request);
        EXPECT_EQ(choice.OwnIndex, -1);
        EXPECT_EQ(choice.VendorIndex, -1);
        EXPECT_EQ(Names(choice.Rows),
            (std::vector<std::string> { "Plain|0|0", "Corvel C9|0|0", "Serial|7|0", "Raw|3|2", "Bound|90|2",
                "FaxQ|92|2", "Mine|90|2", "Local Own|1|2", "MyFax|92|2" }));
    }

    // A recommended queue that another binding serves stays refused: only the port kind's
    // refusal is lifted for the device's own driver.
    TEST(PrinterChoiceRows, TheRecommendedQueueOfAnotherBindingStaysRefused)
    {
        autoconnect::AutoConnectList printers;
        printers.push_back(EntryOn("Shared", "OL7"));
        autoconnect::ChoiceRequest request;
        request.Printers = { { "Plain", "USB001", "0" }, { "Shared", "USB002", "0" } };
        request.Vid = "1A2B";
        request.Serial = "OL1";
        request.RecommendedQueue = "Shared";
        request.PrinterList = &printers;
        const autoconnect::PrinterChoice choice = autoconnect::BuildPrinterChoice(request);
        EXPECT_EQ(Names(choice.Rows), (std::vector<std::string> { "Plain|0|0", "Shared|90|2" }));
    }

    // The spooler tells its queues apart without regard to case: a binding's queue is
    // refused whatever case its name was stored in.
    TEST(PrinterChoiceRows, ABoundQueueIsRefusedWhateverCaseItsNameWasStoredIn)
    {
        autoconnect::AutoConnectList printers;
        printers.push_back(EntryOn("quill_q10", "OL7"));
        autoconnect::AutoConnectList faxes;
        faxes.push_back(EntryOn("QUILL_FAX", "OL8"));
        autoconnect::ChoiceRequest request;
        request.Printers
            = { { "Quill_Q10", "USB001", "0" }, { "Plain", "USB002", "0" }, { "Quill_Fax", "USB003", "0" } };
        request.Vid = "1A2B";
        request.Serial = "OL1";
        request.PrinterList = &printers;
        request.FaxList = &faxes;
        const autoconnect::PrinterChoice choice = autoconnect::BuildPrinterChoice(request);
        EXPECT_EQ(Names(choice.Rows),
            (std::vector<std::string> { "Plain|0|0", "Quill_Q10|90|2", "Quill_Fax|92|2" }));
    }

    // --- The windows on the main form ---

    class AutoConnectWindowsTest : public PrintThreadFixture {
    protected:
        void SetUp() override
        {
            PrintThreadFixture::SetUp();
            for (const auto& [name, pointer] : forms())
                made_.push_back(subsystem().MakeForm(name));
            for (std::size_t i = 0; i < forms().size(); ++i)
                *forms()[i].second = made_[i].get();
        }

        void TearDown() override
        {
            for (const auto& [name, pointer] : forms())
                *pointer = nullptr;
            made_.clear();
            autoconnect::AutoPrintApplyShowing = false;
            PrintThreadFixture::TearDown();
        }

        static const std::vector<std::pair<std::string, QWidget**>>& forms()
        {
            static const std::vector<std::pair<std::string, QWidget**>> table = {
                { "ShowAutoConnectDlg", &console::ShowAutoConnectDlg },
                { "AutoConnectSavingFm", &console::AutoConnectSavingFm },
                { "AutoShareFm", &console::AutoShareFm },
                { "AutoPrintApplyDlg", &console::AutoPrintApplyDlg },
            };
            return table;
        }
        static autoconnect::AutoConnectSubsystem& subsystem()
        {
            return console::TheSubsystem<autoconnect::AutoConnectSubsystem>();
        }

        autoconnect::TAutoShareFm& Share()
        {
            return *qobject_cast<autoconnect::TAutoShareFm*>(console::AutoShareFm);
        }
        autoconnect::TShowAutoConnectDlg& ListWindow()
        {
            return *qobject_cast<autoconnect::TShowAutoConnectDlg*>(console::ShowAutoConnectDlg);
        }
        autoconnect::TAutoPrintApplyDlg& Question()
        {
            return *qobject_cast<autoconnect::TAutoPrintApplyDlg*>(console::AutoPrintApplyDlg);
        }

        void AddDeviceTrees(const std::string& reg) { testing::AddDeviceTrees(Folder(), reg); }

        // The stored record of device `number` behind the server; none without one.
        std::optional<AutoConnectInfo> Record(uint8_t number)
        {
            const AutoConnectBinding b = Binding(number, "");
            AutoConnectInfo info
                = autoconnect::KeyedRecord(b.ServerMAC, b.DeviceVid, b.DevicePid, b.DeviceSNo);
            if (!autoconnect::ReadDeviceReg(console::kSettingsKey, info))
                return std::nullopt;
            return info;
        }

        // The row of the printer choice named `name`.
        QTreeWidgetItem* RowNamed(const std::string& name)
        {
            for (int row = 0; row < Share().RowCount(); ++row)
                if (Share().RowAt(row).Name == name)
                    return Share().PrinterListView->topLevelItem(row);
            return nullptr;
        }

        // Runs the Set Auto-Connect action (printer or fax) on device node `child`, with
        // `act` working the printer choice once it shows.
        void SetOn(int child, bool isPrinter, const std::function<void()>& act)
        {
            Select(Form(), server_->child(child));
            ShowAutoConnectActions(Form());
            int shown = 0;
            WhenListed(Share(), [&] {
                ++shown;
                act();
                if (Share().isVisible())
                    Share().CancelBtn->click();
            });
            Form()
                .findChild<QAction*>(isPrinter ? "Action_AConnectPrintSet" : "Action_AConnectFaxSet")
                ->trigger();
            EXPECT_EQ(shown, 1);
        }

    private:
        std::vector<std::unique_ptr<QWidget>> made_;
    };

    // Set on a device without a binding adds it (its record switched on, its thread
    // started); Set again rebinds the one entry (the old thread ends first, one runs
    // after); Apply with no printer chosen ends the binding; Apply is off at each showing.
    TEST_F(AutoConnectWindowsTest, SetAddsRebindsAndRemovesTheDevicesOneBinding)
    {
        Setup({ Printer(1) }, { Queue(1), Queue(2), Queue(3, kRawPort) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)));
        clock_.Run();

        SetOn(0, true, [&] {
            EXPECT_EQ(Share().windowTitle(), "Add to Auto-Connect Printer List");
            EXPECT_EQ(Share().RecommendedQueue, QueueOf(1));
            ASSERT_EQ(Share().RowCount(), 3);
            EXPECT_EQ(Share().RowAt(0).Name, QueueOf(1));
            EXPECT_EQ(Share().RowAt(2), (ChoiceRow { QueueOf(3), kRawPort, "3", ROW_REFUSED }));
            EXPECT_FALSE(Share().AddButton->isEnabled());
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(3)));
            EXPECT_EQ(Share().Label_Note1->text(),
                "The port of auto-connect can not be a LPR / Raw TCP / SMB port.");
            EXPECT_FALSE(Share().AddButton->isEnabled());
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(1)));
            ASSERT_TRUE(Share().AddButton->isEnabled());
            Share().AddButton->click();
        });
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(Lists().ACPrinterList[0]->WindowsQueue, QueueOf(1));
        EXPECT_EQ(Lists().RunningThreads(), 1);
        std::optional<AutoConnectInfo> record = Record(1);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->PrinterEnable, 1);
        EXPECT_EQ(record->PrinterName, QueueOf(1));
        EXPECT_EQ(record->PrinterPort, kUsbPort);
        EXPECT_EQ(record->DeviceProduct, "Laser 1");
        // "This driver is not be recommended. Do you want to continue?" (no vendor lists).
        EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);

        SetOn(0, true, [&] {
            EXPECT_EQ(Share().OwnIndex, 0);
            EXPECT_FALSE(Share().AddButton->isEnabled()) << "Apply is off at each showing";
            // Choosing one row, then another, leaves only the second chosen.
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(1)));
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(2)));
            EXPECT_EQ(Share().RowAt(0).State, ROW_CHOOSABLE);
            Share().AddButton->click();
        });
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(Lists().ACPrinterList[0]->WindowsQueue, QueueOf(2));
        EXPECT_EQ(LogsWith("PrintThread Terminate() : 0").size(), 1u);
        // The new thread starts once the old one has ended.
        ASSERT_TRUE(StoppedThreadsEnded());
        EXPECT_EQ(Lists().RunningThreads(), 1);
        EXPECT_EQ(TPrintThread::Instances(), 1);
        EXPECT_EQ(Record(1)->PrinterName, QueueOf(2));

        // Apply with no row chosen (the handler alone: the button is off then).
        SetOn(0, true, [&] { Share().AddButtonClick(); });
        EXPECT_TRUE(Lists().ACPrinterList.empty());
        ASSERT_TRUE(StoppedThreadsEnded());
        EXPECT_EQ(TPrintThread::Instances(), 0);
        EXPECT_EQ(Lists().SelectedAutoConnectIndex, 0);
        EXPECT_EQ(Lists().AutoConnectChanged, 0);
    }

    // With no printer at all the showing still resets Apply and OwnIndex, so that an
    // earlier device's binding is not removed.
    TEST_F(AutoConnectWindowsTest, AShowingWithoutPrintersLeavesNothingOfTheLastDevice)
    {
        Setup({ Printer(1), Printer(2) }, { Queue(1) });
        clock_.Run();
        Bind(Binding(1, QueueOf(1)));
        SetOn(0, true, [&] {
            EXPECT_EQ(Share().OwnIndex, 0);
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(1)));
            EXPECT_TRUE(Share().AddButton->isEnabled());
        });
        spool_.edit([](simspool::SpoolScenario& s) { s.printers.clear(); });
        SetOn(1, true, [&] {
            EXPECT_EQ(Share().RowCount(), 0);
            EXPECT_EQ(Share().OwnIndex, -1);
            EXPECT_FALSE(Share().AddButton->isEnabled());
            Share().AddButtonClick();
        });
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(Lists().RunningThreads(), 1);
    }

    // Pick-only hands back the name and touches neither the lists nor the registry; with
    // no row it changes nothing either.
    TEST_F(AutoConnectWindowsTest, PickOnlyChangesNothing)
    {
        Setup({ Printer(1) }, { Queue(1), Queue(2) });
        clock_.Run();
        Bind(Binding(1, QueueOf(1)));
        autoconnect::TAutoShareFm& share = Share();
        const AutoConnectBinding b = Binding(1, "");
        share.ServerMac = b.ServerMAC;
        share.Vid = b.DeviceVid;
        share.Pid = b.DevicePid;
        share.Serial = b.DeviceSNo;
        share.IsPrinter = 1;
        share.PickOnly = 1;
        share.RecommendedQueue = QueueOf(1);
        for (const bool choose : { true, false }) {
            share.ChosenPrinter.clear();
            WhenListed(share, [&] {
                if (choose)
                    share.PrinterListViewMouseDown(RowNamed(QueueOf(2)));
                share.AddButtonClick();
            });
            console::RunModal(share);
            EXPECT_EQ(share.result(), QDialog::Accepted);
            EXPECT_EQ(share.ChosenPrinter, choose ? QueueOf(2) : "");
            ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
            EXPECT_EQ(Lists().ACPrinterList[0]->WindowsQueue, QueueOf(1));
            EXPECT_EQ(Lists().RunningThreads(), 1);
        }
        EXPECT_FALSE(Record(1));
    }

    // A record that cannot be stored is said, and no binding is made.
    TEST_F(AutoConnectWindowsTest, AFailedStoreMakesNoBinding)
    {
        Setup({ Printer(1) }, { Queue(1) });
        SetOn(0, true, [&] {
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(1)));
            platform::SetRegistryWriteFault(platform::RegistryWriteFault::StopBeforeRename);
            Share().AddButton->click();
            platform::SetRegistryWriteFault(platform::RegistryWriteFault::None);
            EXPECT_TRUE(Share().isVisible());
        });
        EXPECT_TRUE(Lists().ACPrinterList.empty());
        EXPECT_EQ(TPrintThread::Instances(), 0);
        ASSERT_FALSE(platform::ShownMessageBoxes().empty());
        EXPECT_EQ(platform::ShownMessageBoxes().back().request.text, autoconnect::kDeviceSettingsNotSaved);
    }

    // The list window shows a server's current address by its MAC, the stored one when the
    // server is gone; Delete switches off only a stored record and is off after the last.
    TEST_F(AutoConnectWindowsTest, ListWindowShowsCurrentAddressesAndDeletes)
    {
        Setup({ Printer(1), Printer(2) }, { Queue(1), Queue(2) });
        clock_.Run();
        AutoConnectBinding moved = Binding(1, QueueOf(1));
        moved.ServerIP = "10.1.0.99"; // the server's address when it was bound
        AutoConnectBinding gone = Binding(2, QueueOf(2));
        gone.ServerMAC = "02:00:00:00:09:09";
        gone.ServerIP = "10.9.0.9";
        Bind(moved);
        Bind(gone);
        AutoConnectInfo stored
            = autoconnect::KeyedRecord(moved.ServerMAC, moved.DeviceVid, moved.DevicePid, moved.DeviceSNo);
        stored.PrinterEnable = 1;
        ASSERT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, stored));

        ShowAutoConnectActions(Form());
        WhenShown(&ListWindow(), [&] {
            autoconnect::TShowAutoConnectDlg& window = ListWindow();
            EXPECT_EQ(window.windowTitle(), "Auto-Connect Printer List");
            QTreeWidget* view = window.AutoConnectListView;
            ASSERT_EQ(view->topLevelItemCount(), 2);
            EXPECT_EQ(view->topLevelItem(0)->text(0).toStdString(),
                std::string(kServerIp) + " - Ostrander Laser 1");
            EXPECT_EQ(view->topLevelItem(0)->text(1).toStdString(), QueueOf(1));
            EXPECT_EQ(view->topLevelItem(1)->text(0).toStdString(), "10.9.0.9 - Ostrander Laser 2");
            EXPECT_TRUE(window.DeleteButton->isEnabled());
            // The columns shown fit the list, each wide enough for its caption: no
            // horizontal scroll bar, no column cut down to a letter.
            EXPECT_LE(view->header()->length(), view->viewport()->width());
            for (int column = 0; column < view->columnCount(); ++column) {
                if (!view->isColumnHidden(column)) {
                    EXPECT_GE(view->columnWidth(column),
                        view->header()->fontMetrics().horizontalAdvance(view->headerItem()->text(column)))
                        << column;
                }
            }
            for (int left : { 1, 0 }) {
                view->setCurrentItem(view->topLevelItem(0));
                window.DeleteButton->click();
                EXPECT_EQ(view->topLevelItemCount(), left);
                EXPECT_EQ(window.DeleteButton->isEnabled(), left > 0);
            }
            window.CloseButton->click();
        });
        Form().findChild<QAction*>("AutoConnectPrinterList1")->trigger();
        EXPECT_TRUE(Lists().ACPrinterList.empty());
        ASSERT_TRUE(StoppedThreadsEnded());
        EXPECT_EQ(TPrintThread::Instances(), 0);
        AutoConnectInfo after = stored;
        ASSERT_TRUE(autoconnect::ReadDeviceReg(console::kSettingsKey, after));
        EXPECT_EQ(after.PrinterEnable, 0);
        AutoConnectInfo none
            = autoconnect::KeyedRecord(gone.ServerMAC, gone.DeviceVid, gone.DevicePid, gone.DeviceSNo);
        EXPECT_FALSE(autoconnect::ReadDeviceReg(console::kSettingsKey, none));
    }

    // The tool buttons pop up the Set and Delete items of their kind for a selected device.
    TEST_F(AutoConnectWindowsTest, ToolButtonsPopUpTheirMenus)
    {
        Setup({ Printer(1) }, { Queue(1) });
        Select(Form(), server_->child(0));
        ShowAutoConnectActions(Form());
        for (const auto& [button, menu] :
            { std::pair { "SBtn_AConnectPrint", "PopupMenu_ForAutoConnectPrinter" },
                std::pair { "SBtn_AConnectFax", "PopupMenu_ForAutoConnectFax" } }) {
            auto* tool = Form().findChild<QToolButton*>(button);
            auto* popup = Form().findChild<QMenu*>(menu);
            ASSERT_TRUE(tool != nullptr && popup != nullptr) << button;
            ASSERT_TRUE(tool->isEnabled()) << button;
            tool->click();
            EXPECT_TRUE(popup->isVisible()) << menu;
            EXPECT_FALSE(tool->isDown()) << button;
            popup->hide();
        }
    }

    // --- The question ---

    class AutoConnectQuestionTest : public AutoConnectWindowsTest {
    protected:
        // A tick, and the check of the queues it may offer, which reads the printers away
        // from the window.
        void Tick()
        {
            autoconnect::Timer_AskUserTimer(Form(), Lists());
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !Question().QueueCheck().Reading(); }, test::kHangGuardMs));
        }
        bool TreeAndBarsEnabled()
        {
            return Form().UDSTreeView->isEnabled() && Form().findChild<QWidget*>("ControlBar1")->isEnabled();
        }
    };

    // Devices are offered in tree order, one at a time; Cancel stores nothing and the
    // device is offered again; "Do not notify me again" stores the printer and port with
    // printing and asking off, and the next device comes.
    TEST_F(AutoConnectQuestionTest, OffersTheFirstCandidateAndRemembersDoNotNotify)
    {
        Setup({ Printer(1), Printer(2) }, { Queue(1), Queue(2) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)) + PrinterDeviceTree(2, QueueOf(2)));
        // The test setting starts the timer; its ticks are the test's own here.
        EnableAutoConnectQuestion(Form());
        QTimer* timer = Form().findChild<QTimer*>("Timer_AskUser");
        EXPECT_TRUE(timer->isActive());
        timer->stop();

        Tick();
        ASSERT_TRUE(Question().isVisible());
        EXPECT_EQ(timer->interval(), autoconnect::kAskUserIntervalMs);
        EXPECT_EQ(Question().Label_PrintNameInReg->text().toStdString(), QueueOf(1));
        EXPECT_EQ(Question().Label_Server->text().toStdString(), std::string("LB1 - ") + kServerIp);
        EXPECT_EQ(Question().Label_Device->text(), "PRINTER - Ostrander - Laser 1");
        EXPECT_FALSE(TreeAndBarsEnabled());
        Tick(); // skipped while the question is open
        Question().CancelBtn->click();
        EXPECT_FALSE(Question().isVisible());
        EXPECT_TRUE(TreeAndBarsEnabled());
        EXPECT_FALSE(Record(1));

        Tick();
        ASSERT_TRUE(Question().isVisible());
        EXPECT_EQ(Question().PrinterQueue, QueueOf(1));
        Question().DonotNotifyBtn->click();
        std::optional<AutoConnectInfo> record = Record(1);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->PrinterEnable, 0);
        EXPECT_EQ(record->AutoAskUser, 0);
        EXPECT_EQ(record->PrinterName, QueueOf(1));
        EXPECT_EQ(record->PrinterPort, "USB001");
        EXPECT_TRUE(Lists().ACPrinterList.empty());

        Tick();
        ASSERT_TRUE(Question().isVisible());
        EXPECT_EQ(Question().PrinterQueue, QueueOf(2));
        Question().CancelBtn->click();
    }

    // Apply stores the record with printing on, binds the queue once (a binding made
    // meanwhile is kept, no second entry) and the device node learns it; the device is
    // not offered again. A multifunction device is offered once, for its printer.
    TEST_F(AutoConnectQuestionTest, ApplyBindsOnceAndTheDeviceIsNotOfferedAgain)
    {
        simbus::SimDevice mfp = Printer(1);
        mfp.type = "MFP";
        Setup({ mfp }, { Queue(1) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1), "Ostrander Fax 1"));
        clock_.Run();

        Tick();
        ASSERT_TRUE(Question().isVisible());
        EXPECT_EQ(Question().PrinterQueue, QueueOf(1));
        EXPECT_EQ(
            LogsWith("[AskUser] Vid_1A2B&Pid_3C01&SNo_OL1 : Has Fax : Fax Name : Ostrander Fax 1").size(),
            1u);
        Question().ApplyBtn->click();
        EXPECT_FALSE(Question().isVisible());
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_TRUE(Lists().ACFaxList.empty());
        EXPECT_EQ(Lists().RunningThreads(), 1);
        EXPECT_EQ(console::DeviceOf(server_->child(0))->AutoConnectPrinterIndex, 0);
        std::optional<AutoConnectInfo> record = Record(1);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->PrinterEnable, 1);
        EXPECT_EQ(record->AutoAskUser, 1);

        Tick();
        EXPECT_FALSE(Question().isVisible());

        // Offered, then bound through another way before Apply: Apply adds no second entry.
        Lists().StopAllThreads();
        Lists().ACPrinterList.clear();
        Tick();
        ASSERT_TRUE(Question().isVisible());
        Bind(Binding(1, QueueOf(1)));
        Question().ApplyBtn->click();
        EXPECT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(TPrintThread::Instances(), 1);
    }

    // One queue serves one binding: a device whose queue another device's binding serves
    // (a printer or a fax binding, its name in any case) is not offered, and is offered
    // once the queue is free; Apply on a queue that was bound meanwhile says so and
    // stores and binds nothing.
    TEST_F(AutoConnectQuestionTest, AQueueThatAnotherBindingServesIsNeitherOfferedNorBound)
    {
        Setup({ Printer(1), Printer(2) }, { Queue(1), Queue(2) });
        AddDeviceTrees(PrinterDeviceTree(2, QueueOf(2)));
        clock_.Run();
        std::string upper = QueueOf(2);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        struct Case {
            const char* what;
            std::string queue;
            bool isPrinter;
        };
        const Case cases[] = {
            { "a printer binding", QueueOf(2), true },
            { "a printer binding naming it in other case", upper, true },
            { "a fax binding", QueueOf(2), false },
        };
        for (const Case& c : cases) {
            Bind(Binding(1, c.queue, c.isPrinter), c.isPrinter);
            Tick();
            EXPECT_FALSE(Question().isVisible()) << c.what;
            EXPECT_TRUE(TreeAndBarsEnabled()) << c.what;
            if (Question().isVisible())
                Question().CancelBtn->click();
            Lists().StopAllThreads();
            Lists().ACPrinterList.clear();
            Lists().ACFaxList.clear();
        }

        Tick();
        ASSERT_TRUE(Question().isVisible()) << "the queue is free again";
        EXPECT_EQ(Question().PrinterQueue, QueueOf(2));
        Bind(Binding(1, QueueOf(2)));
        platform::ClearShownMessageBoxes();
        Question().ApplyBtn->click();
        EXPECT_FALSE(Question().isVisible());
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(Lists().ACPrinterList[0]->DeviceSNo, "OL1");
        EXPECT_EQ(TPrintThread::Instances(), 1);
        EXPECT_FALSE(Record(2)) << "nothing is stored for a queue that is not bound";
        ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(platform::ShownMessageBoxes()[0].request.text,
            "This driver already be set to auto-connect printer.");
    }

    // The question stays on top, so it waits while a modal window is open (here the
    // printer choice for the same device) and comes at the first tick after it closed.
    TEST_F(AutoConnectQuestionTest, TheQuestionWaitsWhileAModalWindowIsOpen)
    {
        Setup({ Printer(1) }, { Queue(1) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)));
        clock_.Run();
        SetOn(0, true, [&] {
            Tick();
            EXPECT_FALSE(Question().isVisible());
        });
        EXPECT_TRUE(Lists().ACPrinterList.empty());
        Tick();
        EXPECT_TRUE(Question().isVisible());
        EXPECT_FALSE(TreeAndBarsEnabled());
        Question().CancelBtn->click();
    }

    struct OfferedQueueCase {
        const char* name;
        // Device 1's queue as the spooler has it (none: not installed).
        std::optional<std::string> port;
        bool spoolerRuns;
        int offered; // the device asked about, 0 none
        const char* logged; // the tick's log line on device 1's queue, when it says one
    };

    class AutoConnectOfferedQueue : public AutoConnectQuestionTest,
                                    public ::testing::WithParamInterface<OfferedQueueCase> { };

    // The question offers only a queue that the printer choice would take for the device:
    // one that is installed and not on a port auto-connect refuses (a network queue, whose
    // first job the print thread would refuse at its port); the next device in tree order
    // is asked about instead. While the printers cannot be listed nothing is offered.
    TEST_P(AutoConnectOfferedQueue, OnlyAQueueThePrinterChoiceTakesIsOffered)
    {
        const OfferedQueueCase& c = GetParam();
        std::vector<simspool::SimPrinter> queues { Queue(2) };
        if (c.port)
            queues.push_back(Queue(1, *c.port));
        Setup({ Printer(1), Printer(2) }, queues);
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)) + PrinterDeviceTree(2, QueueOf(2)));
        spool_.edit([&](simspool::SpoolScenario& s) { s.running = c.spoolerRuns; });
        Tick();
        EXPECT_EQ(Question().isVisible(), c.offered != 0);
        if (c.offered != 0) {
            EXPECT_EQ(Question().PrinterQueue, QueueOf(static_cast<uint8_t>(c.offered)));
        }
        EXPECT_EQ(TreeAndBarsEnabled(), c.offered == 0);
        EXPECT_EQ(LogsWith("[AskUser] " + QueueOf(1) + " :").size(),
            c.logged != nullptr && c.offered != 0 ? 1u : 0u);
        if (c.logged != nullptr) {
            EXPECT_EQ(LogsWith(c.logged).size(), 1u) << c.logged;
        }
        if (Question().isVisible())
            Question().CancelBtn->click();
    }

    INSTANTIATE_TEST_SUITE_P(Queues, AutoConnectOfferedQueue,
        ::testing::Values(OfferedQueueCase { "UsbPort", kUsbPort, true, 1, nullptr },
            OfferedQueueCase { "NetworkPort", kRawPort, true, 2,
                "Ostrander Laser 1 : not listed, or its port cannot be auto-connected" },
            OfferedQueueCase { "NotInstalled", std::nullopt, true, 2,
                "Ostrander Laser 1 : not listed, or its port cannot be auto-connected" },
            OfferedQueueCase { "SpoolerUnreachable", kUsbPort, false, 0, "the printers cannot be listed" }),
        [](const auto& info) { return std::string(info.param.name); });

    // A stored AutoAskUser 0 is never offered; a device without a queue or of another type
    // neither.
    TEST_F(AutoConnectQuestionTest, OffersNoDeviceThatSaidNoOrHasNoQueue)
    {
        simbus::SimDevice scanner = Printer(3);
        scanner.type = "SCANNER";
        Setup({ Printer(1), Printer(2), scanner }, { Queue(1), Queue(2), Queue(3) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)) + PrinterDeviceTree(3, QueueOf(3)));
        const AutoConnectBinding b = Binding(1, "");
        AutoConnectInfo said = autoconnect::KeyedRecord(b.ServerMAC, b.DeviceVid, b.DevicePid, b.DeviceSNo);
        said.AutoAskUser = 0;
        ASSERT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, said));
        Tick();
        EXPECT_FALSE(Question().isVisible());
        EXPECT_TRUE(LogsWith("[AskUser]").empty());
        EXPECT_TRUE(TreeAndBarsEnabled());
    }

    struct UnguardedQueueCase {
        const char* name;
        autoconnect::QueueGuard guard;
        // Makes the queue one auto-connect cannot guard.
        void (*make)(simspool::SpoolScenario&);
        const char* threadSays; // the thread's log line once it has found so
    };

    class AutoConnectUnguardedQueue : public AutoConnectQuestionTest,
                                      public ::testing::WithParamInterface<UnguardedQueueCase> { };

    // A queue the user may not hold (they may only use it), or whose spooler cannot be
    // reached, is still bound, and the user is told in words: once where they bind (the
    // question's Apply, the printer choice's Apply) and beside the binding in the list
    // window, which says nothing once the binding is gone.
    TEST_P(AutoConnectUnguardedQueue, TheUserIsToldWhereTheyBindAndInTheList)
    {
        Setup({ Printer(1) }, { Queue(1) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)));
        const std::string notice = autoconnect::QueueGuardNotice(GetParam().guard, QueueOf(1));
        ASSERT_FALSE(notice.empty());
        ASSERT_NE(notice.find(QueueOf(1)), std::string::npos);

        Tick();
        ASSERT_TRUE(Question().isVisible());
        spool_.edit(GetParam().make);
        Question().ApplyBtn->click();
        // Said once the check of the queue, away from the window, is done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !test::ShownMessageTexts().empty(); }, test::kHangGuardMs));
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { notice });
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u) << "the binding is made all the same";
        EXPECT_EQ(Lists().RunningThreads(), 1);

        ASSERT_TRUE(clock_.RunUntil([&] { return !LogsWith(GetParam().threadSays).empty(); }));
        clock_.Run();
        ShowAutoConnectActions(Form());
        WhenShown(&ListWindow(), [&] {
            autoconnect::TShowAutoConnectDlg& window = ListWindow();
            EXPECT_TRUE(window.Label_Guard->isVisible());
            EXPECT_EQ(window.Label_Guard->text().toStdString(), notice);
            // The note stands between the list and the buttons, and the window holds it.
            EXPECT_GE(window.Label_Guard->y(), window.AutoConnectListView->geometry().bottom());
            EXPECT_GE(window.CloseButton->y(), window.Label_Guard->geometry().bottom());
            EXPECT_LE(window.CloseButton->geometry().bottom(), window.height());
            window.AutoConnectListView->setCurrentItem(window.AutoConnectListView->topLevelItem(0));
            window.DeleteButton->click();
            EXPECT_FALSE(window.Label_Guard->isVisible());
            window.CloseButton->click();
        });
        Form().findChild<QAction*>("AutoConnectPrinterList1")->trigger();
        ASSERT_TRUE(Lists().ACPrinterList.empty());

        // The printer choice lists the queue while its spooler answers, and is applied.
        spool_.edit([](simspool::SpoolScenario& s) {
            s.running = true;
            s.printers[0].access = simspool::PrinterAccess::Administer;
        });
        platform::ClearShownMessageBoxes();
        SetOn(0, true, [&] {
            Share().PrinterListViewMouseDown(RowNamed(QueueOf(1)));
            ASSERT_TRUE(Share().AddButton->isEnabled());
            spool_.edit(GetParam().make);
            Share().AddButton->click();
        });
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return test::ShownMessageTexts().size() >= 2; }, test::kHangGuardMs));
        const std::vector<std::string> texts = test::ShownMessageTexts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], console::LoadResourceString(console::SAC_NotRecommendedAsk));
        EXPECT_EQ(texts[1], notice);
    }

    INSTANTIATE_TEST_SUITE_P(Queues, AutoConnectUnguardedQueue,
        ::testing::Values(
            UnguardedQueueCase { "UseRightsOnly", autoconnect::QueueGuard::CannotHold,
                [](simspool::SpoolScenario& s) { s.printers[0].access = simspool::PrinterAccess::Use; },
                "OpenPrinter OK" },
            UnguardedQueueCase { "SpoolerUnreachable", autoconnect::QueueGuard::Unreachable,
                [](simspool::SpoolScenario& s) { s.running = false; }, "OpenPrinter Error ! 1722" }),
        [](const auto& info) { return std::string(info.param.name); });

    struct SilentCheckCase {
        const char* name;
        bool question; // the question's Apply, else the printer choice's
    };

    class AutoConnectSilentScheduler : public AutoConnectQuestionTest,
                                       public ::testing::WithParamInterface<SilentCheckCase> { };

    // A scheduler that takes the check of a queue just bound and never answers: the binding
    // is made at once, the window serves its events while the check waits (the scheduler
    // has it serve a call of its own before the check can end), and the user is told that
    // the scheduler cannot be reached once the check gives up. The fault: the check ran on
    // the GUI thread, a full stall bound for each of its requests.
    TEST_P(AutoConnectSilentScheduler, TheWindowGoesOnWhileTheQueueIsCheckedAndTheUserIsTold)
    {
        // A name the scheduler takes for a queue.
        simspool::SimPrinter queue = Queue(1);
        queue.name = "Ostrander_Laser_1";
        Setup({ Printer(1) }, { queue });
        AddDeviceTrees(PrinterDeviceTree(1, queue.name));
        const std::string notice
            = autoconnect::QueueGuardNotice(autoconnect::QueueGuard::Unreachable, queue.name);
        const auto told = [&] {
            const auto boxes = platform::ShownMessageBoxes();
            return std::any_of(boxes.begin(), boxes.end(),
                [&](const platform::ShownMessageBox& box) { return box.request.text == notice; });
        };
        std::atomic<bool> asked { false };
        std::atomic<int> toldWhenServed { -1 };
        FakeCupsScheduler scheduler([&](const ipp::Request&) -> std::optional<std::string> {
            if (!asked.exchange(true))
                platform::Synchronize([&] { toldWhenServed = told() ? 1 : 0; });
            return std::nullopt;
        });
        platform::CupsSpooler silent(scheduler.socketPath(), {}, 2000);
        const AtScopeEnd restore([&] {
            Lists().StopAllThreads();
            platform::InstallSpooler(&spool_);
        });

        if (GetParam().question) {
            Tick();
            ASSERT_TRUE(Question().isVisible());
            platform::InstallSpooler(&silent);
            Question().ApplyBtn->click();
        } else {
            SetOn(0, true, [&] {
                Share().PrinterListViewMouseDown(RowNamed(queue.name));
                platform::InstallSpooler(&silent);
                Share().AddButton->click();
            });
        }
        EXPECT_EQ(Lists().ACPrinterList.size(), 1u);
        ASSERT_TRUE(QTest::qWaitFor(told, 60000)) << "the user was not told";
        EXPECT_EQ(toldWhenServed.load(), 0) << "the window served nothing while the queue was checked";
    }

    INSTANTIATE_TEST_SUITE_P(Windows, AutoConnectSilentScheduler,
        ::testing::Values(SilentCheckCase { "Question", true }, SilentCheckCase { "PrinterChoice", false }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrane::testing
