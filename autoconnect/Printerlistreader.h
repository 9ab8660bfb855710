#pragma once
// The printer lists of the printer choice and of Printer Port Setup are read on a thread
// of their own (ListInstalledPrinters), so that a print service that is slow or does not
// answer at all never stalls the window: it keeps drawing and taking input, and fills
// the list when the reading is done, or says that the service does not answer instead of
// showing an empty list.
//
// The thread touches no widget: it leaves its listing under a lock of the reader's and
// wakes the GUI thread through an eventfd that a socket notifier of the GUI thread's event
// loop watches (Qt's own cross-thread posting is not used: its locks are invisible to
// ThreadSanitizer).

#include "autoconnect/Printerports.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace veltrane::autoconnect {

// What a list says while it is read, and when the print service did not answer.
QString PrinterListReadingText();
QString PrintServiceSilentText();

struct PrinterListing {
    std::vector<InstalledPrinter> Printers;
    // The printers were listed (else the print service did not answer, or refused).
    bool Listed = false;
};

class PrinterListReader : public QObject {
    Q_OBJECT

public:
    explicit PrinterListReader(QObject* owner);
    // Gives up a reading that runs (its request to the service ends at once) and waits for
    // its thread.
    ~PrinterListReader() override;

    // Starts a reading; `done` runs on the GUI thread with its listing. A reading that runs
    // is given up: its listing is never handed on.
    void Read(std::function<void(const PrinterListing&)> done);
    // Gives up the reading that runs.
    void Cancel();
    // A reading runs whose listing has not been handed on.
    bool Reading() const { return reading_; }

private:
    class ReadThread;
    // A reading's side: leaves its listing and wakes the GUI thread.
    void post(uint64_t generation, PrinterListing listing);
    // The GUI thread's side: hands on the listing of the reading that runs.
    void deliver();

    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, PrinterListing>> arrived_;
    std::function<void(const PrinterListing&)> done_;
    std::unique_ptr<ReadThread> current_;
    // Readings given up that may still run.
    std::vector<std::unique_ptr<ReadThread>> givenUp_;
    uint64_t generation_ = 0;
    bool reading_ = false;
};

} // namespace veltrane::autoconnect
