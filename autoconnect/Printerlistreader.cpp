#include "autoconnect/Printerlistreader.h"

#include "console/Formparts.h"
#include "platform/Spooler.h"
#include "platform/Workerthread.h"

#include <QMetaObject>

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
        if (Terminated())
            return;
        // The reader outlives the thread (it waits for it), and drops a listing it gets after
        // it has given the reading up.
        PrinterListReader* reader = reader_;
        const uint64_t generation = generation_;
        QMetaObject::invokeMethod(
            reader, [reader, generation, listing] { reader->deliver(generation, listing); },
            Qt::QueuedConnection);
    }

private:
    PrinterListReader* reader_;
    const uint64_t generation_;
    platform::SpoolerStop stop_;
};

PrinterListReader::PrinterListReader(QObject* owner)
    : QObject(owner)
{
}

PrinterListReader::~PrinterListReader()
{
    Cancel();
    // The threads' requests end at once; a thread that is still connecting ends within the
    // connection's bound.
    givenUp_.clear();
}

void PrinterListReader::Read(std::function<void(const PrinterListing&)> done)
{
    Cancel();
    // Readings given up earlier that have ended go.
    std::erase_if(givenUp_, [](const std::unique_ptr<ReadThread>& thread) { return thread->Finished(); });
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

void PrinterListReader::deliver(uint64_t generation, const PrinterListing& listing)
{
    if (generation != generation_ || !done_)
        return;
    reading_ = false;
    // The callback may start the next reading.
    const std::function<void(const PrinterListing&)> done = std::move(done_);
    done_ = nullptr;
    done(listing);
}

} // namespace veltrane::autoconnect
