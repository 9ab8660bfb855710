// The scanner's windows laid out in English and in Japanese: every caption fits, nothing
// is cut or crowded (tests/support/layoutcheck says what counts). The scan window before
// and after a feeder scan of SANE's `test` backend and its wait window, the source
// picker, and the WIA-style path's name and transfer steps and its device dialog. The scan
// window's links look disabled while it scans.

#include "console/Uitexts.h"
#include "scanner/Datasourcedialog.h"
#include "tests/support/layoutcheck/Layoutcheck.h"
#include "wia_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace veltrane::testing {
namespace {

    class ScannerLayoutTest : public WiaTest {
    protected:
        void TearDown() override
        {
            console::UiLanguage.clear();
            WiaTest::TearDown();
        }
    };

    TEST_F(ScannerLayoutTest, TheScanWindowsFitInEitherLanguage)
    {
        for (const std::string language : { "English", "Japanese" }) {
            console::UiLanguage = language;
            scanner::TNetScanFm& window = MakeWindow();
            ExpectLaidOut(window, language + " scan window");
            FeederColour(window, 75, 2);
            ASSERT_TRUE(ScanAndWait(window));
            ExpectLaidOut(window, language + " scan window with its pages");
            scanner::TSaveFileFm* wait = window.SaveFileForm();
            ExpectLaidOut(*wait, language + " scan window's wait");
            wait->hide();

            scanner::TDataSrcDlg picker(nullptr, &window);
            picker.Vid = "2F1A";
            ASSERT_GT(picker.FillSourceList(), 0);
            picker.SelectRecommendedSource("", "Noname frontend-tester", "Noname frontend-tester WIA");
            ExpectLaidOut(picker, language + " source picker");
            picker.hide();
            window.CloseBtn->click();
        }
    }

    // How a text is drawn in a part of a widget.
    struct TextInk {
        bool blue = false; // in a link's blue
        bool underlined = false; // with a line under it as long as most of the text
    };

    TextInk InkOf(QWidget& widget, const QRect& area, int textWidth)
    {
        const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[image.pixel(x, y)];
        const QColor background(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first);
        TextInk ink;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int run = 0;
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel(image.pixel(x, y));
                ink.blue |= pixel.blue() > 150 && pixel.red() < 100 && pixel.green() < 100;
                const int distance = std::abs(pixel.red() - background.red())
                    + std::abs(pixel.green() - background.green()) + std::abs(pixel.blue() - background.blue());
                run = distance > 90 ? run + 1 : 0;
                ink.underlined |= run >= textWidth * 3 / 4;
            }
        }
        return ink;
    }

    // The scan window's Location and picture name read as links while they can be
    // clicked; while the window scans, their panel is disabled and they look as every
    // other text of it does.
    TEST_F(ScannerLayoutTest, TheScanWindowsLinksLookDisabledWhileItScans)
    {
        scanner::TNetScanFm& window = MakeWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.UpdatePageLabels(2, pictures_ + "/Picture_2.jpg");
        for (const bool scanning : { false, true, false }) {
            SCOPED_TRACE(scanning ? "scanning" : "idle");
            window.SetIdleControls(!scanning);
            QCoreApplication::processEvents();
            for (QWidget* link : { static_cast<QWidget*>(window.LocationEdit),
                     static_cast<QWidget*>(window.InfoSText_FileName) }) {
                // The text as drawn, and where: inside the edit's frame, or the whole label.
                const QVariant drawn = link->property("shownText");
                const QString text = drawn.isValid() ? drawn.toString() : link->property("text").toString();
                const QRect area
                    = qobject_cast<QLineEdit*>(link) != nullptr ? link->rect().adjusted(3, 3, -3, -3) : link->rect();
                const TextInk ink = InkOf(*link, area, link->fontMetrics().horizontalAdvance(text));
                EXPECT_EQ(ink.blue, !scanning) << WidgetName(link);
                EXPECT_EQ(ink.underlined, !scanning) << WidgetName(link);
            }
        }
        window.CloseBtn->click();
    }

    TEST_F(ScannerLayoutTest, TheWiaStepsAndTheDeviceDialogFitInEitherLanguage)
    {
        for (const std::string language : { "English", "Japanese" }) {
            console::UiLanguage = language;
            scanner::TNetWIASetFm name;
            name.FileNameEdit->setText("Picture");
            name.FilePathEdit->setText(QString::fromStdString(pictures_ + "/"));
            ExpectLaidOut(name, language + " WIA-style name step");
            name.hide();
            scanner::TNetWIASaveFm transfer;
            transfer.Timer->stop();
            ExpectLaidOut(transfer, language + " WIA-style transfer step");
            // A folder longer than its room shows its end behind an ellipsis.
            const QString folder = QString::fromStdString(pictures_) + "/Scans of the front office's printer/";
            transfer.Edit_Location->setText(folder);
            transfer.Edit_Location->setCursorPosition(static_cast<int>(folder.size()));
            transfer.Edit_FileName->setText("Picture_009.jpg");
            ExpectLaidOut(transfer, language + " WIA-style transfer step into a long folder");
            const QString shown = transfer.Edit_Location->property("shownText").toString();
            EXPECT_TRUE(shown.startsWith(QChar(0x2026)) && shown.endsWith("/Scans of the front office's printer/"))
                << language << ": \"" << shown.toStdString() << "\"";
            transfer.hide();

            // The device dialog is modal: it is checked once it shows, then cancelled.
            platform::ScanChoices offered;
            offered.Sources = { "Flatbed", "Automatic Document Feeder" };
            offered.Modes = { "Color", "Gray", "Lineart" };
            offered.Resolutions = { 75, 150, 300, 600 };
            offered.Source = "Flatbed";
            offered.Mode = "Color";
            offered.Resolution = 300;
            platform::ScanOptions chosen;
            bool checked = false;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    watch.stop();
                    ExpectLaidOut(*dialog, language + " WIA-style device dialog");
                    checked = true;
                    dialog->reject();
                }
            });
            watch.start(10);
            EXPECT_EQ(scanner::RunDeviceDialog(offered, chosen, "Scan"), platform::S_FALSE);
            EXPECT_TRUE(checked) << language;
        }
    }

} // namespace
} // namespace veltrane::testing
