// The scanner's windows laid out in English and in Japanese: every caption fits, nothing
// is cut or crowded (tests/support/layoutcheck says what counts). The scan window before
// and after a feeder scan of SANE's `test` backend and its wait window, the source
// picker, and the WIA-style path's name and transfer steps and its device dialog.

#include "console/Uitexts.h"
#include "scanner/Datasourcedialog.h"
#include "tests/support/layoutcheck/Layoutcheck.h"
#include "wia_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>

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
