// veltrane-scanactionshots FOLDER: pictures of the Network Scanner's own windows over
// SANE's `test` backend, in English and in Japanese: the source picker with the drivers'
// source badged (scanner-picker-<language>.png), the WIA-style scan's name step
// (wia-name-<language>.png) and its transfer step after the feeder's pages arrived, with
// the preview of the last one (wia-transfer-<language>.png). The pages go to a folder of
// its own that is removed afterwards.
//
// SANE reads the configuration that SANE_CONFIG_DIR names; the demo points it at
// scripts/demo/sane, which lists only the `test` backend. Runs on Qt's offscreen platform
// unless another is chosen.

#include "console/Guibridge.h"
#include "console/Uitexts.h"
#include "platform/MessageBox.h"
#include "scanner/Datasourcedialog.h"
#include "scanner/Netscanfm.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiascan.h"
#include "scanner/Netwiasetform.h"
#include "scanner/Wiadevicedlg.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace veltrane;

bool Save(QWidget& widget, const std::string& path)
{
    QApplication::processEvents();
    const bool saved = widget.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", saved ? "wrote" : "could not write", path.c_str());
    return saved;
}

// Runs action at every showing of a window, once its modal loop runs.
class AtShow : public QObject {
public:
    AtShow(QWidget* widget, std::function<void()> action)
        : action_(std::move(action))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, [this] { action_(); }, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> action_;
};

bool Picker(const std::string& folder, const std::string& suffix)
{
    scanner::TNetScanFm scanWindow;
    scanner::TDataSrcDlg picker(nullptr, &scanWindow);
    picker.Vid = "2F1A";
    if (picker.FillSourceList() == 0) {
        std::fprintf(stderr, "veltrane-scanactionshots: SANE lists no scanner (SANE_CONFIG_DIR?)\n");
        return false;
    }
    // The device's drivers name the backend's model: its source is badged and chosen.
    picker.SelectRecommendedSource("", "Noname frontend-tester", "Noname frontend-tester WIA");
    picker.resize(440, 260);
    picker.show();
    const bool ok = Save(picker, folder + "/scanner-picker-" + suffix + ".png");
    picker.hide();
    return ok;
}

bool WiaSteps(const std::string& folder, const std::string& suffix)
{
    const std::string scans = folder + "/wia-scans-" + suffix;
    std::filesystem::remove_all(scans);
    std::filesystem::create_directories(scans);
    scanner::TNetWIASetFm setForm;
    scanner::TNetWIASaveFm saveForm;
    bool ok = true;
    AtShow named(&setForm, [&] {
        setForm.FileNameEdit->setText("Picture");
        setForm.FilePathEdit->setText(QString::fromStdString(scans + "/"));
        setForm.FileFmtComboBox->setCurrentIndex(0);
        ok = Save(setForm, folder + "/wia-name-" + suffix + ".png") && ok;
        setForm.NextBtn->click();
    });
    AtShow transferred(&saveForm, [&] {
        saveForm.Timer->stop();
        saveForm.TransferPages();
        ok = Save(saveForm, folder + "/wia-transfer-" + suffix + ".png") && ok;
        saveForm.CancelBtn->click();
    });
    platform::ScanOptions feeder;
    feeder.Source = "Automatic Document Feeder";
    feeder.Mode = "Color";
    feeder.Resolution = 75;
    feeder.Extra = { { "test-picture", "Color pattern" }, { "br-x", "100" }, { "br-y", "130" } };
    scanner::SetNextDeviceDialogAnswer(feeder);
    scanner::ScanVid = "2F1A";
    scanner::ScanPid = "0C01";
    scanner::CreateWiaDeviceManager();
    while (scanner::WiaScan("test:0", setForm, saveForm) == 1) { }
    scanner::ShutdownWia();
    std::filesystem::remove_all(scans);
    return ok;
}

bool Pictures(const std::string& folder, const std::string& language)
{
    console::UiLanguage = language;
    const std::string suffix = language == "Japanese" ? "japanese" : "english";
    const bool picked = Picker(folder, suffix);
    return WiaSteps(folder, suffix) && picked;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-scanactionshots FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    console::GuiBridgeScope bridge;
    // Nobody answers message boxes here: they are printed and answered OK.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& request) {
        std::printf("message: %s\n", request.text.c_str());
        return platform::MessageAnswer::Ok;
    });
    const bool ok = Pictures(folder, "English") && Pictures(folder, "Japanese");
    return ok ? 0 : 1;
}
