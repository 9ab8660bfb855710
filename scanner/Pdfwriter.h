#pragma once
// PDF documents of scanned pages, written with libqpdf through the PDF module
// (Pdfdocument.h), which is opened at the first document; without it the write fails and
// says why. One page per picture, each a JPEG file embedded as it is (a /DCTDecode image,
// DeviceGray or DeviceRGB) that fills the page. The page's size is its pixels x 72 / dpi points (1 point a
// pixel when the dpi is unknown). Each picture's bytes are read from its file only while the document is
// written, a piece at a time, so memory stays small whatever the page count. The
// document is made whole beside the target and only then takes its name (Newfile.h): a
// write the system refuses (a full disk) fails the document, and the target stays as it
// was.
//
// No Qt here.

#include <string>
#include <vector>

namespace veltrane::scanner {

struct PdfPage {
    std::string jpegPath;
    int dpi = 0;
};

struct PdfResult {
    bool ok = false;
    std::string error; // why it failed, for the message
    int unflushedFolder = 0; // written, but its folder's flush failed with this errno
};

// replace: an existing target is replaced; otherwise a target that exists by the time
// the document is renamed stays, and the write fails.
PdfResult WriteJpegPdf(const std::vector<PdfPage>& pages, const std::string& target, bool replace);

// The points of a page side: pixels x 72 / dpi (pixels when dpi is 0 or less).
double PdfPoints(uint32_t pixels, int dpi);

} // namespace veltrane::scanner
