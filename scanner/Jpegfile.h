#pragma once
// JPEG files of scanned pages, through libjpeg: a DIB encoded at a quality with its
// resolution in the JFIF segment, a file decoded whole or at 1/8 of its size, and the
// JFIF resolution of a file read and written. libjpeg's errors come back as a false
// result: its error handler jumps back into the C-only function that called it, and
// never ends the program.
//
// No Qt here.

#include "scanner/Jpeginfo.h"
#include "scanner/Newfile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::scanner {

inline constexpr int kJpegQuality = 75;

// Encodes a plain DIB (Dibfile.h's DibRows) as a JPEG file at quality with dpi in its
// JFIF segment (units 1; 0 dpi: units 0 and an aspect of 1:1; above 65535: 65535). The
// file is made whole beside its name and named by mode (Newfile.h): a failure leaves
// what was there. False (why in error, the system's words where it has them) on any
// failure.
bool EncodeDibToJpeg(std::span<const uint8_t> dib, const std::string& path, int quality, int dpi, CreateMode mode,
    std::string* error = nullptr);

struct DecodedJpeg {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 3; // 1 grey, 3 RGB
    std::vector<uint8_t> pixels; // rows top first, width x components bytes each
};
// Decodes a JPEG file at 1/scale of its size (scale 1, 2, 4 or 8). Nothing on failure.
std::optional<DecodedJpeg> DecodeJpegFile(const std::string& path, int scale = 1);
// Where a picture is decoded to: its first row and the bytes from one row to the next.
struct JpegTarget {
    uint8_t* firstRow = nullptr;
    std::size_t stride = 0;
};
// The same into memory of the caller's, which target gives once the picture's width,
// height and components (1 or 3) are known (nothing: the decoding stops). False when the
// file cannot be decoded whole.
bool DecodeJpegFileInto(const std::string& path, int scale,
    const std::function<std::optional<JpegTarget>(uint32_t width, uint32_t height, int components)>& target);

// The JFIF segment counts only where the standard puts it: an APP0 right after the
// start-of-image marker, carrying "JFIF\0". These work on the file's first bytes.
// Writes units and densities for dpi as EncodeDibToJpeg does; false (bytes unchanged)
// without such a segment.
bool PatchJfifDensity(std::span<uint8_t> head, int dpi);
// The resolution the segment states in dpi (units 1 as they stand, units 2 from dots per
// centimetre); 0 without a segment or for units 0.
int ReadJfifDensity(std::span<const uint8_t> head);

// The same on a file; SetJpegDensity's failures are silent, as the callers expect.
void SetJpegDensity(const std::string& fileName, int dpi);
int GetJpegDensity(const std::string& fileName);

} // namespace veltrane::scanner
