/*
 * One scan down the WIA-style path for the benchmark. The device dialog's answer is set before the
 * manager starts, and two event filters act each time their step's modal loop runs. On the name
 * step, one fills in the name, folder and format and clicks Next. On the transfer step, the other
 * meters the GUI thread until the transfer ends, writes both figures, takes the page count and
 * cancels the step.
 */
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

#include <chrono>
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

int WiaScanRun(const std::string& folder, int format, const Paper& paper)
{
    const ScanBenchApp app;
    const std::string place = std::filesystem::absolute(folder).string() + "/";
    scanner::TNetWIASetFm setForm;
    scanner::TNetWIASaveFm saveForm;
    // Stays -1 when the transfer step never shows.
    int pages = -1;
    AtShow named(&setForm, [&] {
        setForm.FileNameEdit->setText("Picture");
        setForm.FilePathEdit->setText(QString::fromStdString(place));
        setForm.FileFmtComboBox->setCurrentIndex(format);
        setForm.NextBtn->click();
        // If the step is still open after Next, Cancel closes it so its modal loop does not wait
        // for a user.
        if (setForm.isVisible())
            setForm.CancelBtn->click();
    });
    // The step starts its transfer a second after it shows, as a user meets it.
    PauseMeter pauses;
    AtShow transferred(&saveForm, [&] {
        const auto start = std::chrono::steady_clock::now();
        pauses.Start();
        // Events are pumped here so the meter's timer can fire during the transfer;
        // WaitForMoreEvents blocks between events instead of spinning.
        while (!scanner::WiaTransferEnded)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        pauses.Stop();
        // The step's timer interval is taken off, so a 1000 ms interval removes 1.0 s from the
        // figure.
        const double designedWait = saveForm.Timer->interval() / 1000.0;
        WriteFigure(folder, "scan-seconds",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - designedWait);
        WriteFigure(folder, "window-pause", pauses.LongestSeconds());
        // The progress bar's maximum is taken as the page count.
        pages = saveForm.ProgressBar_Save->maximum();
        saveForm.CancelBtn->click();
    });
    platform::ScanOptions options;
    options.Source = paper.source;
    options.Mode = "Color";
    options.Resolution = paper.dpi;
    options.Extra = { { "test-picture", "Color pattern" }, { "br-x", std::to_string(paper.widthMm) },
        { "br-y", std::to_string(paper.heightMm) } };
    scanner::SetNextDeviceDialogAnswer(options);
    scanner::CreateWiaDeviceManager();
    while (scanner::WiaScan("test:0", setForm, saveForm) == 1) { }
    scanner::ShutdownWia();
    return pages;
}

} // namespace veltrane::bench
