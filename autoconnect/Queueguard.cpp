/*
 * Turns the spooler's answer to a hold into a QueueGuard, keeps the guard found in a mutex-guarded
 * report, and decides who tells the user. The print thread calls Found after a hold. A window
 * calls WindowWaits, waits through WaitForFirst away from the GUI thread, then calls WindowDone to
 * learn what to show. A refusal (CannotHold, HoldRefused) is told once per report, by whichever of
 * Found or WindowDone claims it first. An unreachable spooler is told by every window that waits.
 */
#include "autoconnect/Queueguard.h"

#include "autoconnect/Spoolercalls.h"
#include "console/Formparts.h"
#include "console/Uitexts.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace veltrane::autoconnect {

using namespace veltrane::platform;

// Any other error says nothing about the right to hold, so it maps to no guard and the caller
// learns nothing from it.
std::optional<QueueGuard> GuardOfHold(SpoolError error)
{
    switch (error) {
    case SPOOL_SUCCESS:
        return QueueGuard::Holds;
    case SPOOL_ERROR_ACCESS_DENIED:
        return QueueGuard::CannotHold;
    case SPOOL_ERROR_NOT_SUPPORTED:
        return QueueGuard::HoldRefused;
    case SPOOL_RPC_S_SERVER_UNAVAILABLE:
        return QueueGuard::Unreachable;
    default:
        return std::nullopt;
    }
}

bool GuardIsTold(QueueGuard guard)
{
    return guard == QueueGuard::CannotHold || guard == QueueGuard::HoldRefused
        || guard == QueueGuard::Unreachable;
}

namespace {

    // Told once per binding: that the queue cannot be held. That its spooler cannot be
    // reached now is said by every window that waits.
    bool ToldOnce(QueueGuard guard)
    {
        return guard == QueueGuard::CannotHold || guard == QueueGuard::HoldRefused;
    }

} // namespace

// Returns true only when the caller must tell the user itself: a refusal not yet told while no
// window waits to tell it. Setting told_ keeps a later Found or WindowDone from repeating it.
bool QueueGuardReport::Found(QueueGuard guard)
{
    std::lock_guard lock(mutex_);
    guard_ = guard;
    settled_ = true;
    found_.notify_all();
    if (!ToldOnce(guard) || told_ || windowsWaiting_ > 0)
        return false;
    told_ = true;
    return true;
}

QueueGuard QueueGuardReport::Guard() const
{
    std::lock_guard lock(mutex_);
    return guard_;
}

bool QueueGuardReport::Settled() const
{
    std::lock_guard lock(mutex_);
    return settled_;
}

void QueueGuardReport::WindowWaits()
{
    std::lock_guard lock(mutex_);
    ++windowsWaiting_;
}

// Settles the report without a new guard, so windows in WaitForFirst stop waiting even when no
// hold ever answered.
void QueueGuardReport::End()
{
    std::lock_guard lock(mutex_);
    settled_ = true;
    found_.notify_all();
}

// Waits in slices of at most 200 ms so givenUp is looked at even without a notify. For example,
// with ms 1000 and nothing found, it makes five 200 ms waits and then returns.
void QueueGuardReport::WaitForFirst(int ms, const std::function<bool()>& givenUp) const
{
    constexpr auto kLookAtGivingUp = std::chrono::milliseconds(200);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(mutex_);
    while (!settled_ && !(givenUp && givenUp())) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        found_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, kLookAtGivingUp));
    }
}

QueueGuard QueueGuardReport::WindowDone()
{
    std::lock_guard lock(mutex_);
    // The count never goes below zero, even when WindowDone comes without a matching WindowWaits.
    if (windowsWaiting_ > 0)
        --windowsWaiting_;
    if (!GuardIsTold(guard_))
        return QueueGuard::Unknown;
    // Only the first caller to reach a refusal gets it; an Unreachable guard is returned to every
    // window.
    if (ToldOnce(guard_)) {
        if (told_)
            return QueueGuard::Unknown;
        told_ = true;
    }
    return guard_;
}

std::string QueueGuardNotice(QueueGuard guard, const std::string& queue)
{
    const QString name = QString::fromStdString(queue);
    switch (guard) {
    case QueueGuard::CannotHold:
        return console::Tx(
            "プリンター「%1」のジョブは、デバイスが接続されるまで保留できません。このユーザーには"
            "キューを停止する権限がありません。ジョブが来ると自動接続はデバイスを接続しますが、"
            "ジョブが先にプリンターのポートへ送られることがあります。キューを停止する権限は、"
            "印刷スケジューラーの管理者グループ（Debian では lpadmin）またはキューのポリシーで"
            "与えられます。",
            "Jobs for the printer \"%1\" cannot be held until its device is connected: this user may not "
            "stop the queue. Auto-connect still connects the device when a job comes, but the job may "
            "reach the printer's port first. The right to stop the queue comes from the print "
            "scheduler's administrator group (lpadmin on Debian) or from the queue's policy.")
            .arg(name)
            .toStdString();
    case QueueGuard::Unreachable:
        return console::Tx(
            "印刷スケジューラーに接続できません。スケジューラーが応答するまで、プリンター「%1」の"
            "ジョブは保留されません。スケジューラーに再び接続できれば、自動接続はすぐにジョブを"
            "保留します。",
            "The print scheduler cannot be reached: jobs for the printer \"%1\" are not held until it "
            "answers. Auto-connect holds them as soon as it reaches the scheduler again.")
            .arg(name)
            .toStdString();
    case QueueGuard::HoldRefused:
        return console::Tx(
            "印刷スケジューラーはプリンター「%1」のジョブの保留を受け付けません。ジョブが来ると"
            "自動接続はデバイスを接続しますが、ジョブが先にプリンターのポートへ送られることが"
            "あります。",
            "The print scheduler does not hold the jobs of the printer \"%1\" when asked to: they are not "
            "held until its device is connected. Auto-connect still connects the device when a job "
            "comes, but the job may reach the printer's port first.")
            .arg(name)
            .toStdString();
    case QueueGuard::Holds:
    case QueueGuard::Unknown:
        break;
    }
    // Holds and Unknown give an empty text, which TellQueueGuard takes as no box to show.
    return {};
}

void TellQueueGuard(SpoolerCalls& calls, const std::string& queue, std::shared_ptr<QueueGuardReport> report)
{
    if (!report)
        return;
    // The window's part ends once, when the box is due or when the call is given up.
    struct WindowPart {
        std::shared_ptr<QueueGuardReport> report;
        bool done = false;
        QueueGuard end()
        {
            done = true;
            return report->WindowDone();
        }
        ~WindowPart()
        {
            if (!done)
                report->WindowDone();
        }
    };
    // Counted before the wait starts, so a Found that comes meanwhile leaves the telling to this
    // window.
    report->WindowWaits();
    // Shared with the second callable, so WindowDone still runs exactly once when that callable is
    // dropped without running.
    auto part = std::make_shared<WindowPart>(WindowPart { report });
    calls.Run(
        [report] {
            // A call given up (its window goes) waits no longer.
            const SpoolerStop* stop = SpoolerStop::OfCallingThread();
            report->WaitForFirst(kFirstHoldWaitMs, [stop] { return stop != nullptr && stop->Stopped(); });
        },
        [part, queue] {
            // end() both releases this window's count and claims the telling, so the box appears
            // at most once per refusal.
            const std::string notice = QueueGuardNotice(part->end(), queue);
            if (!notice.empty())
                platform::ShowMessageBox(console::ProgramName, notice);
        });
}

} // namespace veltrane::autoconnect
