#pragma once
// The printer lists of the printer choice and of Printer Port Setup are read on a thread
// of their own (ListInstalledPrinters, autoconnect/Spoolercalls.h), so that a print
// service that is slow or does not answer at all never stalls the window: it keeps drawing
// and taking input, and fills the list when the reading is done, or says that the service
// does not answer instead of showing an empty list.

#include "autoconnect/Printerports.h"
#include "autoconnect/Spoolercalls.h"

#include <QObject>
#include <QString>

#include <functional>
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

    // Starts a reading; `done` runs on the GUI thread with its listing. A reading that runs
    // is given up: its listing is never handed on.
    void Read(std::function<void(const PrinterListing&)> done);
    // Gives up the reading that runs.
    void Cancel() { calls_->Cancel(); }
    // A reading runs whose listing has not been handed on.
    bool Reading() const { return calls_->Running(); }

private:
    SpoolerCalls* calls_;
};

} // namespace veltrane::autoconnect
