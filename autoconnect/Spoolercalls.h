#pragma once
// Calls to the print service made on threads of their own, so that a service that is slow
// or does not answer at all never stalls the window: it keeps drawing and taking input,
// and what a call found is handed on on the GUI thread when the call is done.
//
// A call's thread touches no widget: it runs the call's work, then leaves word through a
// WakeQueue that a socket notifier of the GUI thread's event loop watches (Qt's own
// cross-thread posting is not used: its locks are invisible to ThreadSanitizer). What the
// work wrote reaches the GUI thread through that queue's lock. A call given up has its
// running request to the service cut at once, and its end is never handed on.

#include "platform/Wakequeue.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace veltrane::autoconnect {

class SpoolerCalls : public QObject {
    Q_OBJECT

public:
    explicit SpoolerCalls(QObject* owner);
    // Gives up the calls that run and waits for their threads (their requests end at once;
    // a thread that is still connecting ends within the connection's bound).
    ~SpoolerCalls() override;

    // Runs `work` on a thread of its own, then `done` on the GUI thread. Calls that run go
    // on. Without a way to wake the GUI thread both run here, as the window waits.
    void Run(std::function<void()> work, std::function<void()> done);
    // Gives up every call that runs: their `done` never runs.
    void Cancel();
    // A call runs whose end has not been handed on.
    bool Running() const { return !pending_.empty(); }

private:
    class CallThread;
    // A call's thread: its work is done.
    void post(uint64_t call);
    // The GUI thread: hands on the ends of the calls that are done.
    void deliver();

    platform::WakeQueue<uint64_t> ends_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The calls whose end is still to be handed on, by number.
    std::map<uint64_t, std::function<void()>> pending_;
    // Every call's thread until it has ended, also those given up.
    std::vector<std::unique_ptr<CallThread>> threads_;
    uint64_t nextCall_ = 0;
};

} // namespace veltrane::autoconnect
