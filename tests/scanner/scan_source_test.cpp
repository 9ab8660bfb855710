// The scan window's source settings and its stop, over SANE's test backend: Scan opens the
// source's own settings dialog over what the device offers and scans with what it chose;
// its Cancel leaves the window and the previous group as they were; a feeder's batch
// stopped from the window ends after the page being read, and the pages that arrived are
// saved and named.
#include "scan_fixture.h"

#include "scanner/Dibfile.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <functional>

namespace veltrane::testing {
namespace {

    using ScanSourceTest = ScanTest;

    // A BMP page file's width, height and bits.
    struct PageSize {
        int width = 0;
        int height = 0;
        int bits = 0;
        bool operator==(const PageSize&) const = default;
    };
    std::optional<PageSize> PageOf(const std::string& path)
    {
        const auto dib = scanner::LoadDibFromBmp(path);
        if (!dib)
            return std::nullopt;
        const auto layout = scanner::CheckDib(*dib);
        return PageSize { layout->width, static_cast<int>(layout->rows()), layout->bits };
    }

    TEST_F(ScanSourceTest, ScanShowsTheSourcesSettingsAndScansWithWhatTheyChose)
    {
        auto& window = MakeWindow();
        window.FileNameEdit->setText("Area");
        Format(window, 1);
        platform::ScanOptions choice;
        choice.Source = "Flatbed";
        choice.Mode = "Gray";
        choice.Resolution = 75;
        choice.Area = platform::ScanArea { 10, 20, 40, 60 };
        scanner::SetNextDeviceDialogAnswer(choice);
        window.ScanBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&window] { return window.Idle(); }, 300000));

        ASSERT_EQ(scanner::ShownDeviceDialogs().size(), 1u);
        const platform::ScanChoices offered = scanner::ShownDeviceDialogs()[0];
        EXPECT_EQ(offered.Sources, (std::vector<std::string> { "Flatbed", "Automatic Document Feeder" }));
        EXPECT_EQ(offered.Modes, (std::vector<std::string> { "Gray", "Color" }));
        EXPECT_EQ(offered.MinResolution, 1);
        EXPECT_EQ(offered.MaxResolution, 1200);
        ASSERT_TRUE(offered.Area);
        EXPECT_EQ(offered.Bed, (platform::ScanArea { 0, 0, 200, 200 }));
        // 30 x 40 mm at 75 dpi, grey, as scanimage scans the same settings.
        EXPECT_EQ(PageOf(PicturePath("Area.bmp")), (PageSize { 88, 118, 8 }));
        EXPECT_EQ(window.InfoSText_Res->text(), "75 dpi");
        EXPECT_TRUE(Boxes().empty());

        // The next Scan's dialog starts from that choice. Its Cancel scans nothing and
        // keeps the group on show.
        scanner::SetNextDeviceDialogAnswer(std::nullopt);
        window.ScanBtn->click();
        ASSERT_EQ(scanner::ShownDeviceDialogs().size(), 2u);
        const platform::ScanChoices again = scanner::ShownDeviceDialogs()[1];
        EXPECT_EQ(again.Source, "Flatbed");
        EXPECT_EQ(again.Mode, "Gray");
        EXPECT_EQ(again.Resolution, 75);
        EXPECT_EQ(again.Area, choice.Area);
        EXPECT_TRUE(window.Idle());
        EXPECT_TRUE(window.TimeoutTimer->isActive());
        EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Area.bmp" });
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(window.PageCount, 1);
        EXPECT_EQ(window.TotalLabel->text(), "1");
        EXPECT_EQ(window.ScanFileName, PicturePath("Area.bmp"));
        window.NBtnClick();
        EXPECT_EQ(window.InfoSText_FileName->text(), "Area.bmp");
        EXPECT_TRUE(Boxes().empty()) << "the group on show still pages";
    }

    // The dialog itself, as the user meets it: the source's name as its caption, the
    // device's values in its controls, and what is set there scanned.
    TEST_F(ScanSourceTest, TheSettingsDialogsControlsCarryTheChoice)
    {
        auto& window = MakeWindow();
        window.FileNameEdit->setText("Dialog");
        Format(window, 1);
        QString caption;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != "DeviceDlg")
                return;
            answer.stop();
            caption = dialog->windowTitle();
            dialog->findChild<QComboBox*>("SourceComboBox")->setCurrentText("Flatbed");
            dialog->findChild<QComboBox*>("ModeComboBox")->setCurrentText("Color");
            dialog->findChild<QSpinBox*>("ResolutionSpinBox")->setValue(50);
            dialog->findChild<QDoubleSpinBox*>("AreaLeftSpinBox")->setValue(0);
            dialog->findChild<QDoubleSpinBox*>("AreaTopSpinBox")->setValue(0);
            dialog->findChild<QDoubleSpinBox*>("AreaRightSpinBox")->setValue(26);
            dialog->findChild<QDoubleSpinBox*>("AreaBottomSpinBox")->setValue(13);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        answer.start(20);
        window.ScanBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&window] { return window.Idle(); }, 300000));
        EXPECT_EQ(caption.toStdString(), window.Ombrel.DataSource()->ProductName);
        // 26 x 13 mm at 50 dpi in colour.
        EXPECT_EQ(PageOf(PicturePath("Dialog.bmp")), (PageSize { 51, 25, 24 }));
    }

    // A feeder's batch stopped as its second page is shown, from the Stop button, the
    // window's close or Escape: the second page is the last, both pages are saved, the
    // user is told; a close closes the window once they are saved.
    TEST_F(ScanSourceTest, AFeederBatchStoppedAtItsSecondPageSavesTwoPagesAndSaysSo)
    {
        const struct {
            const char* name;
            std::function<void(scanner::TNetScanFm&)> stop;
            bool closes;
        } ways[] = {
            { "Stop", [](scanner::TNetScanFm& w) { w.StopBtn->click(); }, false },
            { "the window's close", [](scanner::TNetScanFm& w) { w.close(); }, true },
            { "Escape", [](scanner::TNetScanFm& w) { QTest::keyClick(&w, Qt::Key_Escape); }, true },
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            StartCase();
            auto& window = MakeWindow();
            // All the feeder holds (ten pages).
            FeederColour(window, 100, -1);
            window.FileNameEdit->setText("Name");
            Format(window, 0);
            bool stopOffered = false;
            const std::function<void()> shown = window.Ombrel.OnScanReady;
            window.Ombrel.OnScanReady = [&window, &way, &stopOffered, shown] {
                shown();
                if (window.PageCount == 2 && window.StopBtn->isEnabled()) {
                    stopOffered = true;
                    EXPECT_FALSE(window.CloseBtn->isEnabled());
                    EXPECT_FALSE(window.FileNameEdit->isEnabled());
                    way.stop(window);
                }
            };
            ASSERT_TRUE(ScanAndWait(window));
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible() != way.closes; }, 300000));

            EXPECT_TRUE(stopOffered);
            EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.jpg", "Name_2.jpg" }));
            EXPECT_EQ(window.PageCount, 2);
            ASSERT_EQ(Boxes().size(), 1u);
            const std::string text = Boxes()[0].request.text;
            EXPECT_NE(text.find("The scan was stopped after page 2."), std::string::npos) << text;
            EXPECT_NE(text.find("2 picture(s) arrived and were saved"), std::string::npos) << text;
            EXPECT_FALSE(window.StopBtn->isEnabled());
            if (!way.closes) {
                EXPECT_TRUE(window.Idle());
                EXPECT_TRUE(window.PBtn->isEnabled());
            }
            window_.reset();
        }
    }

} // namespace
} // namespace veltrane::testing
