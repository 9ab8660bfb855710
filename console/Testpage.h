#pragma once
// The debug panel's test page, printed through Qt's printing. Qt Print Support lives in a
// module of its own (veltrane-testpage.so, beside the program), which the main window
// opens the first time it prints a test page: the program does not load it before. The
// window and the module meet through the one C function below.

#include <QString>
#include <QStringList>

extern "C" {

// Prints the lines on the queue `printerName`, or into the PDF file `pdfPath` when that is
// not empty; false when the printer did not start.
using VeltranePrintTestPageFunction
    = bool(const QString& printerName, const QString& pdfPath, const QStringList& lines);
VeltranePrintTestPageFunction VeltranePrintTestPage;
}

namespace veltrane::console {

inline constexpr const char* kTestPageModuleFile = "veltrane-testpage.so";
inline constexpr const char* kTestPageFunction = "VeltranePrintTestPage";

} // namespace veltrane::console
