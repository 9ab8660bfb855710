/*
 * Checks each page's JPEG header and turns its pixels and dpi into points. It then opens the PDF
 * module's write function and lets it fill the document through the whole-file writer. A page that
 * is not a readable 1- or 3-component JPEG of nonzero size stops everything before the module is
 * opened. The module's reason, or the platform's, becomes the result's error.
 */
#include "scanner/Pdfwriter.h"

#include "platform/Sharedlibrary.h"
#include "scanner/Jpeginfo.h"
#include "scanner/Newfile.h"
#include "scanner/Pdfdocument.h"

#include <cerrno>

namespace veltrane::scanner {

double PdfPoints(uint32_t pixels, int dpi)
{
    if (dpi <= 0)
        return pixels;
    // At 300 dpi, a 2480-pixel side is 2480 x 72 / 300 = 595.2 points.
    return pixels * 72.0 / dpi;
}

PdfResult WriteJpegPdf(const std::vector<PdfPage>& pages, const std::string& target, bool replace)
{
    PdfResult result;
    if (pages.empty()) {
        result.error = "no page";
        return result;
    }
    std::vector<VeltranePdfPage> document;
    for (const PdfPage& page : pages) {
        const auto info = ReadJpegInfo(page.jpegPath);
        if (!info || info->width == 0 || info->height == 0
            || (info->components != 1 && info->components != 3)) {
            result.error = page.jpegPath + " is no JPEG picture";
            return result;
        }
        // The path is a pointer into the caller's pages, whose strings stay valid through the
        // whole write below.
        document.push_back({ page.jpegPath.c_str(), info->width, info->height, info->components,
            PdfPoints(info->width, page.dpi), PdfPoints(info->height, page.dpi) });
    }
    std::string why;
    VeltraneWritePdfFunction* write
        = platform::ModuleFunction<VeltraneWritePdfFunction>(kPdfModuleFile, kPdfWriteFunction, why);
    if (write == nullptr) {
        result.error = "PDF output is not available (" + why + ")";
        return result;
    }
    const NewFileResult written = WriteNewFile(target, replace ? CreateMode::Replace : CreateMode::Exclusive,
        [&](int fd, std::string& error) {
            char text[512] = {};
            errno = 0;
            // A nonzero return hands the module's terminated text on as the reason the whole-file
            // writer reports.
            if (write(document.data(), document.size(), fd, text, sizeof text) == 0)
                return true;
            error = text;
            return false;
        });
    result.ok = written.ok;
    result.error = written.why;
    result.unflushedFolder = written.unflushedFolder;
    return result;
}

} // namespace veltrane::scanner
