// The per-device settings dialog over the simulated bus: what it shows from the stored
// record and from identification (the device trees written into the machine's registry
// file), Apply's refusals and what it stores, the queue Change through the printer choice,
// and the scanner's Change and search, which attach only a device this computer does not
// hold, wait a bounded time, and give back only what they claimed. The scanner side is a
// scripted stand-in for the scan window's sources and picker.

#include "printthread_fixture.h"

#include "devicetrees.h"
#include "printers_listed.h"
#include "settings_dialog_opener.h"

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Printerautoshare.h"
#include "autoconnect/Twainsourceaccess.h"
#include "console/Forms.h"
#include "console/when_shown.h"
#include "link/Uds_function.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace veltrane::testing {
namespace {

    using autoconnect::AutoConnectInfo;
    using autoconnect::TAutoConnectFm;

    class ScriptedTwainSources : public autoconnect::TwainSourceAccess {
    public:
        bool ready = true;
        std::vector<platform::TW_IDENTITY> sources;
        std::optional<std::string> picked;
        std::string preparedVid;
        std::function<void()> atPicker;

        bool MakeTwainReady() override { return ready; }
        uint16_t DsmIdentity(uint16_t message, platform::TW_IDENTITY& identity) override
        {
            if (message == platform::MSG_GETFIRST)
                next_ = 0;
            if (next_ >= sources.size())
                return platform::TWRC_ENDOFLIST;
            identity = sources[next_++];
            return platform::TWRC_SUCCESS;
        }
        void PreparePicker(const std::string& vid, const QPoint&) override { preparedVid = vid; }
        std::optional<std::string> RunPicker() override
        {
            if (atPicker)
                atPicker();
            return picked;
        }

    private:
        std::size_t next_ = 0;
    };

    platform::TW_IDENTITY Source(const std::string& name, const std::string& family = "Ostrander")
    {
        platform::TW_IDENTITY identity;
        identity.ProductName = name;
        identity.ProductFamily = family;
        return identity;
    }

    class SettingsDialogTest : public PrintThreadFixture {
    protected:
        void SetUp() override
        {
            PrintThreadFixture::SetUp();
            dialog_ = std::make_unique<TAutoConnectFm>();
            share_ = subsystem().MakeForm("AutoShareFm");
            console::AutoShareFm = share_.get();
            autoconnect::InstallTwainSourceAccess(&sources_);
            TAutoConnectFm::SleepForTests = [this](int ms) { slept_ += ms; };
        }

        void TearDown() override
        {
            TAutoConnectFm::SleepForTests = nullptr;
            autoconnect::InstallTwainSourceAccess(nullptr);
            dialog_.reset();
            console::AutoShareFm = nullptr;
            share_.reset();
            PrintThreadFixture::TearDown();
        }

        static autoconnect::AutoConnectSubsystem& subsystem()
        {
            return console::TheSubsystem<autoconnect::AutoConnectSubsystem>();
        }

        void AddDeviceTrees(const std::string& reg) { testing::AddDeviceTrees(Folder(), reg); }

        // The record key of device `number`, with the server's and device's texts.
        AutoConnectInfo KeyOf(uint8_t number)
        {
            const autoconnect::AutoConnectBinding b = Binding(number, "");
            AutoConnectInfo info
                = autoconnect::KeyedRecord(b.ServerMAC, b.DeviceVid, b.DevicePid, b.DeviceSNo);
            info.ServerName = b.ServerName;
            info.ServerIP = b.ServerIP;
            info.DeviceType = b.DeviceType;
            info.DeviceManufacturer = b.DeviceManufacturer;
            info.DeviceProduct = b.DeviceProduct;
            return info;
        }

        // The dialog opened for the device node `child`, as its opener fills it.
        TAutoConnectFm& Open(int child)
        {
            setting_ = KeyOf(static_cast<uint8_t>(child + 1));
            return OpenSettingsDialog(*dialog_, server_->child(child), setting_);
        }

        std::optional<AutoConnectInfo> Stored(uint8_t number)
        {
            AutoConnectInfo info = KeyOf(number);
            if (!autoconnect::ReadDeviceReg(console::kSettingsKey, info))
                return std::nullopt;
            return info;
        }

        int BusCount(uint32_t code) { return static_cast<int>(BusRequests(code).size()); }

        ScriptedTwainSources sources_;
        AutoConnectInfo setting_;
        int64_t slept_ = 0;
        std::unique_ptr<TAutoConnectFm> dialog_;

    private:
        std::unique_ptr<QWidget> share_;
    };

    // A stored queue beats the identified one; without one the identified queue shows with
    // the red note; with none found, the maroon note and the box off. Panels by class.
    TEST_F(SettingsDialogTest, ShowsTheStoredQueueBeforeTheIdentifiedOneAndPanelsByClass)
    {
        simbus::SimDevice scanner = Printer(3);
        scanner.type = "SCANNER";
        Setup({ Printer(1), Printer(2), scanner, Printer(4) }, { Queue(1), Queue(2) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)) + PrinterDeviceTree(2, "Ostr Found 2")
            + ScannerDeviceTree(3, "Ostrander Scan 3", "Ostrander Scan 3 TWAIN") + PrinterDeviceTree(4, ""));
        AutoConnectInfo stored = KeyOf(1);
        stored.PrinterEnable = 1;
        stored.PrinterName = "Chosen Queue";
        stored.PrinterPort = "USB009";
        ASSERT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, stored));

        TAutoConnectFm& dialog = Open(0);
        EXPECT_EQ(dialog.Label_Server->text().toStdString(), "LB1 - " + std::string(kServerIp));
        EXPECT_EQ(dialog.Label_Device->text(), "PRINTER - Ostrander - Laser 1");
        EXPECT_EQ(dialog.Edit_AutoPrintDriver->text(), "Chosen Queue");
        EXPECT_EQ(dialog.Label_PrinterPort->text(), "USB009");
        EXPECT_TRUE(dialog.CheckBox_AutoPrintEnabled->isChecked());
        EXPECT_TRUE(dialog.Btn_AutoPrintChange->isEnabled());
        EXPECT_TRUE(dialog.Label_AutoPrintNote->isHidden());
        EXPECT_FALSE(dialog.Panel_AutoPrint->isHidden());
        EXPECT_TRUE(dialog.Panel_AutoFax->isHidden());
        EXPECT_TRUE(dialog.Panel_AutoScan->isHidden());
        dialog.close();

        Open(1);
        EXPECT_EQ(dialog.Edit_AutoPrintDriver->text(), "Ostr Found 2");
        EXPECT_EQ(dialog.Label_PrinterPort->text(), "USB002");
        EXPECT_FALSE(dialog.Label_AutoPrintNote->isHidden());
        EXPECT_TRUE(dialog.CheckBox_AutoPrintEnabled->isEnabled());
        EXPECT_FALSE(dialog.CheckBox_AutoPrintEnabled->isChecked());
        EXPECT_FALSE(dialog.Btn_AutoPrintChange->isEnabled());
        dialog.close();

        // A printer whose function has no queue on this computer.
        Open(3);
        EXPECT_TRUE(dialog.Edit_AutoPrintDriver->text().isEmpty());
        EXPECT_FALSE(dialog.Label_AutoPrintNote_NotFound->isHidden());
        EXPECT_FALSE(dialog.CheckBox_AutoPrintEnabled->isEnabled());
        EXPECT_FALSE(dialog.CheckBox_AutoPrintEnabled->isChecked());
        dialog.close();

        sources_.sources = { Source("Ostrander Scan 3 TWAIN") };
        Open(2);
        EXPECT_TRUE(dialog.Panel_AutoPrint->isHidden());
        EXPECT_FALSE(dialog.Panel_AutoScan->isHidden());
        EXPECT_EQ(dialog.Label_Device->text(), "SCANNER - Ostrander - Laser 3");
        EXPECT_EQ(dialog.Edit_WIA->text(), "Ostrander Scan 3");
        EXPECT_EQ(dialog.Edit_Twain->text(), "Ostrander Scan 3 TWAIN");
        EXPECT_EQ(dialog.Edit_Twain->toolTip(), dialog.Edit_Twain->text());
        EXPECT_TRUE(dialog.RBtn_WIA->isChecked());
        EXPECT_TRUE(dialog.RBtn_Twain->isEnabled());
        EXPECT_TRUE(dialog.CheckBox_AutoScanToTwain->isEnabled());
        dialog.close();
    }

    // Equal queues are refused and nothing is written; Apply stores AutoAskUser "1" and
    // keeps the reserved values it read; a failed store is said and the dialog stays.
    TEST_F(SettingsDialogTest, ApplyRefusesEqualQueuesAndKeepsTheReservedValues)
    {
        Setup({ Printer(1) }, { Queue(1) });
        AutoConnectInfo stored = KeyOf(1);
        stored.PrinterName = "Same";
        stored.FaxName = "Same";
        stored.Reserve2 = "kept two";
        stored.Reserve3 = "kept three";
        ASSERT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, stored));

        TAutoConnectFm& dialog = Open(0);
        dialog.ApplyBtn->click();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(platform::ShownMessageBoxes()[0].request.text,
            "Auto-Connect Printer Driver and Auto-Connect Fax Driver can't be the same!");
        EXPECT_EQ(Stored(1)->AutoAskUser, 0);

        dialog.Edit_AutoFaxDriver->setText("Other");
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::StopBeforeRename);
        dialog.ApplyBtn->click();
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::None);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(platform::ShownMessageBoxes().back().request.text, autoconnect::kDeviceSettingsNotSaved);

        dialog.ApplyBtn->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const std::optional<AutoConnectInfo> after = Stored(1);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->AutoAskUser, 1);
        EXPECT_EQ(after->FaxName, "Other");
        EXPECT_EQ(after->Reserve2, "kept two");
        EXPECT_EQ(after->Reserve3, "kept three");
        EXPECT_EQ(setting_, *after);
    }

    // The printer Change opens the printer choice to pick only: the chosen queue and its
    // port come back; lists and record stay.
    TEST_F(SettingsDialogTest, PrinterChangePicksAQueueWithItsPort)
    {
        Setup({ Printer(1) }, { Queue(1), Queue(2) });
        AddDeviceTrees(PrinterDeviceTree(1, QueueOf(1)));
        TAutoConnectFm& dialog = Open(0);
        dialog.CheckBox_AutoPrintEnabled->click();
        ASSERT_TRUE(dialog.Btn_AutoPrintChange->isEnabled());
        auto* share = qobject_cast<autoconnect::TAutoShareFm*>(console::AutoShareFm);
        WhenListed(*share, [&] {
            EXPECT_EQ(share->PickOnly, 1);
            EXPECT_EQ(share->RecommendedQueue, QueueOf(1));
            for (int row = 0; row < share->RowCount(); ++row)
                if (share->RowAt(row).Name == QueueOf(2))
                    share->PrinterListViewMouseDown(share->PrinterListView->topLevelItem(row));
            share->AddButton->click();
        });
        dialog.Btn_AutoPrintChange->click();
        EXPECT_EQ(dialog.Edit_AutoPrintDriver->text().toStdString(), QueueOf(2));
        EXPECT_EQ(dialog.Label_PrinterPort->text(), kUsbPort);
        EXPECT_TRUE(Lists().ACPrinterList.empty());
        EXPECT_FALSE(Stored(1));
    }

    // The search claims and locks a device held by nobody, waits until the server reports
    // this computer as its holder, takes the best source (exact, then the TWAIN name in
    // it, then the WIA name in it; the WIA bridge's sources never), and gives it back.
    TEST_F(SettingsDialogTest, SearchAttachesAFreeDeviceAndFindsItsSource)
    {
        Setup({ Printer(1) }, {});
        TAutoConnectFm& dialog = Open(0);
        struct Case {
            std::vector<platform::TW_IDENTITY> sources;
            std::string found;
        };
        const std::vector<Case> cases = {
            { { Source("Hydra WIA Scan"), Source("Hydra Scan Pro"), Source("Hydra Scan"), Source("Corvel") },
                "Hydra Scan" },
            { { Source("Hydra Scan Pro"), Source("My Hydra Scan Pro 2"), Source("Corvel") },
                "My Hydra Scan Pro 2" },
            { { Source("Lux Hydra H9"), Source("Other", "WIA Family") }, "Lux Hydra H9" },
            { { Source("Corvel") }, "unchanged" },
        };
        for (const Case& c : cases) {
            sources_.sources = c.sources;
            driver_.clearRequests();
            std::string found = "unchanged";
            EXPECT_TRUE(dialog.FindTwainSourceForDevice(
                dialog.BusHandle, dialog.DeviceNo, found, "Hydra Scan", "Hydra H9", ""));
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(BusCount(link::IOCTL_CLAIM_DEVICE), 1);
            ASSERT_EQ(BusCount(link::IOCTL_LOCK_DEVICE), 1);
            EXPECT_EQ(Seconds(BusRequests(link::IOCTL_LOCK_DEVICE)[0]), 3600u);
            EXPECT_EQ(BusCount(link::IOCTL_UNLOCK_DEVICE), 1);
            EXPECT_EQ(BusCount(link::IOCTL_RELEASE_DEVICE), 1);
        }
        EXPECT_EQ(DeviceState(1).owner, "");

        // No TWAIN driver, no bus: false, logged, the bus untouched.
        driver_.clearRequests();
        sources_.ready = false;
        std::string found;
        EXPECT_FALSE(dialog.FindTwainSourceForDevice(dialog.BusHandle, dialog.DeviceNo, found, "x", "y", ""));
        sources_.ready = true;
        EXPECT_FALSE(dialog.FindTwainSourceForDevice(-1, dialog.DeviceNo, found, "x", "y", ""));
        EXPECT_TRUE(driver_.requests().empty());
        EXPECT_EQ(LogsWith(">>> Setup scan driver failed ! [MFP Server not exist?]").size(), 1u);
    }

    // The wait for ownership ends: a server that never reports this computer as the holder
    // makes the search fail, and the claim is given back. A failed release is no success.
    TEST_F(SettingsDialogTest, TheOwnershipWaitEndsAndAFailedReleaseIsNoSuccess)
    {
        Setup({ Printer(1, 1'000'000'000) }, {});
        TAutoConnectFm& dialog = Open(0);
        std::string found;
        EXPECT_FALSE(dialog.FindTwainSourceForDevice(dialog.BusHandle, dialog.DeviceNo, found, "x", "y", ""));
        EXPECT_EQ(slept_, 1000 + 200 * TAutoConnectFm::kOwnershipWaitSteps);
        EXPECT_EQ(BusCount(link::IOCTL_RELEASE_DEVICE), 1);
        EXPECT_EQ(DeviceState(1).owner, "");

        EditDevice(1, [](simbus::SimDevice& d) { d.ownerReportedAfterMs = 0; });
        driver_.edit(
            [](simbus::BusScenario& s) { s.buses[0].faults.refuse[link::IOCTL_RELEASE_DEVICE] = 31; });
        EXPECT_FALSE(dialog.FindTwainSourceForDevice(dialog.BusHandle, dialog.DeviceNo, found, "x", "y", ""));
        EXPECT_EQ(LogsWith("[Disconnect device failed !]").size(), 1u);
    }

    // Scanner Change on a device this computer holds (the user's Connect) neither claims,
    // locks nor releases it; the picked source fills the TWAIN edit. On a free device the
    // claim is given back before the picker shows.
    TEST_F(SettingsDialogTest, ScannerChangeLeavesADeviceThisComputerHoldsHeld)
    {
        Setup({ Printer(1), Printer(2) }, {});
        EditDevice(1, [&](simbus::SimDevice& d) {
            d.owner = Form().ComputerName;
            d.lockKind = link::LOCK_KIND_MANUAL;
        });
        Form().getDevList(server_);
        driver_.clearRequests();
        TAutoConnectFm& dialog = Open(0);
        ASSERT_EQ(dialog.Owner, Form().ComputerName);
        sources_.picked = "Picked Source";
        dialog.Btn_AutoScanChange->click();
        EXPECT_EQ(sources_.preparedVid, "1A2B");
        EXPECT_EQ(dialog.Edit_Twain->text(), "Picked Source");
        EXPECT_TRUE(dialog.RBtn_Twain->isEnabled());
        for (uint32_t code : { link::IOCTL_CLAIM_DEVICE, link::IOCTL_LOCK_DEVICE, link::IOCTL_UNLOCK_DEVICE,
                 link::IOCTL_RELEASE_DEVICE })
            EXPECT_EQ(BusCount(code), 0) << code;
        EXPECT_EQ(DeviceState(1).owner, Form().ComputerName);
        dialog.close();

        Open(1);
        bool releasedBeforePicker = false;
        sources_.atPicker = [&] { releasedBeforePicker = BusCount(link::IOCTL_RELEASE_DEVICE) == 1; };
        dialog.Btn_AutoScanChange->click();
        EXPECT_TRUE(releasedBeforePicker);
        EXPECT_EQ(BusCount(link::IOCTL_CLAIM_DEVICE), 1);

        // No TWAIN driver: said, nothing attached.
        driver_.clearRequests();
        sources_.ready = false;
        dialog.Btn_AutoScanChange->click();
        EXPECT_EQ(
            platform::ShownMessageBoxes().back().request.text, "No TWAIN driver was found on this system.");
        EXPECT_TRUE(driver_.requests().empty());
    }

} // namespace
} // namespace veltrane::testing
