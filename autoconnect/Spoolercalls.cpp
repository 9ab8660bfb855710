#include "autoconnect/Spoolercalls.h"

#include "platform/Spooler.h"
#include "platform/Workerthread.h"

#include <QSocketNotifier>

#include <algorithm>

namespace veltrane::autoconnect {

// One call: runs its work and tells the calls' object on the GUI thread.
class SpoolerCalls::CallThread : public platform::WorkerThread {
public:
    CallThread(SpoolerCalls& calls, uint64_t call, std::function<void()> work)
        : WorkerThread("SpoolerCall")
        , calls_(&calls)
        , call_(call)
        , work_(std::move(work))
    {
    }
    ~CallThread() override
    {
        GiveUp();
        WaitFor();
    }
    uint64_t Call() const { return call_; }
    void GiveUp()
    {
        Terminate();
        stop_.Stop();
    }

protected:
    void Execute() override
    {
        const platform::SpoolerStop::Scope requests(stop_);
        work_();
        // The calls' object outlives the thread (it waits for it), and drops the end of a
        // call it has given up.
        if (!Terminated())
            calls_->post(call_);
    }

private:
    SpoolerCalls* calls_;
    const uint64_t call_;
    std::function<void()> work_;
    // A call given up waits for no answer.
    platform::SpoolerStop stop_ { platform::SpoolerStop::Running::Cut };
};

SpoolerCalls::SpoolerCalls(QObject* owner)
    : QObject(owner)
{
    if (ends_.Fd() >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(ends_.Fd(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { deliver(); });
    }
}

SpoolerCalls::~SpoolerCalls()
{
    Cancel();
    threads_.clear();
    notifier_.reset();
}

void SpoolerCalls::Run(std::function<void()> work, std::function<void()> done)
{
    // Threads of calls that have ended go.
    std::erase_if(threads_, [](const std::unique_ptr<CallThread>& thread) { return thread->Finished(); });
    if (ends_.Fd() < 0) {
        work();
        done();
        return;
    }
    const uint64_t call = ++nextCall_;
    pending_[call] = std::move(done);
    threads_.push_back(std::make_unique<CallThread>(*this, call, std::move(work)));
    threads_.back()->Start();
}

void SpoolerCalls::Cancel()
{
    for (const std::unique_ptr<CallThread>& thread : threads_)
        if (pending_.count(thread->Call()) != 0)
            thread->GiveUp();
    pending_.clear();
}

void SpoolerCalls::post(uint64_t call)
{
    ends_.Post(call);
}

void SpoolerCalls::deliver()
{
    for (const uint64_t call : ends_.Take()) {
        const auto found = pending_.find(call);
        if (found == pending_.end())
            continue;
        // The end may start another call, or give up the others.
        const std::function<void()> done = std::move(found->second);
        pending_.erase(found);
        done();
    }
}

} // namespace veltrane::autoconnect
