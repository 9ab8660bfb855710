#include "config/Restartwait.h"

#include "config/Restartingdlg.h"

#include <mutex>
#include <utility>

namespace veltrane::config {

namespace {
    std::mutex gMutex;
    RestartWaitTimings gTimings;
    RestartWaitRunner gRunner;
} // namespace

void SetRestartWaitTimings(const RestartWaitTimings& timings)
{
    std::lock_guard lock(gMutex);
    gTimings = timings;
}

RestartWaitTimings CurrentRestartWaitTimings()
{
    std::lock_guard lock(gMutex);
    return gTimings;
}

void SetRestartWaitRunner(RestartWaitRunner runner)
{
    std::lock_guard lock(gMutex);
    gRunner = std::move(runner);
}

RestartWaitOutcome ShowRestartWait(QWidget* parent, const RestartWaitTarget& target)
{
    RestartWaitRunner runner;
    {
        std::lock_guard lock(gMutex);
        runner = gRunner;
    }
    if (runner)
        return runner(parent, target);
    // A dialog of its own for each wait, so that nothing of an earlier wait (Done, the
    // threads, the final text) carries over.
    TRestartingDlg dialog(parent);
    dialog.ServerIp = target.ServerIp;
    dialog.ServerId = target.ServerId;
    dialog.exec();
    // Both threads have ended by the time Close is enabled; this only makes sure.
    dialog.EndThreads();
    return dialog.Outcome();
}

} // namespace veltrane::config
