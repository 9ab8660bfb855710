#pragma once
// The PDF document of scanned pages, built and written with libqpdf. It lives in a module
// of its own (veltrane-pdf.so, beside the program), which the PDF writer (Pdfwriter.h)
// opens the first time it writes a document: libqpdf and the libraries it brings (TLS,
// among others) are loaded only once a PDF is saved. The module and the writer meet
// through the one C function below.
//
// No Qt here.

#include <cstddef>
#include <cstdint>

extern "C" {

// One page: a JPEG file embedded as it is (/DCTDecode), filling a page of the given size.
struct VeltranePdfPage {
    const char* jpegPath; // read only while the document is written
    uint32_t width; // pixels
    uint32_t height;
    int components; // 1 grey, 3 colour
    double widthPoints;
    double heightPoints;
};

// Writes the document of `count` pages to the open file `fd` (left open); 0 once every
// byte was handed to the system, else -1 with the reason in `error` (terminated, cut to
// errorSize): a write the system refused, in its words, or a picture that could not be
// read.
using VeltraneWritePdfFunction = int(
    const VeltranePdfPage* pages, std::size_t count, int fd, char* error, std::size_t errorSize);
VeltraneWritePdfFunction VeltraneWritePdf;
}

namespace veltrane::scanner {

inline constexpr const char* kPdfModuleFile = "veltrane-pdf.so";
inline constexpr const char* kPdfWriteFunction = "VeltraneWritePdf";

} // namespace veltrane::scanner
