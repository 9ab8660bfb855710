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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::scanner {

inline constexpr int kJpegQuality = 75;

// Encodes a plain DIB (Dibfile.h's DibRows) as a JPEG file at quality with dpi in its
// JFIF segment (units 1; 0 dpi: units 0 and an aspect of 1:1; above 65535: 65535), a row
// at a time. The file is made whole beside its name and named by mode (Newfile.h): a
// failure leaves what was there. The result says whether it was written (why in error
// too, the system's words where it has them).
NewFileResult EncodeDibToJpeg(std::span<const uint8_t> dib, const std::string& path, int quality, int dpi,
    CreateMode mode, std::string* error = nullptr);
// The resolution a JPEG written for dpi states (what ReadJfifDensity reads back).
int JpegStatedDpi(int dpi);

// A JPEG file written a row at a time, as a page's rows arrive from the top (rows of a
// DIB whose information header and colour table header holds, its height the rows to
// come), at quality with dpi, whole beside its name by mode; EncodeDibToJpeg is this over a
// whole DIB. A page that ends early is cut after its own rows without losing a pixel: the
// file has a restart marker after each row of blocks, and ends at the one after the row
// of blocks that holds the page's last row. A header that is no plain DIB's fails the file
// at Finish, and nothing is written.
class JpegRowWriter {
public:
    JpegRowWriter(const std::string& path, CreateMode mode, std::span<const uint8_t> header, int quality, int dpi);
    JpegRowWriter(const JpegRowWriter&) = delete;
    JpegRowWriter& operator=(const JpegRowWriter&) = delete;
    ~JpegRowWriter();
    // The next row, as the DIB stores it.
    void Row(const uint8_t* row);
    // The file with the rows it had: written whole, or not at all (why in the result).
    NewFileResult Finish(uint32_t rows);

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
};

struct DecodedJpeg {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 3; // 1 grey, 3 RGB
    std::vector<uint8_t> pixels; // rows top first, width x components bytes each
};
// Decodes a JPEG file at 1/scale of its size (scale 1, 2, 4 or 8). Nothing on failure.
std::optional<DecodedJpeg> DecodeJpegFile(const std::string& path, int scale = 1);
// The same from a JPEG file's bytes in memory, and the size its header states.
std::optional<DecodedJpeg> DecodeJpegBytes(std::span<const uint8_t> jpeg, int scale = 1);
std::optional<JpegInfo> ReadJpegInfoBytes(std::span<const uint8_t> jpeg);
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
