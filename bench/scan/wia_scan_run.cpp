#include "bench/scan/wia_scan_run.h"

#include "bench/scan/scan_bench_app.h"
#include "scanner/Netwiasaveform.h"
#include "scanner/Netwiascan.h"
#include "scanner/Netwiasetform.h"
#include "scanner/Wiadevicedlg.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace veltrane::bench {

namespace {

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

} // namespace

int WiaScanRun(const std::string& folder)
{
    const ScanBenchApp app;
    const std::string place = std::filesystem::absolute(folder).string() + "/";
    scanner::TNetWIASetFm setForm;
    scanner::TNetWIASaveFm saveForm;
    int pages = -1;
    AtShow named(&setForm, [&] {
        setForm.FileNameEdit->setText("Picture");
        setForm.FilePathEdit->setText(QString::fromStdString(place));
        setForm.FileFmtComboBox->setCurrentIndex(0);
        setForm.NextBtn->click();
        if (setForm.isVisible())
            setForm.CancelBtn->click();
    });
    // The step starts its transfer a second after it shows, as a user meets it.
    AtShow transferred(&saveForm, [&] {
        while (!scanner::WiaTransferEnded)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        pages = saveForm.ProgressBar_Save->maximum();
        saveForm.CancelBtn->click();
    });
    platform::ScanOptions feeder;
    feeder.Source = "Automatic Document Feeder";
    feeder.Mode = "Color";
    feeder.Resolution = 300;
    feeder.Extra = { { "test-picture", "Color pattern" }, { "br-x", "200" }, { "br-y", "200" } };
    scanner::SetNextDeviceDialogAnswer(feeder);
    scanner::CreateWiaDeviceManager();
    while (scanner::WiaScan("test:0", setForm, saveForm) == 1) { }
    scanner::ShutdownWia();
    return pages;
}

} // namespace veltrane::bench
