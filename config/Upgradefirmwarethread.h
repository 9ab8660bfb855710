#pragma once
// TUpgradeFirmwareThread: one firmware transfer on a worker thread of its own, so that the
// configuration window stays alive while the image file is read and the chunks go out one
// after the other. The file is read whole first (Firmwarefile.h); a file refused there
// sends nothing, and the window reads why from FileError.
//
// The thread touches no widget, opens no message box and makes no Qt object. It queues
// each new progress value and its end in a WakeQueue that a socket notifier of the GUI
// thread's event loop watches; there the object emits Progress and then Finished, in the
// order the thread queued them. (Qt's own cross-thread posting is not used: its locks are
// invisible to ThreadSanitizer.) The boxes the transport would show for a chunk's status
// (20, 81) are kept and handed over with the result. The window owns the object, waits
// for Finished, and reads Result and TransportMessages after WaitFor has joined the
// thread.

#include "config/Firmwarefile.h"
#include "link/Configrecords.h"
#include "platform/Wakequeue.h"
#include "platform/Workerthread.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace veltrane::config {

class TUpgradeFirmwareThread : public QObject, public platform::WorkerThread {
    Q_OBJECT

public:
    // Created suspended, on the GUI thread, with the file as it was measured when chosen.
    TUpgradeFirmwareThread(const link::ServerIdChars& serverId, std::string fileName, const FirmwareFileStamp& chosen);
    ~TUpgradeFirmwareThread() override;

    // Why the file was refused before anything was sent; None when it was read whole.
    // Read after WaitFor.
    FirmwareFileError FileError() const { return fileError_; }

    // Starts the transfer at a higher priority and returns once the thread has ended and
    // been joined; the GUI thread's events flow meanwhile, so every Progress and then
    // Finished are emitted before it returns. GUI thread only.
    void RunToEnd();

    // The transfer's result (0 every chunk accepted, -1 otherwise); -1 until the transfer
    // returned, so a thread that ended by an exception counts as failed. Read after WaitFor.
    int Result() const { return result_; }
    // The transport's message texts of the transfer, oldest first. Read after WaitFor.
    const std::vector<std::string>& TransportMessages() const { return messages_; }

    // What the window shows of a percentage (set before Start): a percentage is posted
    // only when this differs from what the last posted one showed, so the GUI thread
    // wakes for a change of its gauge and not for each percent. Empty: every new value.
    std::function<int(int)> ProgressStep;

signals:
    // Both emitted on the GUI thread: each new percentage the transfer reported, then its end.
    void Progress(int percent);
    void Finished();

protected:
    void Execute() override;

private:
    static constexpr int kFinished = -1;
    // The upload thread's side: queues a value (a percentage, or kFinished) and wakes the GUI.
    void post(int value);
    // The GUI thread's side: emits what was queued.
    void deliver();

    const link::ServerIdChars serverId_;
    const std::string fileName_;
    const FirmwareFileStamp chosen_;
    FirmwareFileError fileError_ = FirmwareFileError::None;
    int result_ = -1;
    std::vector<std::string> messages_;

    platform::WakeQueue<int> wakes_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int lastPostedStep_ = -2; // upload thread only
};

} // namespace veltrane::config
