#include "platform/Acquisition.h"

#include "platform/DebugOutput.h"
#include "platform/MessagePump.h"
#include "platform/Workerthread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace veltrane::platform {

namespace {

    using Clock = std::chrono::steady_clock;

    // How often a wait on the GUI thread runs the message pump, and how often another
    // thread's wait looks at the clock.
    constexpr std::chrono::milliseconds kGuiTurn { 10 };
    constexpr std::chrono::milliseconds kWorkerTurn { 100 };

    // One call on a line, as its caller waits for it. Guarded by the line's mutex but for
    // stopRead.
    struct Call {
        bool started = false; // the line has begun it
        bool done = false;
        bool givenUp = false; // its caller went: the line skips it when it has not begun
        bool read = false; // a page read: a stop lets it go on while it delivers
        bool bounded = false; // all but a start: given up after NoProgressBound()
        // When it was asked, began, or last delivered.
        Clock::time_point lastActivity = Clock::now();
        bool progressNew = false;
        uint64_t progressDone = 0;
        uint64_t progressTotal = 0;
        // The caller hears the progress: the report of a page's last bytes waits for its
        // answer, which may still refuse the page.
        bool told = false;
        uint64_t progressSeq = 0;
        uint64_t answeredSeq = 0;
        std::atomic<bool> stopRead { false };
        ScanStatus status = ScanStatus::Good;
        std::exception_ptr error;
        std::optional<PageRefusal> refusal;
    };

    // A device's thread and its queue of calls; shared by the device, its callers' waits
    // and the thread itself, which holds it to its end.
    struct Line {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> tasks;
        bool ending = false; // no call comes any more: the line closes the device and ends
        bool finished = false;
        std::unique_ptr<ScanDevice> device; // the line's own
    };

    void Post(Line& line, std::function<void()> task)
    {
        {
            std::lock_guard lock(line.mutex);
            line.tasks.push_back(std::move(task));
        }
        line.changed.notify_all();
    }

    // No call comes any more: those not begun are dropped, the device is closed.
    void EndLine(Line& line)
    {
        {
            std::lock_guard lock(line.mutex);
            line.ending = true;
            line.tasks.clear();
        }
        line.changed.notify_all();
    }

    // The line begins the call: false when its caller gave it up before.
    bool BeginCall(Line& line, Call& call)
    {
        std::lock_guard lock(line.mutex);
        if (call.givenUp)
            return false;
        call.started = true;
        call.lastActivity = Clock::now();
        return true;
    }

    // The call's end: record takes in its results under the line's lock, the line lets go
    // of the call, and its caller hears it. Letting go first leaves the last of the call
    // (an exception it carries, say) to the caller's thread while the caller still waits.
    void EndCall(Line& line, std::shared_ptr<Call>& call, const std::function<void()>& record)
    {
        {
            std::lock_guard lock(line.mutex);
            record();
            call->done = true;
            call.reset();
        }
        line.changed.notify_all();
    }

    void RunLine(const std::shared_ptr<Line>& line)
    {
        ::pthread_setname_np(::pthread_self(), "scan-device");
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(line->mutex);
                line->changed.wait(lock, [&] { return !line->tasks.empty() || line->ending; });
                if (line->tasks.empty())
                    break;
                task = std::move(line->tasks.front());
                line->tasks.pop_front();
            }
            task();
        }
        // The device's end: its cancel when a page was started, then its close.
        if (line->device) {
            try {
                line->device->Cancel();
            } catch (...) {
                OutputDebugLine("VL:scanner: the device's cancel failed");
            }
            line->device.reset();
        }
        {
            std::lock_guard lock(line->mutex);
            line->finished = true;
        }
        line->changed.notify_all();
    }

    // The lines by device name, for an open that waits for the device's previous line.
    // Never destroyed: a line left behind at the process's end may still use it.
    struct Lines {
        std::mutex mutex;
        std::map<std::string, std::weak_ptr<Line>> byName;
    };
    Lines& AllLines()
    {
        static Lines* lines = new Lines;
        return *lines;
    }

    // Why a wait ended.
    enum class Ended { Done, Stopped, NoProgress };

    // What may end a call early, besides its own end: an abandon, a stop (asked at
    // stopAt), giveUp.
    struct Ending {
        const std::atomic<bool>* abandoned = nullptr;
        const std::atomic<bool>* stopped = nullptr;
        const std::atomic<Clock::rep>* stopAt = nullptr;
        const std::function<bool()>* giveUp = nullptr;
    };

    // Waits for the call's end, or until it is to be given up; a read's progress is told
    // to progress on this thread (its false stops the read).
    Ended Await(Line& line, Call& call, const Ending& ending, const ReadProgress* progress = nullptr,
        const std::function<void()>& stopAll = {})
    {
        const bool gui = IsGuiThread();
        std::unique_lock lock(line.mutex);
        for (;;) {
            if (call.done)
                return Ended::Done;
            const auto now = Clock::now();
            const bool abandoned = ending.abandoned && ending.abandoned->load();
            const bool stopped = ending.stopped && ending.stopped->load();
            // A call that did nothing for StopGrace() since the stop, or since it was asked
            // (a read: delivered nothing), is given up: a start that comes back soon is
            // heard, and the page it started read.
            const Clock::time_point stopAt { Clock::duration(ending.stopAt ? ending.stopAt->load() : 0) };
            const bool idle = now - std::max(call.lastActivity, stopAt) > StopGrace();
            std::optional<Ended> end;
            if (abandoned || (stopped && idle))
                end = Ended::Stopped;
            else if (call.bounded && call.started && now - call.lastActivity > NoProgressBound())
                end = Ended::NoProgress;
            if (!end && ending.giveUp && *ending.giveUp) {
                lock.unlock();
                const bool giveUp = (*ending.giveUp)();
                lock.lock();
                if (giveUp && !call.done)
                    end = Ended::Stopped;
            }
            if (end) {
                call.givenUp = true;
                line.changed.notify_all();
                return *end;
            }
            if (progress && *progress && call.progressNew) {
                const uint64_t done = call.progressDone;
                const uint64_t total = call.progressTotal;
                const uint64_t seq = call.progressSeq;
                call.progressNew = false;
                lock.unlock();
                const bool go = (*progress)(done, total);
                if (!go && stopAll)
                    stopAll();
                lock.lock();
                call.answeredSeq = seq;
                line.changed.notify_all();
                continue;
            }
            if (gui) {
                lock.unlock();
                ProcessMessages();
                lock.lock();
                if (!call.done && !call.progressNew)
                    line.changed.wait_for(lock, kGuiTurn);
            } else {
                line.changed.wait_for(lock, kWorkerTurn);
            }
        }
    }

    // A caller's sink as the line's read hands it the rows: once the caller gave the read up
    // (Detach), nothing more reaches it, and a row being handed over is waited for.
    class SinkOnLine : public PageSink {
    public:
        explicit SinkOnLine(PageSink& to)
            : to_(&to)
        {
        }
        void Begin(std::span<const uint8_t> header) override
        {
            std::lock_guard lock(mutex_);
            if (to_)
                to_->Begin(header);
        }
        void Row(const uint8_t* row) override
        {
            std::lock_guard lock(mutex_);
            if (to_)
                to_->Row(row);
        }
        void End(uint32_t rows) override
        {
            std::lock_guard lock(mutex_);
            if (to_)
                to_->End(rows);
        }
        void Abort() override
        {
            std::lock_guard lock(mutex_);
            if (to_)
                to_->Abort();
        }
        int Failure() const override
        {
            std::lock_guard lock(mutex_);
            return to_ ? to_->Failure() : ECANCELED;
        }
        void Detach()
        {
            std::lock_guard lock(mutex_);
            to_ = nullptr;
        }

    private:
        mutable std::mutex mutex_;
        PageSink* to_;
    };

    // The device as its callers see it: each call a task on the line.
    class DeviceOnLine : public ScanDevice {
    public:
        DeviceOnLine(std::shared_ptr<Line> line, ScanDevice* device)
            : line_(std::move(line))
            , device_(device)
        {
        }
        ~DeviceOnLine() override
        {
            abandoned_ = true;
            EndLine(*line_);
        }

        ScanChoices Choices() override
        {
            return value<ScanChoices>([](ScanDevice& d) { return d.Choices(); }, {});
        }
        ScanStatus ReadPageWithProgress(std::vector<uint8_t>& dib, const ReadProgress& progress) override
        {
            return read(dib, progress, false);
        }
        // The rows go to sink on the line as they are read, not held whole.
        ScanStatus ReadPageInto(PageSink& sink, const ReadProgress& progress) override
        {
            const auto rows = std::make_shared<SinkOnLine>(sink);
            const auto call = run(
                [rows](ScanDevice& d, const ReadProgress& told) { return d.ReadPageInto(*rows, told); }, Kind::Read,
                &progress);
            rows->Detach();
            refusal_ = call->refusal;
            return call->status;
        }
        bool OffersJpeg() override
        {
            return value<bool>([](ScanDevice& d) { return d.OffersJpeg(); }, false);
        }
        ScanStatus ReadJpegPage(std::vector<uint8_t>& jpeg, const ReadProgress& progress) override
        {
            return read(jpeg, progress, true);
        }
        ScanStatus SetOptions(const ScanOptions& options) override
        {
            return status([options](ScanDevice& d) { return d.SetOptions(options); });
        }
        double Resolution() override
        {
            return value<double>([](ScanDevice& d) { return d.Resolution(); }, 0);
        }
        ScanStatus SetResolution(double dpi) override
        {
            return status([dpi](ScanDevice& d) { return d.SetResolution(dpi); });
        }
        int BitsPerPixel() override
        {
            return value<int>([](ScanDevice& d) { return d.BitsPerPixel(); }, 24);
        }
        int PixelsPerLine() override
        {
            return value<int>([](ScanDevice& d) { return d.PixelsPerLine(); }, -1);
        }
        int Lines() override
        {
            return value<int>([](ScanDevice& d) { return d.Lines(); }, -1);
        }
        bool IsFeeder() override
        {
            return value<bool>([](ScanDevice& d) { return d.IsFeeder(); }, false);
        }
        ScanStatus Start() override
        {
            return status([](ScanDevice& d) { return d.Start(); }, Kind::Start);
        }
        ScanStatus ReadPage(std::vector<uint8_t>& dib) override { return read(dib, {}, false); }
        void Cancel() override
        {
            status([](ScanDevice& d) {
                d.Cancel();
                return ScanStatus::Good;
            });
        }
        std::string StatusText(ScanStatus status) override { return device_->StatusText(status); }
        std::optional<PageRefusal> LastRefusal() const override { return refusal_; }

        void StopIfIdle() override
        {
            if (!stopped_.exchange(true))
                stopAt_ = Clock::now().time_since_epoch().count();
            device_->StopIfIdle();
            wake();
        }
        void Abandon() override
        {
            abandoned_ = true;
            device_->StopIfIdle();
            {
                // The read in progress is refused at its next bytes.
                std::lock_guard lock(line_->mutex);
                if (current_)
                    current_->stopRead = true;
            }
            wake();
        }

    private:
        // What a call is to its wait: a start has no bound (a scanner may warm its lamp for
        // half a minute), a read goes on after a stop while it delivers, the others answer
        // at once as a rule.
        enum class Kind { Quick, Start, Read };

        void wake()
        {
            {
                std::lock_guard lock(line_->mutex);
            }
            line_->changed.notify_all();
        }

        // Runs fn on the line and waits for it; the call's state once it ended or was
        // given up. fn gets the line's progress for a read.
        std::shared_ptr<Call> run(const std::function<ScanStatus(ScanDevice&, const ReadProgress&)>& fn,
            Kind kind, const ReadProgress* progress = nullptr)
        {
            auto call = std::make_shared<Call>();
            call->read = kind == Kind::Read;
            call->bounded = kind != Kind::Start;
            call->told = progress && *progress;
            // A device at its end takes no call that would wait; a lost one answers no more.
            if (abandoned_ || (stopped_ && !call->read)) {
                call->status = ScanStatus::Cancelled;
                return call;
            }
            if (lost_)
                return lostCall();
            Line* line = line_.get();
            Post(*line_, [line, call, fn]() mutable {
                if (!BeginCall(*line, *call))
                    return;
                // Called only while fn runs, when the task still holds the call.
                const ReadProgress told = [line, call = call.get()](uint64_t done, uint64_t total) {
                    std::unique_lock lock(line->mutex);
                    call->lastActivity = Clock::now();
                    call->progressDone = done;
                    call->progressTotal = total;
                    call->progressNew = true;
                    const uint64_t seq = ++call->progressSeq;
                    line->changed.notify_all();
                    // The page's last bytes are kept only once the caller agreed.
                    if (call->told && done >= total)
                        line->changed.wait(lock, [&] { return call->answeredSeq >= seq || call->givenUp; });
                    return !call->stopRead.load();
                };
                ScanStatus status = ScanStatus::Other;
                std::exception_ptr error;
                std::optional<PageRefusal> refusal;
                try {
                    status = fn(*line->device, told);
                    refusal = line->device->LastRefusal();
                } catch (...) {
                    error = std::current_exception();
                }
                EndCall(*line, call, [&] {
                    call->status = status;
                    call->error = std::move(error);
                    call->refusal = refusal;
                });
            });
            {
                std::lock_guard lock(line_->mutex);
                current_ = call;
            }
            const Ending ending { &abandoned_, &stopped_, &stopAt_, nullptr };
            const Ended ended = Await(*line_, *call, ending, progress, [this] { Abandon(); });
            std::lock_guard lock(line_->mutex);
            current_.reset();
            if (ended == Ended::Done) {
                if (call->error)
                    std::rethrow_exception(call->error);
                return call;
            }
            // Given up: the line goes on with it, unheard of.
            if (ended == Ended::NoProgress) {
                // The backend no longer answers: nothing more is asked of it, and a read
                // that gets nothing ends on the line too.
                lost_ = true;
                device_->StopIfIdle();
                OutputDebugLine("VL:scanner: the device did not answer for too long: given up");
                return lostCall();
            }
            auto early = std::make_shared<Call>();
            early->status = ScanStatus::Cancelled;
            return early;
        }

        // A call to a device that no longer answers.
        static std::shared_ptr<Call> lostCall()
        {
            auto call = std::make_shared<Call>();
            call->status = ScanStatus::IoError;
            call->refusal = NoProgressRefusal();
            return call;
        }

        ScanStatus status(const std::function<ScanStatus(ScanDevice&)>& fn, Kind kind = Kind::Quick)
        {
            return run([fn](ScanDevice& d, const ReadProgress&) { return fn(d); }, kind)->status;
        }

        // A call's value; fallback when it did not end.
        template <typename T> T value(const std::function<T(ScanDevice&)>& fn, T fallback)
        {
            auto out = std::make_shared<T>(fallback);
            const auto call = run(
                [fn, out](ScanDevice& d, const ReadProgress&) {
                    *out = fn(d);
                    return ScanStatus::Good;
                },
                Kind::Quick);
            return call->done ? *out : fallback;
        }

        // A page read into memory of the line's, handed over once it ended.
        ScanStatus read(std::vector<uint8_t>& page, const ReadProgress& progress, bool jpeg)
        {
            auto buffer = std::make_shared<std::vector<uint8_t>>(std::move(page));
            page.clear();
            const auto call = run(
                [buffer, jpeg](ScanDevice& d, const ReadProgress& told) {
                    return jpeg ? d.ReadJpegPage(*buffer, told) : d.ReadPageWithProgress(*buffer, told);
                },
                Kind::Read, &progress);
            refusal_ = call->refusal;
            if (call->done)
                page = std::move(*buffer);
            return call->status;
        }

        std::shared_ptr<Line> line_;
        ScanDevice* device_;
        std::atomic<bool> abandoned_ { false };
        std::atomic<bool> stopped_ { false };
        std::atomic<Clock::rep> stopAt_ { 0 };
        // A call went without an answer for NoProgressBound().
        std::atomic<bool> lost_ { false };
        // The call in progress (guarded by the line's mutex).
        std::shared_ptr<Call> current_;
        std::optional<PageRefusal> refusal_;
    };

} // namespace

std::vector<TW_IDENTITY> SourcesOnOwnThread(ScanDriverApi& driver)
{
    auto line = std::make_shared<Line>();
    auto call = std::make_shared<Call>();
    call->bounded = true;
    auto sources = std::make_shared<std::vector<TW_IDENTITY>>();
    ScanDriverApi* from = &driver;
    Line* own = line.get();
    Post(*line, [own, call, sources, from]() mutable {
        if (!BeginCall(*own, *call))
            return;
        std::vector<TW_IDENTITY> found;
        try {
            found = from->Sources();
        } catch (...) {
            found.clear();
        }
        EndCall(*own, call, [&] { *sources = std::move(found); });
    });
    std::thread(RunLine, line).detach();
    const Ended ended = Await(*line, *call, Ending {});
    EndLine(*line);
    if (ended != Ended::Done) {
        OutputDebugLine("VL:scanner: the listing of the scanners was given up");
        return {};
    }
    std::lock_guard lock(line->mutex);
    return std::move(*sources);
}

std::unique_ptr<ScanDevice> OpenOnDeviceThread(
    ScanDriverApi& driver, const std::string& deviceName, ScanStatus& status, const std::function<bool()>& giveUp)
{
    auto line = std::make_shared<Line>();
    std::shared_ptr<Line> previous;
    {
        Lines& lines = AllLines();
        std::lock_guard lock(lines.mutex);
        previous = lines.byName[deviceName].lock();
        lines.byName[deviceName] = line;
    }
    auto call = std::make_shared<Call>();
    call->bounded = true;
    ScanDriverApi* from = &driver;
    Line* own = line.get();
    Post(*line, [own, call, previous, from, deviceName]() mutable {
        // The device's previous opening closes it first, on its own line.
        if (previous) {
            std::unique_lock lock(previous->mutex);
            previous->changed.wait_for(lock, NoProgressBound(), [&] { return previous->finished; });
        }
        if (!BeginCall(*own, *call))
            return;
        ScanStatus opened = ScanStatus::Other;
        std::unique_ptr<ScanDevice> device;
        std::exception_ptr error;
        try {
            device = from->Open(deviceName, opened);
        } catch (...) {
            error = std::current_exception();
        }
        EndCall(*own, call, [&] {
            if (device && opened != ScanStatus::Good)
                opened = ScanStatus::Good;
            if (!device && opened == ScanStatus::Good)
                opened = ScanStatus::Other;
            own->device = std::move(device);
            call->status = opened;
            call->error = std::move(error);
        });
    });
    std::thread(RunLine, line).detach();

    const Ending ending { nullptr, nullptr, nullptr, giveUp ? &giveUp : nullptr };
    const Ended ended = Await(*line, *call, ending);
    if (ended != Ended::Done) {
        // The line closes the device itself should the open still come through.
        EndLine(*line);
        status = ended == Ended::NoProgress ? ScanStatus::IoError : ScanStatus::Cancelled;
        OutputDebugLine("VL:scanner: " + deviceName + ": the open was given up");
        return nullptr;
    }
    ScanDevice* device = nullptr;
    {
        std::lock_guard lock(line->mutex);
        status = call->status;
        device = line->device.get();
    }
    if (call->error || !device) {
        EndLine(*line);
        if (call->error)
            std::rethrow_exception(call->error);
        return nullptr;
    }
    return std::make_unique<DeviceOnLine>(std::move(line), device);
}

} // namespace veltrane::platform
