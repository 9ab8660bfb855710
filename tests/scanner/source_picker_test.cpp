// The scanner source picker over a scripted list of sources: which source the drivers
// recommend and which is preselected, the sources left out, the 32-entry table, the badge
// and the row colours as drawn, OK's rules and what OK hands to the scan window.

#include "autoconnect/Vendordriverlists.h"
#include "console/when_shown.h"
#include "scan_fixture.h"
#include "scanner/Datasourcedialog.h"
#include "tests/support/FakeScanDriver.h"

#include <QTreeWidget>

namespace veltrane::testing {
namespace {

    using scanner::RecommendSource;
    using scanner::TDataSrcDlg;

    // Checks the source picker in two layers: the free function RecommendSource over case tables,
    // then the picker itself inside a fixture whose Picker call builds a scripted driver, a scan
    // window over it and a picker over that window, and fills the list. Picker must run before
    // Row, Run or any use of picker_, and each call replaces all three objects, so every case
    // starts from its own source list. Run shows the picker modally and acts through a callback
    // fired on show, so that callback must close the picker for the test to go on.
    // VendorDriverLists is global state shared with the picker's filter.
    TEST(SourceRecommendation, TheDriversNamesChooseTheBadgeAndTheLastChoiceThePreselection)
    {
        // An empty recommended or choice string expects that nothing is badged or preselected.
        struct Case {
            const char* rule;
            std::vector<std::string> captions;
            std::string last;
            std::string twain;
            std::string wia;
            std::string recommended;
            std::string choice;
        };
        // For example, in the first case both "Scan Pro" and "Scan Pro TWAIN" count as exact for
        // the TWAIN name "Scan Pro", and the later one in list order, "Scan Pro TWAIN", is
        // expected.
        const std::vector<Case> cases {
            { "both exact captions count, the later wins; the WIA one is only a WIA candidate",
                { "Scan Pro", "Scan Pro TWAIN", "Scan Pro WIA" }, "", "Scan Pro", "", "Scan Pro TWAIN",
                "Scan Pro TWAIN" },
            { "an exact caption beats one that only contains the name", { "Scan Pro TWAIN", "Scan Pro X" }, "",
                "Scan Pro", "", "Scan Pro TWAIN", "Scan Pro TWAIN" },
            { "a caption containing the TWAIN name", { "Other", "Hydra H900 TWAIN 2" }, "", "Hydra H900", "",
                "Hydra H900 TWAIN 2", "Hydra H900 TWAIN 2" },
            { "the WIA name in a non-WIA caption", { "Hydra H900 Driver" }, "", "Nothing", "H900",
                "Hydra H900 Driver", "Hydra H900 Driver" },
            { "the WIA bridge when nothing else fits", { "Other", "WIA-Hydra H900" }, "", "", "Hydra H900",
                "WIA-Hydra H900", "WIA-Hydra H900" },
            { "lower-case wia is no WIA caption", { "Hydra wia", "Hydra WIA" }, "", "Hydra", "", "Hydra wia",
                "Hydra wia" },
            { "equality is case-sensitive", { "scan pro" }, "", "Scan Pro", "", "", "" },
            { "the last choice is preselected, the badge stays", { "Scan Pro", "Mintra Scanmate 7" },
                "Mintra Scanmate 7", "Scan Pro", "", "Scan Pro", "Mintra Scanmate 7" },
            { "a last choice no longer listed", { "Scan Pro" }, "Gone", "Scan Pro", "", "Scan Pro", "Scan Pro" },
            { "no driver names: only the last choice", { "Scan Pro" }, "Scan Pro", "", "", "", "Scan Pro" },
            { "nothing fits", { "Scan Pro" }, "", "Other", "Else", "", "" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rule);
            // The cases show the rule for Choice: it is the last choice when that caption is
            // listed, and otherwise the recommendation, as in "a last choice no longer listed".
            const auto result = RecommendSource(c.captions, c.last, c.twain, c.wia);
            EXPECT_EQ(result.Recommended, c.recommended);
            EXPECT_EQ(result.Choice, c.choice);
        }
    }

    class SourcePickerTest : public ScanTest {
    protected:
        // The global vendor lists are cleared so that lists set here hide no sources in later
        // tests; the objects are reset picker first, then scan window, then driver, the reverse of
        // construction, since each was built over a pointer to the next.
        void TearDown() override
        {
            autoconnect::VendorDriverLists.clear();
            picker_.reset();
            scanWindow_.reset();
            driver_.reset();
            ScanTest::TearDown();
        }

        // The picker over the scan window of a scripted driver with sources of these
        // captions, filled.
        TDataSrcDlg& Picker(const std::vector<std::string>& captions, const std::string& vid = "1D6B")
        {
            test::FakeScanScript script;
            // Clearing leaves only the given captions, so counts and rows match the vector
            // exactly.
            script.sources.clear();
            for (std::size_t i = 0; i < captions.size(); ++i)
                script.sources.push_back({ "Maker", "scanner", captions[i], "fake:" + std::to_string(i) });
            driver_ = std::make_unique<test::FakeScanDriver>(script);
            scanWindow_ = std::make_unique<scanner::TNetScanFm>(nullptr, driver_.get());
            scanWindow_->SrcLabel->setText("before");
            picker_ = std::make_unique<TDataSrcDlg>(nullptr, scanWindow_.get());
            // Vid is set before the fill because the vendor filter reads it.
            picker_->Vid = vid;
            // count_ holds what the fill returns: the number of sources read, including those left
            // out of the list, capped at 32.
            count_ = picker_->FillSourceList();
            return *picker_;
        }

        // Shows the picker modally, acts on it once shown, and returns its result.
        int Run(const std::function<void(TDataSrcDlg&)>& act)
        {
            // exec blocks until act closes the picker; its result is 1 after OK and 2 after Cancel
            // in the tests below.
            WhenShown(picker_.get(), [this, act] { act(*picker_); });
            return picker_->exec();
        }

        // Rows are indexed in the current display order, which changes once a last choice is moved
        // to the top.
        QTreeWidgetItem* Row(int i) { return picker_->SrcListView->topLevelItem(i); }

        std::unique_ptr<test::FakeScanDriver> driver_;
        std::unique_ptr<scanner::TNetScanFm> scanWindow_;
        std::unique_ptr<TDataSrcDlg> picker_;
        int count_ = 0;
    };

    TEST_F(SourcePickerTest, NetworkScannersAndCaptionsWithoutRoomForTheirEndAreNotListed)
    {
        // The 34-character caption is dropped and the 33-character one kept, and the network
        // scanner test ignores case, so "mintra NETWORK scanner 2" is dropped too.
        TDataSrcDlg& picker = Picker({ "Mintra Network Scanner", "Scan Pro", "mintra NETWORK scanner 2",
            std::string(34, 'x'), std::string(33, 'y') });
        EXPECT_EQ(picker.Captions(), (std::vector<std::string> { "Scan Pro", std::string(33, 'y') }));
        // All five sources were read even though only two are listed.
        EXPECT_EQ(count_, 5);
        EXPECT_FALSE(picker.BtnOK->isEnabled());
        EXPECT_TRUE(picker.Result.empty());
    }

    TEST_F(SourcePickerTest, AtMost32SourcesAreRead)
    {
        std::vector<std::string> captions;
        // Thirty-three sources are scripted; the 33rd must be neither counted nor listed, and the
        // 32nd lands at table index 31.
        for (int i = 1; i <= 33; ++i)
            captions.push_back("Source " + std::to_string(i));
        TDataSrcDlg& picker = Picker(captions);
        EXPECT_EQ(count_, 32);
        EXPECT_EQ(picker.Captions().size(), 32u);
        EXPECT_EQ(picker.Captions().back(), "Source 32");
        EXPECT_EQ(picker.SourceTable[31].ProductName, "Source 32");
    }

    TEST_F(SourcePickerTest, OtherVendorsDriversAreHiddenOnlyByFragmentsThatSaySomething)
    {
        struct Case {
            const char* rule;
            std::vector<std::vector<std::string>> lists;
            std::string vid;
            std::vector<std::string> listed;
        };
        // Each case lists the same three captions and varies only the vendor lists and the
        // device's vid.
        const std::vector<std::string> all { "Mintra Scanmate 7", "Hydra H900", "Scan Pro" };
        const std::vector<Case> cases {
            { "no lists", {}, "1D6B", all },
            { "the device's own vendor unknown: nothing hidden", { { "VID=2A2A", "D1=Hydra" } }, "1D6B", all },
            { "another vendor's fragment hides its drivers, in any case",
                { { "VID=1D6B", "D1=Mintra" }, { "VID=2A2A", "D1=hydra" } }, "1D6B",
                { "Mintra Scanmate 7", "Scan Pro" } },
            { "an empty fragment hides nothing", { { "VID=1D6B", "D1=Mintra" }, { "VID=2A2A", "D1=" } }, "1D6B",
                all },
            { "the device's own fragments hide nothing", { { "VID=1D6B", "D1=Mintra", "D2=Scan" } }, "1D6B", all },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rule);
            // Assigned before Picker so the fresh fill sees this case's lists.
            autoconnect::VendorDriverLists = c.lists;
            EXPECT_EQ(Picker(all, c.vid).Captions(), c.listed);
        }
    }

    TEST_F(SourcePickerTest, TheLastChoiceComesFirstAndSelectedWhileTheBadgeStaysOnTheRecommendation)
    {
        TDataSrcDlg& picker = Picker({ "Scan Pro", "Hydra H900", "Mintra Scanmate 7" });
        // A fixed size keeps all three rows on screen for the grab below.
        picker.resize(420, 260);
        // The arguments are last choice, TWAIN name and WIA name: the last choice moves to the top
        // and is selected, while the badge follows the TWAIN match.
        picker.SelectRecommendedSource("Mintra Scanmate 7", "Scan Pro", "");
        EXPECT_EQ(picker.Captions(), (std::vector<std::string> { "Mintra Scanmate 7", "Scan Pro", "Hydra H900" }));
        EXPECT_EQ(picker.Recommended, "Scan Pro");
        EXPECT_TRUE(Row(0)->isSelected());
        EXPECT_EQ(picker.SrcListView->currentItem(), Row(0));
        EXPECT_TRUE(picker.BtnOK->isEnabled());

        // As drawn: the selected row light green, the badge red after the recommended
        // caption, no badge elsewhere.
        picker.show();
        // The grab is taken only after the window is exposed, so that the rows have been painted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        const QImage shot = picker.SrcListView->viewport()->grab().toImage();
        // Scans every pixel of the row's band in the viewport image for an exact colour match;
        // colours from neighbouring rows cannot leak in because only that row's rectangle is read.
        auto rowHas = [&](int row, const QColor& colour) {
            const QRect band = picker.SrcListView->visualItemRect(Row(row));
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x < band.right(); ++x)
                    if (shot.pixelColor(x, y) == colour)
                        return true;
            return false;
        };
        const QColor green(150, 250, 180);
        const QColor red(255, 51, 51);
        EXPECT_TRUE(rowHas(0, green));
        EXPECT_FALSE(rowHas(0, red));
        EXPECT_TRUE(rowHas(1, red));
        EXPECT_FALSE(rowHas(1, green));
        EXPECT_FALSE(rowHas(2, red));
        picker.hide();
    }

    TEST_F(SourcePickerTest, OkHandsTheSourceToTheScanWindowUnlessItOnlyPicks)
    {
        Picker({ "Scan Pro", "Hydra H900" });
        picker_->SelectRecommendedSource("", "Hydra H900", "");
        // Without PickOnly, OK also sets the scan window's data source and its label.
        EXPECT_EQ(Run([](TDataSrcDlg& picker) { picker.BtnOK->click(); }), 1);
        EXPECT_EQ(picker_->Result, "Hydra H900");
        ASSERT_TRUE(scanWindow_->Ombrel.DataSource().has_value());
        EXPECT_EQ(scanWindow_->Ombrel.DataSource()->DeviceName, "fake:1");
        EXPECT_EQ(scanWindow_->SrcLabel->text(), "Hydra H900");

        Picker({ "Scan Pro", "Hydra H900" });
        picker_->PickOnly = 1;
        picker_->SelectRecommendedSource("", "Scan Pro", "");
        // With PickOnly at 1 a double-click still yields the result, but the scan window's source
        // and its "before" label stay.
        EXPECT_EQ(Run([](TDataSrcDlg& picker) { picker.SrcListViewDblClick(); }), 1);
        EXPECT_EQ(picker_->Result, "Scan Pro");
        EXPECT_FALSE(scanWindow_->Ombrel.DataSource().has_value());
        EXPECT_EQ(scanWindow_->SrcLabel->text(), "before");
        // Every fill starts afresh: no result or badge carries over.
        picker_->FillSourceList();
        EXPECT_TRUE(picker_->Result.empty());
        EXPECT_TRUE(picker_->Recommended.empty());
    }

    TEST_F(SourcePickerTest, AClickOnARowDecidesOkAndCancelStoresNothing)
    {
        Picker({ "Scan Pro", "Hydra H900" });
        const int result = Run([this](TDataSrcDlg& picker) {
            EXPECT_FALSE(picker.BtnOK->isEnabled());
            const QRect row = picker.SrcListView->visualItemRect(Row(1));
            // A plain click selects row 1 and turns OK on; the control-click below deselects it
            // and turns OK off again.
            QTest::mousePress(picker.SrcListView->viewport(), Qt::LeftButton, {}, row.center());
            QTest::mouseRelease(picker.SrcListView->viewport(), Qt::LeftButton, {}, row.center());
            EXPECT_TRUE(picker.BtnOK->isEnabled());
            QTest::mousePress(picker.SrcListView->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
            QTest::mouseRelease(picker.SrcListView->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
            EXPECT_FALSE(picker.BtnOK->isEnabled());
            picker.BtnCancel->click();
        });
        // Cancel returns 2 and leaves both the result and the scan window's source empty.
        EXPECT_EQ(result, 2);
        EXPECT_TRUE(picker_->Result.empty());
        EXPECT_FALSE(scanWindow_->Ombrel.DataSource().has_value());
    }

    TEST_F(SourcePickerTest, WithNoSourceTheUserIsToldAndOkNeverComesOn)
    {
        // The only caption is a network scanner, so the list starts empty.
        Picker({ "Mintra Network Scanner" });
        const int result = Run([this](TDataSrcDlg& picker) {
            // Asking for the left-out caption by name finds no row, so nothing is selected and the
            // double-click has nothing to take.
            picker.SelectRecommendedSource("Mintra Network Scanner", "Mintra", "Mintra");
            picker.SrcListViewDblClick();
            EXPECT_FALSE(picker.BtnOK->isEnabled());
            // OK is disabled, so the click leaves the picker open and only Cancel closes it.
            picker.BtnOK->click();
            EXPECT_TRUE(picker.isVisible());
            picker.BtnCancel->click();
        });
        EXPECT_EQ(result, 2);
        // The single message box, recorded by the fixture, tells the user no source was found.
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].request.text, "No scan device was found on this system.");
    }

} // namespace
} // namespace veltrane::testing
