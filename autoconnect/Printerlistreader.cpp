#include "autoconnect/Printerlistreader.h"

#include "console/Formparts.h"
#include "platform/Spooler.h"
#include "platform/Workerthread.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace veltrane::autoconnect {

QString PrinterListReadingText()
{
    return console::Tx("プリンタの一覧を読み込んでいます...", "Reading the list of printers...");
}

QString PrintServiceSilentText()
{
    return console::Tx("印刷スケジューラが応答しません。プリンタの一覧を表示できません。",
        "The print scheduler does not answer: the printers cannot be listed.");
}

// One reading: lists the printers and hands the listing to the reader on the GUI thread.
class PrinterListReader::ReadThread : public platform::WorkerThread {
public:
    ReadThread(PrinterListReader& reader, uint64_t generation)
        : WorkerThread("PrinterList")
        , reader_(&reader)
        , generation_(generation)
    {
    }
    ~ReadThread() override
    {
        GiveUp();
        WaitFor();
    }
    void GiveUp()
    {
        Terminate();
        stop_.Stop();
    }

protected:
    void Execute() override
    {
        const platform::SpoolerStop::Scope requests(stop_);
        PrinterListing listing;
        listing.Printers = ListInstalledPrinters(&listing.Listed);
        // The reader outlives the thread (it waits for it), and drops a listing of a reading
        // it has given up.
        if (!Terminated())
            reader_->post(generation_, std::move(listing));
    }

private:
    PrinterListReader* reader_;
    const uint64_t generation_;
    // A reading given up waits for no answer.
    platform::SpoolerStop stop_ { platform::SpoolerStop::Running::Cut };
};

PrinterListReader::PrinterListReader(QObject* owner)
    : QObject(owner)
    , wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { deliver(); });
    }
}

PrinterListReader::~PrinterListReader()
{
    Cancel();
    // The threads' requests end at once; a thread that is still connecting ends within the
    // connection's bound.
    givenUp_.clear();
    notifier_.reset();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void PrinterListReader::Read(std::function<void(const PrinterListing&)> done)
{
    Cancel();
    // Readings given up earlier that have ended go.
    std::erase_if(givenUp_, [](const std::unique_ptr<ReadThread>& thread) { return thread->Finished(); });
    if (wakeFd_ < 0) {
        // No way to be woken: the list is read here, as the window waits.
        PrinterListing listing;
        listing.Printers = ListInstalledPrinters(&listing.Listed);
        done(listing);
        return;
    }
    done_ = std::move(done);
    reading_ = true;
    current_ = std::make_unique<ReadThread>(*this, ++generation_);
    current_->Start();
}

void PrinterListReader::Cancel()
{
    ++generation_;
    reading_ = false;
    done_ = nullptr;
    if (current_) {
        current_->GiveUp();
        givenUp_.push_back(std::move(current_));
    }
}

void PrinterListReader::post(uint64_t generation, PrinterListing listing)
{
    {
        std::lock_guard lock(mutex_);
        arrived_.emplace_back(generation, std::move(listing));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void PrinterListReader::deliver()
{
    uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
    std::vector<std::pair<uint64_t, PrinterListing>> arrived;
    {
        std::lock_guard lock(mutex_);
        arrived.swap(arrived_);
    }
    for (auto& [generation, listing] : arrived) {
        if (generation != generation_ || !done_)
            continue;
        reading_ = false;
        // The callback may start the next reading.
        const std::function<void(const PrinterListing&)> done = std::move(done_);
        done_ = nullptr;
        done(listing);
        return;
    }
}

} // namespace veltrane::autoconnect
