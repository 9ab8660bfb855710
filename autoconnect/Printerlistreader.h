#pragma once
// The printer lists of the printer choice and of Printer Port Setup are read on a thread
// of their own (ListInstalledPrinters), so that a print service that is slow or does not
// answer at all never stalls the window: it keeps drawing and taking input, and fills
// the list when the reading is done, or says that the service does not answer instead of
// showing an empty list.

#include "autoconnect/Printerports.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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
    void deliver(uint64_t generation, const PrinterListing& listing);

    std::function<void(const PrinterListing&)> done_;
    std::unique_ptr<ReadThread> current_;
    // Readings given up that may still run.
    std::vector<std::unique_ptr<ReadThread>> givenUp_;
    uint64_t generation_ = 0;
    bool reading_ = false;
};

} // namespace veltrane::autoconnect
