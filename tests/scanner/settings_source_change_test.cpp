// The per-device settings dialog's scanner Change over the scanner's own side: the source
// picker opens to pick only, for the device's vendor, beside the dialog, with the scan
// window's sources (a scripted driver); the source chosen comes back into the dialog and
// is stored with Apply, while the scan window's own source stays; Cancel or a closed
// picker changes nothing, and a picker that is showing already is neither refilled nor
// shown again.

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Twainsourceaccess.h"
#include "autoconnect/settings_dialog_opener.h"
#include "console/device_fixture.h"
#include "console/when_shown.h"
#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Scannersubsystem.h"
#include "tests/support/FakeScanDriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <fstream>

namespace veltrane::testing {
namespace {

    using autoconnect::AutoConnectInfo;
    using autoconnect::TAutoConnectFm;
    using scanner::TDataSrcDlg;

    constexpr const char* kStoredSource = "Mintra Scanmate 7";

    scanner::ScannerSubsystem& ScanSubsystem()
    {
        return console::TheSubsystem<scanner::ScannerSubsystem>();
    }

    class SettingsSourceChangeTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            // The machine's device tree knows the device as a scanner.
            std::ifstream tree(VELTRANE_SOURCE_DIR "/tests/scanner/devicetree/scanners.reg");
            std::ofstream(Folder() + "/system.reg") << tree.rdbuf();
            scanner::InstallScanner();
            test::FakeScanScript script;
            script.sources.clear();
            for (const char* caption :
                { kStoredSource, "Hydra H900 TWAIN", "Mintra Network Scanner", "Corvel Flatbed 2" })
                script.sources.push_back({ "Maker", "scanner", caption, std::string("fake:") + caption });
            fake_ = std::make_unique<test::FakeScanDriver>(script);
            scan_ = std::make_unique<scanner::TNetScanFm>(nullptr, fake_.get());
            scan_->SrcLabel->setText("before");
            picker_ = std::make_unique<TDataSrcDlg>();
            ScanSubsystem().Forms = { picker_.get(), scan_.get(), nullptr, nullptr };
            autoconnect::InstallTwainSourceAccess(&ScanSubsystem().TwainSources);
            TAutoConnectFm::SleepForTests = [](int) {};
            server_ = ConnectedServer({ Scanner() });
            dialog_ = std::make_unique<TAutoConnectFm>();
        }

        void TearDown() override
        {
            dialog_.reset();
            TAutoConnectFm::SleepForTests = nullptr;
            autoconnect::InstallTwainSourceAccess(nullptr);
            DeviceFixture::TearDown();
            ScanSubsystem().Forms = {};
            picker_.reset();
            scan_.reset();
            fake_.reset();
            scanner::RemoveScanner();
        }

        // The scanner the machine's device tree knows as Vid_2F1A&Pid_0C01\SN1.
        static SimDevice Scanner()
        {
            SimDevice device = Device(1, "SCANNER", "Scanmate 7");
            device.vid = 0x2F1A;
            device.pid = 0x0C01;
            return device;
        }

        AutoConnectInfo Key()
        {
            AutoConnectInfo info;
            info.ServerMAC = console::ServerOf(server_)->MacText;
            info.DeviceVid = "2F1A";
            info.DevicePid = "0C01";
            info.DeviceSNo = "SN1";
            return info;
        }

        std::optional<AutoConnectInfo> Stored()
        {
            AutoConnectInfo info = Key();
            if (!autoconnect::ReadDeviceReg(console::kSettingsKey, info))
                return std::nullopt;
            return info;
        }

        // The dialog opened for the device, whose record holds kStoredSource as its TWAIN
        // source.
        TAutoConnectFm& Open()
        {
            AutoConnectInfo stored = Key();
            stored.ScanIndex = 2;
            stored.ScanNameTwain = kStoredSource;
            EXPECT_TRUE(autoconnect::WriteDeviceReg(console::kSettingsKey, stored));
            dialog_->close();
            setting_ = Key();
            return OpenSettingsDialog(*dialog_, server_->child(0), setting_);
        }

        int PickerRow(const std::string& caption)
        {
            for (int i = 0; i < picker_->SrcListView->topLevelItemCount(); ++i)
                if (picker_->SrcListView->topLevelItem(i)->text(0).toStdString() == caption)
                    return i;
            return -1;
        }

        QTreeWidgetItem* server_ = nullptr;
        std::unique_ptr<test::FakeScanDriver> fake_;
        std::unique_ptr<scanner::TNetScanFm> scan_;
        std::unique_ptr<TDataSrcDlg> picker_;
        std::unique_ptr<TAutoConnectFm> dialog_;
        AutoConnectInfo setting_;
    };

    // The picker opens to pick only, for the device's vendor, at the dialog's right edge
    // beside the scanner panel, nothing preselected; what the user does in it decides the
    // dialog's TWAIN source, which Apply stores. The scan window's source never changes.
    TEST_F(SettingsSourceChangeTest, ThePickersAnswerBecomesTheDialogsSourceAndCancelKeepsIt)
    {
        struct Case {
            const char* rule;
            const char* row; // the row selected before the answer; null: none
            std::function<void(TDataSrcDlg&)> answer;
            std::string source; // the dialog's TWAIN source afterwards
        };
        const std::vector<Case> cases {
            { "OK takes the selected row", "Hydra H900 TWAIN", [](TDataSrcDlg& p) { p.BtnOK->click(); },
                "Hydra H900 TWAIN" },
            { "a double-click takes its row", "Corvel Flatbed 2",
                [](TDataSrcDlg& p) { p.SrcListViewDblClick(); }, "Corvel Flatbed 2" },
            { "Cancel changes nothing", "Hydra H900 TWAIN", [](TDataSrcDlg& p) { p.BtnCancel->click(); },
                kStoredSource },
            { "a picker closed by its window changes nothing", "Corvel Flatbed 2",
                [](TDataSrcDlg& p) { p.close(); }, kStoredSource },
            { "OK with no row selected does not close the picker", nullptr,
                [](TDataSrcDlg& p) {
                    p.BtnOK->click();
                    EXPECT_TRUE(p.isVisible());
                    p.BtnCancel->click();
                },
                kStoredSource },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rule);
            TAutoConnectFm& dialog = Open();
            ASSERT_FALSE(dialog.Panel_AutoScan->isHidden());
            ASSERT_EQ(dialog.Edit_Twain->text(), kStoredSource);
            const QPoint besideScanner(dialog.x() + dialog.frameGeometry().width(),
                dialog.y() + dialog.Panel_Main->y() + dialog.Panel_AutoScan->y());
            bool shown = false;
            WhenShown(picker_.get(), [&] {
                shown = true;
                EXPECT_EQ(picker_->PickOnly, 1);
                EXPECT_EQ(picker_->Vid, "2F1A");
                EXPECT_EQ(picker_->pos(), besideScanner);
                EXPECT_EQ(picker_->Captions(),
                    (std::vector<std::string> { kStoredSource, "Hydra H900 TWAIN", "Corvel Flatbed 2" }));
                EXPECT_TRUE(picker_->SrcListView->selectedItems().isEmpty());
                EXPECT_FALSE(picker_->BtnOK->isEnabled());
                if (c.row) {
                    const int row = PickerRow(c.row);
                    ASSERT_GE(row, 0);
                    picker_->SrcListView->topLevelItem(row)->setSelected(true);
                    picker_->SrcListViewMouseDown(picker_->SrcListView->topLevelItem(row));
                }
                c.answer(*picker_);
                if (picker_->isVisible())
                    picker_->BtnCancel->click();
            });
            dialog.Btn_AutoScanChange->click();
            EXPECT_TRUE(shown);
            EXPECT_FALSE(picker_->isVisible());
            EXPECT_EQ(dialog.Edit_Twain->text().toStdString(), c.source);
            EXPECT_TRUE(dialog.RBtn_Twain->isEnabled());
            // Only picked: the scan window's data source and its label stay.
            EXPECT_FALSE(scan_->Ombrel.DataSource().has_value());
            EXPECT_EQ(scan_->SrcLabel->text(), "before");
            // The record changes only with Apply.
            ASSERT_TRUE(Stored());
            EXPECT_EQ(Stored()->ScanNameTwain, kStoredSource);
            dialog.ApplyBtn->click();
            ASSERT_TRUE(Stored());
            EXPECT_EQ(Stored()->ScanNameTwain, c.source);
            EXPECT_EQ(Stored()->ScanIndex, 2);
        }
    }

    // A picker that is showing already (the Network Scanner action's) is neither refilled
    // under its rows nor shown a second time: the dialog's source stays.
    TEST_F(SettingsSourceChangeTest, APickerShowingAlreadyIsLeftAsItIs)
    {
        TAutoConnectFm& dialog = Open();
        picker_->SetScanWindow(scan_.get());
        picker_->Vid = "04E8";
        picker_->PickOnly = 0;
        picker_->FillSourceList();
        picker_->show();
        const int listings = fake_->SourceListings();
        dialog.Btn_AutoScanChange->click();
        EXPECT_EQ(dialog.Edit_Twain->text(), kStoredSource);
        EXPECT_EQ(picker_->Vid, "04E8");
        EXPECT_EQ(picker_->PickOnly, 0);
        EXPECT_EQ(fake_->SourceListings(), listings);
        EXPECT_TRUE(picker_->isVisible());
        picker_->hide();

        // Once it is gone, Change opens it again.
        WhenShown(picker_.get(), [&] {
            const int row = PickerRow("Corvel Flatbed 2");
            if (row >= 0) {
                picker_->SrcListView->topLevelItem(row)->setSelected(true);
                picker_->SrcListViewMouseDown(picker_->SrcListView->topLevelItem(row));
                picker_->BtnOK->click();
            }
            if (picker_->isVisible())
                picker_->BtnCancel->click();
        });
        dialog.Btn_AutoScanChange->click();
        EXPECT_EQ(dialog.Edit_Twain->text(), "Corvel Flatbed 2");
    }

} // namespace
} // namespace veltrane::testing
