#pragma once
// TUpgradeFirmwareThread: one firmware transfer on a worker thread of its own, so that the
// configuration window stays alive while the chunks go out one after the other.
//
// The thread touches no widget and opens no message box. Its progress and its end go to
// the GUI thread as queued signals (Progress, then Finished); the boxes the transport would
// show for a chunk's status (20, 81) are kept and handed over with the result, for the
// window to show. The window owns the object, waits for its Finished, and reads Result and
// TransportMessages only after WaitFor has joined the thread.

#include "link/Configrecords.h"
#include "platform/Workerthread.h"

#include <QObject>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrane::config {

class TUpgradeFirmwareThread : public QObject, public platform::WorkerThread {
    Q_OBJECT

public:
    // Created suspended. The image stays the caller's and must outlive the thread.
    TUpgradeFirmwareThread(const link::ServerIdChars& serverId, const link::TFirmwareBlock& block,
        std::span<const uint8_t> image);
    ~TUpgradeFirmwareThread() override;

    // The transfer's result (0 every chunk accepted, -1 otherwise); -1 until the transfer
    // returned, so a thread that ended by an exception counts as failed. Read after WaitFor.
    int Result() const { return result_; }
    // The transport's message texts of the transfer, oldest first. Read after WaitFor.
    const std::vector<std::string>& TransportMessages() const { return messages_; }

signals:
    // Emitted on the upload thread; connect with a queued connection.
    void Progress(int percent);
    // The transfer has returned; the thread ends right after.
    void Finished();

protected:
    void Execute() override;

private:
    const link::ServerIdChars serverId_;
    const link::TFirmwareBlock block_;
    const std::span<const uint8_t> image_;
    int result_ = -1;
    std::vector<std::string> messages_;
};

} // namespace veltrane::config
