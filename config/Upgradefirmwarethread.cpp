#include "config/Upgradefirmwarethread.h"

#include "link/Debugprint.h"
#include "link/Firmware.h"
#include "link/Transport.h"

namespace veltrane::config {

TUpgradeFirmwareThread::TUpgradeFirmwareThread(
    const link::ServerIdChars& serverId, const link::TFirmwareBlock& block, std::span<const uint8_t> image)
    : serverId_(serverId)
    , block_(block)
    , image_(image)
{
}

TUpgradeFirmwareThread::~TUpgradeFirmwareThread()
{
    WaitFor();
}

void TUpgradeFirmwareThread::Execute()
{
    // Finished goes out however the transfer ends, an exception included: the window
    // waits for it.
    struct FinishedOnExit {
        TUpgradeFirmwareThread* thread;
        ~FinishedOnExit() { emit thread->Finished(); }
    } finished { this };
    {
        link::TransportMessageCollector collector;
        result_ = link::UpgradeFirmware(serverId_, block_, image_, [this](int percent) { emit Progress(percent); });
        messages_ = collector.Texts();
    }
    link::DebugPrint("Ret:%d", result_);
}

} // namespace veltrane::config
