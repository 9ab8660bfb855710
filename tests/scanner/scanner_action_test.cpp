// Network Scanner on the main window: the device tree decides whether a device is a
// scanner, the vendor, the reported Windows version and the stored choice decide the
// path, the run claims (unless this PC holds the device), locks and gives the lock back
// by what it holds, stores the chosen source only on OK, finds the device again after the
// tree changed meanwhile, and runs once at a time. SANE is limited to its `test` backend;
// the bus is the simulated driver.

#include "autoconnect/Autoconnectinfo.h"
#include "console/device_fixture.h"
#include "console/when_shown.h"
#include "scanner/Datasourcedialog.h"
#include "scanner/Networkscanner.h"
#include "scanner/Scannersubsystem.h"
#include "tests/support/FakeScanDriver.h"
#include "tests/support/Scanneractionshown.h"
#include "tests/support/Shownmessages.h"
#include "wia_fixture.h"

#include <QAction>

#include <fstream>

namespace veltrane::testing {
namespace {

    using scanner::TDataSrcDlg;

    const char* const kInstallDriver = "Please install the scanner driver then use Network Scanner !";

    void NoSleep(int) { }

    scanner::ScannerSubsystem& Subsystem()
    {
        return console::TheSubsystem<scanner::ScannerSubsystem>();
    }

    // Builds a simulated bus device typed SCANNER with a fixed manufacturer and a product of
    // "Scanmate " plus the number, so Scanner(1, ...) shows as "Mintra Scanmate 1" in messages
    // that name the device; owner is empty unless given.
    SimDevice Scanner(uint8_t number, uint16_t vid, uint16_t pid, const std::string& serial, const std::string& owner = "")
    {
        SimDevice device;
        device.number = number;
        device.vid = vid;
        device.pid = pid;
        device.type = "SCANNER";
        device.manufacturer = "Mintra";
        device.product = "Scanmate " + std::to_string(number);
        device.serial = serial;
        device.owner = owner;
        return device;
    }

    // A lock or unlock request as the bus saw it.
    struct LockSeen {
        uint32_t code;
        uint32_t seconds;
        uint8_t kind;
        bool operator==(const LockSeen&) const = default;
    };

    class ScannerActionTest : public DeviceFixture {
    protected:
        // Order matters here: the Windows version variable is saved and then unset so each test
        // starts on the default, the device tree is copied in as system.reg, and sleeps and queued
        // dialog answers are reset before the subsystem is installed; MakeForms(nullptr) then puts
        // the forms over SANE.
        void SetUp() override
        {
            DeviceFixture::SetUp();
            UseTestSaneConfig();
            const char* version = std::getenv(link::kWindowsVersionVariable);
            savedVersion_ = version ? std::optional<std::string>(version) : std::nullopt;
            unsetenv(link::kWindowsVersionVariable);
            std::ifstream tree(VELTRANE_SOURCE_DIR "/tests/scanner/devicetree/scanners.reg");
            std::ofstream(Folder() + "/system.reg") << tree.rdbuf();
            scanner::ScanActionSleepForTests = NoSleep;
            scanner::ClearNextDeviceDialogAnswers();
            scanner::InstallScanner();
            MakeForms(nullptr);
        }

        // The show hooks capture this and reach picker_ and set_, so they go first; the
        // subsystem's form list is emptied before the forms are freed so it holds no pointers to
        // them; fake_ goes after scan_, which was built over it.
        void TearDown() override
        {
            pickerHook_.reset();
            setHook_.reset();
            DeviceFixture::TearDown();
            scanner::ShutdownWia();
            Subsystem().Forms = {};
            save_.reset();
            set_.reset();
            picker_.reset();
            scan_.reset();
            fake_.reset();
            scanner::RemoveScanner();
            scanner::ScanActionSleepForTests = nullptr;
            scanner::ClearNextDeviceDialogAnswers();
            // Puts back the caller's version variable, or removes it if there was none at SetUp.
            if (savedVersion_)
                setenv(link::kWindowsVersionVariable, savedVersion_->c_str(), 1);
            else
                unsetenv(link::kWindowsVersionVariable);
        }

        // The scanner's forms, the scan window over driver (null: SANE).
        void MakeForms(platform::ScanDriverApi* driver)
        {
            // Can run again within a test to rebuild every form over another driver; it then
            // replaces the subsystem's form list and both hooks.
            scan_ = std::make_unique<scanner::TNetScanFm>(nullptr, driver);
            picker_ = std::make_unique<TDataSrcDlg>(nullptr, scan_.get());
            set_ = std::make_unique<scanner::TNetWIASetFm>();
            save_ = std::make_unique<scanner::TNetWIASaveFm>();
            Subsystem().Forms = { picker_.get(), scan_.get(), set_.get(), save_.get() };
            // On each picker show: count it, let the test act, then cancel if it is still open, so
            // a run whose test callback leaves the picker alone still ends.
            pickerHook_ = std::make_unique<OnEveryShow>(picker_.get(), [this] {
                ++pickerShown_;
                if (onPicker_)
                    onPicker_(*picker_);
                if (picker_->isVisible())
                    picker_->BtnCancel->click();
            });
            // The same for the naming step of the WIA path: the test's callback runs first, and
            // Cancel is clicked only if the form is still visible.
            setHook_ = std::make_unique<OnEveryShow>(set_.get(), [this] {
                if (onNameStep_)
                    onNameStep_(*set_);
                if (set_->isVisible())
                    set_->CancelBtn->click();
            });
        }

        // The server with these devices, the action shown, the device with this serial
        // selected.
        QTreeWidgetItem* SelectDevice(std::vector<SimDevice> devices, const std::string& serial)
        {
            // server_ is replaced by each call; the nodes under it belong to the tree.
            server_ = ConnectedServer(std::move(devices));
            ShowScannerAction(Form());
            return Reselect(serial);
        }
        // Looks up the device by serial under server_, selects it and runs the tree's click
        // handler as a user click would; rereading the device list replaces the nodes, so tests
        // call this again after each reread.
        QTreeWidgetItem* Reselect(const std::string& serial)
        {
            for (int i = 0; i < server_->childCount(); ++i)
                if (console::DeviceOf(server_->child(i))->Serial == serial) {
                    Select(Form(), server_->child(i));
                    Form().Action_UDSClickExecute();
                    return server_->child(i);
                }
            // Records a failure without stopping the test and returns null.
            ADD_FAILURE() << "no device " << serial;
            return nullptr;
        }

        // The Windows version the program reports: null for its default, 6.1.
        static void UseWindowsVersion(const char* version)
        {
            if (version)
                setenv(link::kWindowsVersionVariable, version, 1);
            else
                unsetenv(link::kWindowsVersionVariable);
        }

        QAction* Action() { return Form().findChild<QAction*>("Action_AConnectScan"); }
        // Clears the bus request log and the shown message boxes first, so Codes, Locks and
        // ShownMessageTexts see only this run.
        void Trigger()
        {
            driver_.clearRequests();
            platform::ClearShownMessageBoxes();
            Action()->trigger();
        }

        // Keeps only claim, lock and unlock requests, in the order the bus saw them; all other
        // requests are dropped.
        std::vector<uint32_t> Codes()
        {
            std::vector<uint32_t> codes;
            for (const simbus::SimRequest& request : driver_.requests())
                if (request.code == link::IOCTL_CLAIM_DEVICE || request.code == link::IOCTL_LOCK_DEVICE
                    || request.code == link::IOCTL_UNLOCK_DEVICE)
                    codes.push_back(request.code);
            return codes;
        }
        // Only lock and unlock requests whose input unpacks into a TLockRecord are kept; one that
        // does not unpack is skipped.
        std::vector<LockSeen> Locks()
        {
            std::vector<LockSeen> seen;
            for (const simbus::SimRequest& request : driver_.requests()) {
                link::TLockRecord record;
                if ((request.code == link::IOCTL_LOCK_DEVICE || request.code == link::IOCTL_UNLOCK_DEVICE)
                    && record.unpack(request.input))
                    seen.push_back({ request.code, record.Seconds, record.Kind });
            }
            return seen;
        }

        // Reads the stored record keyed by the server's MAC text and the vid, pid and serial
        // strings; nullopt means nothing was stored for that device.
        std::optional<autoconnect::AutoConnectInfo> Record(const std::string& vid, const std::string& pid,
            const std::string& serial)
        {
            autoconnect::AutoConnectInfo info;
            info.ServerMAC = console::ServerOf(server_)->MacText;
            info.DeviceVid = vid;
            info.DevicePid = pid;
            info.DeviceSNo = serial;
            if (!autoconnect::ReadDeviceReg(console::kSettingsKey, info))
                return std::nullopt;
            return info;
        }
        // Writes only the stored choice into the device's record; the assertion ends the test if
        // the write fails.
        void StoreChoice(const std::string& vid, const std::string& pid, const std::string& serial, int32_t choice)
        {
            autoconnect::AutoConnectInfo info;
            info.ServerMAC = console::ServerOf(server_)->MacText;
            info.DeviceVid = vid;
            info.DevicePid = pid;
            info.DeviceSNo = serial;
            info.ScanIndex = choice;
            ASSERT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, info));
        }

        // Counts trace lines containing part; a line is counted at most once however often part
        // appears in it.
        int TraceCount(const std::string& part)
        {
            int n = 0;
            for (const std::string& line : Traces())
                n += line.find(part) != std::string::npos;
            return n;
        }

        static constexpr uint32_t kClaim = link::IOCTL_CLAIM_DEVICE;
        static constexpr uint32_t kLock = link::IOCTL_LOCK_DEVICE;
        static constexpr uint32_t kUnlock = link::IOCTL_UNLOCK_DEVICE;

        QTreeWidgetItem* server_ = nullptr;
        // Null unless a test builds the forms over a fake driver.
        std::unique_ptr<test::FakeScanDriver> fake_;
        std::unique_ptr<scanner::TNetScanFm> scan_;
        std::unique_ptr<TDataSrcDlg> picker_;
        std::unique_ptr<scanner::TNetWIASetFm> set_;
        std::unique_ptr<scanner::TNetWIASaveFm> save_;
        // Set by tests, run on each show of the picker or the naming step before the hooks'
        // automatic Cancel.
        std::function<void(TDataSrcDlg&)> onPicker_;
        std::function<void(scanner::TNetWIASetFm&)> onNameStep_;
        // Incremented by the picker hook; tests reset it to 0 before each run they count.
        int pickerShown_ = 0;

    private:
        std::optional<std::string> savedVersion_;
        std::unique_ptr<OnEveryShow> pickerHook_;
        std::unique_ptr<OnEveryShow> setHook_;
    };

    // Each case sets the version and the stored choice, triggers once, and checks which path ran:
    // the picker shown once means TWAIN, one device dialog and no picker means WIA.
    TEST_F(ScannerActionTest, TheVendorTheWindowsVersionAndTheStoredChoiceDecideThePath)
    {
        struct Case {
            const char* rule;
            uint16_t vid;
            const char* serial;
            const char* version; // null: the default 6.1
            int32_t stored;
            bool wia;
        };
        // From the rules below: vendor 04E8 always goes to TWAIN; otherwise 6.1 goes to WIA, and
        // 5.1 goes to WIA only when 1 is stored, while 0 or 2 lead to TWAIN.
        const std::vector<Case> cases {
            { "04E8 takes TWAIN also on 6.1 with WIA stored", 0x04E8, "SN2", nullptr, 1, false },
            { "04E8 takes TWAIN on 5.1", 0x04E8, "SN2", "5.1", 0, false },
            { "6.1 takes WIA whatever is stored", 0x2F1A, "SN1", nullptr, 2, true },
            { "5.1 with WIA stored takes WIA", 0x2F1A, "SN1", "5.1", 1, true },
            { "5.1 with nothing stored takes TWAIN", 0x2F1A, "SN1", "5.1", 0, false },
            { "5.1 with TWAIN stored takes TWAIN", 0x2F1A, "SN1", "5.1", 2, false },
        };
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1"), Scanner(2, 0x04E8, 0x0C02, "SN2") }, "SN1");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rule);
            UseWindowsVersion(c.version);
            // Strings matching the two devices made below: 0x04E8 gives "04E8" and "0C02" for SN2,
            // anything else gives "2F1A" and "0C01" for SN1.
            const std::string vid = c.vid == 0x04E8 ? "04E8" : "2F1A";
            const std::string pid = c.vid == 0x04E8 ? "0C02" : "0C01";
            StoreChoice(vid, pid, c.serial, c.stored);
            Reselect(c.serial);
            // Dialogs and answers from the previous case are cleared, and a single nullopt answer
            // is queued for a WIA run's device dialog to take.
            scanner::ClearNextDeviceDialogAnswers();
            scanner::SetNextDeviceDialogAnswer(std::nullopt);
            pickerShown_ = 0;
            Trigger();
            EXPECT_EQ(pickerShown_, c.wia ? 0 : 1);
            EXPECT_EQ(scanner::ShownDeviceDialogs().size(), c.wia ? 1u : 0u);
            // Both paths set the scanned vid and pid to the selected device's.
            EXPECT_EQ(scanner::ScanVid, vid);
            EXPECT_EQ(scanner::ScanPid, pid);
            // The lock taken for the run is given back after it.
            EXPECT_EQ(Locks(), (std::vector<LockSeen> { { kLock, 1200, 1 }, { kUnlock, 0, 1 } }));
        }
    }

    // Each case must show exactly the listed messages; claimed means the picker opened once and
    // the first bus request was a claim.
    TEST_F(ScannerActionTest, DevicesThatAreNoScannersWithADriverAreRefusedBeforeTheyAreClaimed)
    {
        struct Case {
            const char* rule;
            const char* serial;
            const char* version;
            std::vector<std::string> messages;
            bool claimed;
        };
        // Same serial, different outcome: SN8's vendor goes on to TWAIN and the claim under 5.1
        // but ends with the install message under the default 6.1.
        const std::vector<Case> cases {
            { "a printer", "SN3", nullptr, { kInstallDriver }, false },
            { "a device the tree does not know", "SN9", nullptr, { kInstallDriver }, false },
            { "a scanner without a WIA device on the WIA path", "SN4", nullptr, { kInstallDriver }, false },
            { "the vendor never checked goes on to TWAIN and the claim", "SN8", "5.1", {}, true },
            { "the vendor never checked has no WIA device", "SN8", nullptr, { kInstallDriver }, false },
        };
        SelectDevice({ Scanner(3, 0x2F1A, 0x0C03, "SN3"), Scanner(9, 0x2F1A, 0x0C09, "SN9"),
                         Scanner(4, 0x2F1A, 0x0C04, "SN4"), Scanner(8, 0x08A6, 0x0C08, "SN8") },
            "SN3");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rule);
            UseWindowsVersion(c.version);
            Reselect(c.serial);
            pickerShown_ = 0;
            Trigger();
            EXPECT_EQ(test::ShownMessageTexts(), c.messages);
            EXPECT_EQ(pickerShown_, c.claimed ? 1 : 0);
            // A run with no requests counts as not claimed.
            EXPECT_EQ(!Codes().empty() && Codes().front() == kClaim, c.claimed);
        }
    }

    TEST_F(ScannerActionTest, TheClaimIsSkippedForADeviceThisPcHoldsAndARefusedOneEndsTheRun)
    {
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1") }, "SN1");
        // The bus now lists this PC's own name as owner; getDevList rereads the list so the tree
        // sees it, which replaces the node and needs a reselect.
        EditDevice(1, [&](SimDevice& d) { d.owner = Form().ComputerName; });
        Form().getDevList(server_);
        Reselect("SN1");
        scanner::SetNextDeviceDialogAnswer(std::nullopt);
        Trigger();
        // Lock and unlock without a claim before them.
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kLock, kUnlock }));

        // Owned by another PC: the claim is sent, refused, and nothing follows it.
        EditDevice(1, [&](SimDevice& d) { d.owner = "OTHER-PC"; });
        Form().getDevList(server_);
        Reselect("SN1");
        Trigger();
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Connect device failed !" });
        EXPECT_EQ(Codes(), std::vector<uint32_t> { kClaim });
        // The device dialog count is not cleared between the runs; it stays at the first run's one
        // WIA dialog, so the refused run showed none.
        EXPECT_EQ(scanner::ShownDeviceDialogs().size(), 1u);
    }

    TEST_F(ScannerActionTest, ADeviceClaimedInTheRunIsUnlockedAfterItAndARefusedLockEndsTheRun)
    {
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1") }, "SN1");
        scanner::SetNextDeviceDialogAnswer(std::nullopt);
        Trigger();
        // A device owned by no one is claimed first, and the claim leaves this PC as its owner.
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kClaim, kLock, kUnlock }));
        EXPECT_EQ(DeviceState(1).owner, Form().ComputerName);

        Form().getDevList(server_);
        Reselect("SN1");
        // The device is now this PC's, so no claim is sent; the bus is set to refuse the lock
        // request.
        driver_.edit([](simbus::BusScenario& s) { s.buses[0].faults.refuse[link::IOCTL_LOCK_DEVICE] = 5; });
        Trigger();
        // The message names the device and says why, after its own words.
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> {
                "This scanner was used by someone !\n\nScanner: Mintra Scanmate 1\n"
                "(The server refused this computer's lock; another computer may be using it.)" });
        EXPECT_EQ(scanner::ShownDeviceDialogs().size(), 1u);
        // Only the refused lock is sent: no unlock follows a lock that was not granted, and the
        // run ends before any WIA dialog.
        EXPECT_EQ(Codes(), std::vector<uint32_t> { kLock });
    }

    TEST_F(ScannerActionTest, AServerWithoutABusAndAMissingTwainDriverAreSaid)
    {
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1"), Scanner(2, 0x04E8, 0x0C02, "SN2") }, "SN1");
        const int32_t bus = console::ServerOf(server_)->BusHandle;
        // A server with no bus handle ends the run before any bus request; the handle is put back
        // so the second half can use the bus.
        console::ServerOf(server_)->BusHandle = console::kNoBusHandle;
        Trigger();
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Connect device failed !" });
        EXPECT_TRUE(Codes().empty());
        console::ServerOf(server_)->BusHandle = bus;

        test::FakeScanScript noTwain;
        noTwain.available = false;
        // Forms rebuilt over a driver that reports TWAIN as unavailable; SN2's vendor takes the
        // TWAIN path.
        fake_ = std::make_unique<test::FakeScanDriver>(noTwain);
        MakeForms(fake_.get());
        Reselect("SN2");
        Trigger();
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "No TWAIN driver was found on this system." });
        EXPECT_TRUE(Codes().empty());
        // The missing TWAIN driver is reported before any claim and before the picker opens.
        EXPECT_EQ(pickerShown_, 0);
    }

    TEST_F(ScannerActionTest, TheChosenSourceIsStoredOnlyOnOkAndOfferedFirstNextTime)
    {
        // On 5.1 with nothing stored, SN1 goes to TWAIN and the picker.
        UseWindowsVersion("5.1");
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1") }, "SN1");
        onPicker_ = [](TDataSrcDlg& picker) {
            // With nothing stored, the recommended source is listed first and preselected.
            EXPECT_EQ(picker.Recommended, "Noname frontend-tester");
            EXPECT_EQ(picker.Captions(),
                (std::vector<std::string> { "Noname frontend-tester", "Noname frontend-tester 2" }));
            EXPECT_TRUE(picker.SrcListView->topLevelItem(0)->isSelected());
        };
        Trigger();
        // The hook cancels the first picker, so no record is written; the claim, lock and unlock
        // still happen.
        EXPECT_EQ(Record("2F1A", "0C01", "SN1"), std::nullopt);
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kClaim, kLock, kUnlock }));

        // OK on the second source: stored, handed to the scan window, which has the
        // device as this PC's.
        onPicker_ = [](TDataSrcDlg& picker) {
            picker.SrcListView->clearSelection();
            picker.SrcListView->topLevelItem(1)->setSelected(true);
            picker.BtnOK->click();
        };
        bool windowShown = false;
        // Checked while the scan window is up: it has the chosen source, this PC as owner, the
        // lock held and the idle timer running; Close then ends the run.
        WhenShown(scan_.get(), [&] {
            windowShown = true;
            EXPECT_EQ(scan_->SrcLabel->text(), "Noname frontend-tester 2");
            EXPECT_EQ(scan_->Ombrel.DataSource()->DeviceName, "test:1");
            ASSERT_TRUE(scan_->DeviceRecord.has_value());
            EXPECT_EQ(scan_->DeviceRecord->Owner, Form().ComputerName);
            EXPECT_EQ(scan_->Locked, 1);
            EXPECT_EQ(scan_->DeviceNo, "1");
            EXPECT_EQ(scan_->BusHandle, console::ServerOf(server_)->BusHandle);
            EXPECT_TRUE(scan_->TimeoutTimer->isActive());
            scan_->CloseBtn->click();
        });
        Trigger();
        EXPECT_TRUE(windowShown);
        const auto stored = Record("2F1A", "0C01", "SN1");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->ScanNameTwain, "Noname frontend-tester 2");
        // The stored record carries the chosen source and the server's name.
        EXPECT_EQ(stored->ServerName, "LB1");
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kClaim, kLock, kUnlock }));
        // Closing the window gave the lock back.
        EXPECT_EQ(scan_->Locked, 0);

        // The last choice comes first; the badge stays on the drivers' source. The window
        // that gave the lock back after its idle minutes leaves nothing to unlock.
        onPicker_ = [](TDataSrcDlg& picker) {
            EXPECT_EQ(picker.Captions(),
                (std::vector<std::string> { "Noname frontend-tester 2", "Noname frontend-tester" }));
            EXPECT_EQ(picker.Recommended, "Noname frontend-tester");
            picker.BtnOK->click();
        };
        WhenShown(scan_.get(), [&] {
            // Firing the idle timer by hand acts as the idle minutes passing before Close.
            scan_->TimeoutTimerTimer();
            scan_->CloseBtn->click();
        });
        Trigger();
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kClaim, kLock, kUnlock }));
        // The second lock request of this run carries 0 seconds, unlike the 1200 of the lock taken
        // for the run.
        EXPECT_EQ(Locks()[1].seconds, 0u);
    }

    TEST_F(ScannerActionTest, TheWiaStepsRepeatWhileTheUserGoesBackOnOneManager)
    {
        // Default 6.1, so SN1 goes to WIA.
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1") }, "SN1");
        platform::ScanOptions flatbed;
        flatbed.Source = "Flatbed";
        flatbed.Extra = { { "read-return-value", "Default" } };
        // One answer per device dialog: Back on the first naming step brings the device dialog up
        // a second time.
        scanner::SetNextDeviceDialogAnswer(flatbed);
        scanner::SetNextDeviceDialogAnswer(flatbed);
        int names = 0;
        onNameStep_ = [&](scanner::TNetWIASetFm& form) {
            if (++names == 1)
                form.BackBtn->click();
        };
        Trigger();
        EXPECT_EQ(names, 2);
        EXPECT_EQ(scanner::ShownDeviceDialogs().size(), 2u);
        // One device manager serves both passes and is shut down once at the end, leaving
        // WiaManager null.
        EXPECT_EQ(TraceCount("WIA device manager made"), 1);
        EXPECT_EQ(TraceCount("WIA shut down"), 1);
        // The device trace line appears once per pass.
        EXPECT_EQ(TraceCount("[7198] d=test:0"), 2);
        EXPECT_EQ(scanner::WiaManager, nullptr);
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kClaim, kLock, kUnlock }));
    }

    TEST_F(ScannerActionTest, TheDeviceIsFoundAgainAfterTheTreeChangedDuringTheRun)
    {
        UseWindowsVersion("5.1");
        // 5.1 and nothing stored, so the run stops in the picker, where the callback changes the
        // tree.
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1"), Scanner(2, 0x2F1A, 0x0C04, "SN4") }, "SN1");
        // Meanwhile the device list is read anew (the device's node goes and comes back
        // as another node) and the selection moves to the server.
        onPicker_ = [&](TDataSrcDlg&) {
            // Swapping the bus's devices and renumbering device 1 as 7 before the reread means the
            // node found by position or number would be the wrong one.
            driver_.edit([](simbus::BusScenario& s) { std::swap(s.buses[0].devices[0], s.buses[0].devices[1]); });
            EditDevice(1, [](SimDevice& d) { d.number = 7; });
            Form().getDevList(server_);
            Select(Form(), server_);
            Form().Action_UDSClickExecute();
        };
        Trigger();
        // After the run the selection is back on SN1, now as device 7, found by serial rather than
        // by the old node.
        const QTreeWidgetItem* selected = Form().UDSTreeView->currentItem();
        ASSERT_NE(selected, nullptr);
        ASSERT_NE(console::DeviceOf(selected), nullptr);
        EXPECT_EQ(console::DeviceOf(selected)->Serial, "SN1");
        EXPECT_EQ(console::DeviceOf(selected)->DeviceNo, "7");
        // The lock taken on device 1 goes back to device 1, as the copy names it.
        EXPECT_EQ(Locks().size(), 2u);

        // The server drops out of the tree meanwhile: nothing to select, nothing to
        // unlock through a bus the tree no longer lists.
        Reselect("SN1");
        // Merging an empty server list removes the server and its nodes during the run.
        onPicker_ = [&](TDataSrcDlg&) { Merge(Form(), {}); };
        Trigger();
        EXPECT_EQ(Form().UDSTreeView->topLevelItemCount(), 0);
        const std::vector<uint32_t> codes = Codes();
        // The run's lock was sent, but no unlock goes through a server the tree no longer lists.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kLock), 1);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kUnlock), 0);
    }

    TEST_F(ScannerActionTest, TheActionRunsOnceAtATime)
    {
        // 5.1 so the run waits in the picker, where the callback can try a second run.
        UseWindowsVersion("5.1");
        SelectDevice({ Scanner(1, 0x2F1A, 0x0C01, "SN1") }, "SN1");
        ASSERT_TRUE(Action()->isEnabled());
        onPicker_ = [&](TDataSrcDlg&) {
            // While a run is going, both the action and its toolbar button are disabled.
            EXPECT_FALSE(Action()->isEnabled());
            EXPECT_FALSE(Form().findChild<QWidget*>("SBtn_AConnectScan")->isEnabled());
            // Calling the handler directly bypasses the disabled action; it still starts no second
            // run, as the single picker show and the single claim, lock and unlock show.
            scanner::Action_AConnectScanExecute(Form(), Subsystem().Forms);
        };
        Trigger();
        EXPECT_EQ(pickerShown_, 1);
        // The action is enabled again once the run ends.
        EXPECT_TRUE(Action()->isEnabled());
        EXPECT_EQ(Codes(), (std::vector<uint32_t> { kClaim, kLock, kUnlock }));
    }

} // namespace
} // namespace veltrane::testing
