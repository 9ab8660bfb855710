#pragma once
// The host's scanner drivers: SANE. sane_init runs at the first listing or opening of a
// source, never before. A source's options are found by name (resolution, INT or FIXED;
// mode; depth; source; any other by Extra); a page is read with sane_read, frame after
// frame, and turned into a bottom-up DIB, or into its rows for a receiver that writes
// them as they come (ReadScannedPage).
//
// SANE_CONFIG_DIR chooses the configuration the library reads, as SANE documents it;
// tests point it at a folder whose dll.conf lists only the `test` backend.

#include "platform/Acquisition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::platform {

// One frame of a page as SANE delivers it. Other: a frame format no picture is made of.
enum class FrameFormat { Gray, Rgb, Red, Green, Blue, Other };
struct ScanFrame {
    FrameFormat format = FrameFormat::Gray;
    int depth = 8; // bits per sample: 1, 8 or 16
    int pixelsPerLine = 0;
    int bytesPerLine = 0;
    std::vector<uint8_t> data; // whole lines; a last partial line is dropped
};

// The most bytes a scanned page may take as the backend delivers it: an A3 page at 1200
// dpi in 24-bit colour (about 835 MB) fits, and so does an A4 page at 1200 dpi with
// 16-bit samples. A backend whose page would take more is refused (PageRefusal's
// TooLarge) before a buffer is made for it, for every frame of the page.
inline constexpr uint64_t kMaxPageBytes = 1ull << 30;
// The bytes of a page as its first frame's parameters tell: lines x bytes per line, three
// times for a page of three colour frames; 0 when the length is not known.
uint64_t ExpectedPageBytes(int lines, int bytesPerLine, bool singleFrame);

// A frame's parameters as the backend tells them (SANE_Parameters).
struct FrameParameters {
    FrameFormat format = FrameFormat::Gray;
    bool lastFrame = true;
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    int lines = 0; // -1 when not known before the frame's end
    int depth = 8;
};

// What reading a started page asks of its backend.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The parameters of the frame started last.
    virtual ScanStatus Parameters(FrameParameters& parameters) = 0;
    // Starts the page's next frame, once the one before has ended.
    virtual ScanStatus StartFrame() = 0;
    // Up to size bytes of the frame into data, their count in got; Eof at its end.
    virtual ScanStatus Read(uint8_t* data, int size, int& got) = 0;
    // Ends the page before its end (the application cancelled the read).
    virtual void Cancel() = 0;
    // The application asked to stop: a read that gives nothing for StopGrace() since
    // ends the page (Cancelled).
    virtual bool StopRequested() { return false; }
    // The resolution the page carries, in dpi.
    virtual double Resolution() = 0;
};

// Reads the started page whole, frame after frame, into a bottom-up DIB (FramesToDib's
// forms); dib's memory is reused. Every frame's length is checked against what the page
// may still take before a buffer is made for it. A page the program cannot take is read to
// its end all the same (its backend's reader is never left running) and refused
// (Unsupported), with refusal saying why when the program can tell; a page too large for
// memory ends NoMem, with refusal TooLarge.
ScanStatus ReadScannedPage(FrameSource& source, std::vector<uint8_t>& dib, const ReadProgress& progress,
    std::optional<PageRefusal>& refusal);
// The same with the page's rows handed to sink: a page of one frame whose length is known
// a row at a time as it arrives (the page is never held whole); any other whole, once read.
ScanStatus ReadScannedPage(
    FrameSource& source, PageSink& sink, const ReadProgress& progress, std::optional<PageRefusal>& refusal);

// The frames of one page as a packed DIB: 24 bits for colour, 8 bits with a grey table
// for grey, 1 bit (0 white, 1 black, as SANE's line art) for 1-bit grey; 16-bit samples
// keep their high byte (host order). Both resolutions carry dpi. Nothing when the frames
// do not make a picture (no lines, sizes that disagree, a three-pass page without all
// three colours, a frame too large for a DIB).
std::optional<std::vector<uint8_t>> FramesToDib(const std::vector<ScanFrame>& frames, double dpi);

} // namespace veltrane::platform
