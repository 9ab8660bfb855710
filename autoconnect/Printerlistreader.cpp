/*
 * Gives the reading texts in both languages and runs each reading through SpoolerCalls: the shared
 * listing is filled on the reading's thread, then handed to the callback once the reading is done.
 */
#include "autoconnect/Printerlistreader.h"

#include "console/Formparts.h"

#include <memory>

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

PrinterListReader::PrinterListReader(QObject* owner)
    : QObject(owner)
    , calls_(new SpoolerCalls(this))
{
}

void PrinterListReader::Read(std::function<void(const PrinterListing&)> done)
{
    // A reading still running is given up first, so only the newest callback gets a listing.
    calls_->Cancel();
    // Written by the reading's thread, read on the GUI thread once it is handed on.
    auto listing = std::make_shared<PrinterListing>();
    calls_->Run([listing] { listing->Printers = ListInstalledPrinters(&listing->Listed); },
        [listing, done = std::move(done)] { done(*listing); });
}

} // namespace veltrane::autoconnect
