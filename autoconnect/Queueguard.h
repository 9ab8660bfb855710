#pragma once
// Whether auto-connect guards a binding's queue (holds its jobs until the device is this
// computer's), and what the user is told of a queue it cannot guard: one it may not hold,
// one whose spooler refuses the hold otherwise, and one whose spooler cannot be reached.
//
// The right to hold is learned from the hold itself, as the system's own printer
// settings learn it: the binding's print thread asks for its first hold and the spooler's
// answer is the finding (QueueGuardReport); nothing asks about another operation. The
// user is told once per binding that the queue cannot be held: by the window that binds
// it, which waits for the thread's first finding (away from the GUI thread, within
// kFirstHoldWaitMs), or by the thread itself when no window waits (a hold refused later,
// once an administrator has changed the queue's policy). The list window shows beside
// each binding what its thread found.

#include "platform/Spooler.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace veltrane::autoconnect {

class SpoolerCalls;

// What a binding's queue lets auto-connect do.
enum class QueueGuard {
    Unknown, // not looked at yet, or no such printer
    Holds, // the printer is held until its device is connected
    CannotHold, // this user may not hold the printer: jobs are not kept from its port
    HoldRefused, // the spooler refuses the hold for another reason (it cannot do it)
    Unreachable, // the spooler cannot be reached: nothing is held until it can be
};

// What the spooler's answer to a hold says auto-connect can do with the queue: Holds for
// success, CannotHold for access denied, HoldRefused for a hold the spooler cannot make
// (not supported), Unreachable for a spooler that did not answer; nothing for any other
// failure (a printer or handle that is gone, an answer that is no sound one), which the
// next hold asks again.
std::optional<QueueGuard> GuardOfHold(platform::SpoolError error);
// Whether the user is to hear of the guard.
bool GuardIsTold(QueueGuard guard);

// What a binding's print thread found of its queue, shared by the thread and the windows
// that say it (either may outlive the other). Any thread.
class QueueGuardReport {
public:
    // The thread found the guard (at an open, or at a hold). True when the thread is to tell
    // the user itself: a finding the user is to hear of that they have not been told for
    // this binding, and no window waits to say it.
    bool Found(QueueGuard guard);
    QueueGuard Guard() const;
    // Whether the thread has found anything yet (or ended).
    bool Settled() const;
    // The thread ends: nothing more is to be waited for.
    void End();

    // A window that binds the queue says what the thread finds first (called before the
    // thread can find it). Until WindowDone, the thread leaves the telling to it.
    void WindowWaits();
    // Waits up to ms for the thread's first finding, or until givenUp holds (looked at
    // every few tenths of a second); never on the GUI thread.
    void WaitForFirst(int ms, const std::function<bool()>& givenUp) const;
    // The window is done waiting: what it is to tell now (the guard, when the user is to
    // hear of it and has not been told of it for this binding), else Unknown.
    QueueGuard WindowDone();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable found_;
    QueueGuard guard_ = QueueGuard::Unknown;
    bool settled_ = false;
    int windowsWaiting_ = 0;
    // The user has been told that the queue cannot be held.
    bool told_ = false;
};

// How long a window that binds waits for the thread's first finding: the thread's pause
// before it opens the queue, and the open and the first hold at their spooler's bounds
// (defined with the thread's times, autoconnect/Printthread.cpp).
extern const int kFirstHoldWaitMs;

// The words for a queue auto-connect cannot guard, in the interface's language; empty
// when it can (or nothing is known).
std::string QueueGuardNotice(QueueGuard guard, const std::string& queue);

// Says, in a message box, what the binding's print thread finds when it first holds the
// queue just bound, when that keeps auto-connect from guarding it; nothing when it can.
// The wait is one of the calls (a thread of its own), so that the window goes on
// meanwhile, and the box comes when the thread has found it (or not at all when the thread
// finds nothing within kFirstHoldWaitMs: the thread then tells itself).
void TellQueueGuard(SpoolerCalls& calls, const std::string& queue, std::shared_ptr<QueueGuardReport> report);

} // namespace veltrane::autoconnect
