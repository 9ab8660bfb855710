#include "config/Upgradefirmwarethread.h"

#include "link/Debugprint.h"
#include "link/Firmware.h"
#include "link/Transport.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <stdexcept>
#include <utility>

namespace veltrane::config {

TUpgradeFirmwareThread::TUpgradeFirmwareThread(
    const link::ServerIdChars& serverId, std::string fileName, const FirmwareFileStamp& chosen)
    : WorkerThread("UpgradeFirmware")
    , serverId_(serverId)
    , fileName_(std::move(fileName))
    , chosen_(chosen)
{
    if (wakes_.Fd() < 0)
        throw std::runtime_error("no eventfd for the upload thread");
    notifier_ = std::make_unique<QSocketNotifier>(wakes_.Fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TUpgradeFirmwareThread::deliver);
}

TUpgradeFirmwareThread::~TUpgradeFirmwareThread()
{
    WaitFor();
    notifier_.reset();
}

void TUpgradeFirmwareThread::RunToEnd()
{
    // The loop ends at Finished, which the thread posts after every progress it posted.
    QEventLoop wait;
    connect(this, &TUpgradeFirmwareThread::Finished, &wait, &QEventLoop::quit);
    SetPriority(platform::ThreadPriority::Higher);
    Start();
    wait.exec();
    WaitFor();
}

void TUpgradeFirmwareThread::Execute()
{
    // The end is posted however the transfer ends, an exception included: the window
    // waits for it.
    struct FinishedOnExit {
        TUpgradeFirmwareThread* thread;
        ~FinishedOnExit() { thread->post(kFinished); }
    } finished { this };
    // The whole image is in memory, and still the file that was chosen, before anything
    // goes to the server.
    const FirmwareFile file = ReadFirmwareFile(fileName_, chosen_);
    fileError_ = file.error;
    if (fileError_ != FirmwareFileError::None) {
        link::DebugPrint("[%d] firmware file refused (%d): nothing sent", __LINE__, static_cast<int>(fileError_));
        return;
    }
    link::TFirmwareBlock block;
    block.Marker = static_cast<uint32_t>(file.image.size());
    {
        link::TransportMessageCollector collector;
        result_ = link::UpgradeFirmware(serverId_, block, file.image, [this](int percent) { post(percent); });
        messages_ = collector.Texts();
    }
    link::DebugPrint("Ret:%d", result_);
}

void TUpgradeFirmwareThread::post(int value)
{
    // A value that shows as the last one did moves nothing: only changes are queued.
    if (value != kFinished) {
        const int step = ProgressStep ? ProgressStep(value) : value;
        if (step == lastPostedStep_)
            return;
        lastPostedStep_ = step;
    }
    wakes_.Post(value);
}

void TUpgradeFirmwareThread::deliver()
{
    for (const int value : wakes_.Take()) {
        if (value == kFinished)
            emit Finished();
        else
            emit Progress(value);
    }
}

} // namespace veltrane::config
