// The module veltrane-testpage.so: the debug panel's test page, printed through Qt's printing.

#include "console/Testpage.h"

#include <QFont>
#include <QPainter>
#include <QPrinter>

namespace {

// The test page: texts 200 printer units apart, at a resolution that makes them a third of
// an inch apart on any printer.
constexpr int kTestPageResolution = 600;
constexpr int kTestPageLeft = 200;
constexpr int kTestPageStep = 200;
constexpr int kTestPageFontPoints = 12;

} // namespace

extern "C" bool VeltranePrintTestPage(
    const QString& printerName, const QString& pdfPath, const QStringList& lines)
{
    QPrinter printer(QPrinter::HighResolution);
    if (pdfPath.isEmpty()) {
        printer.setPrinterName(printerName);
    } else {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
    }
    printer.setResolution(kTestPageResolution);
    printer.setDocName("Test Page");
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    QFont font = painter.font();
    font.setPointSize(kTestPageFontPoints);
    painter.setFont(font);
    int y = kTestPageStep;
    for (const QString& line : lines) {
        painter.drawText(kTestPageLeft, y, line);
        y += kTestPageStep;
    }
    painter.end();
    return true;
}
