#pragma once
// Scanned pages as BMP files: the packed DIB a source delivers, written behind a 14-byte
// file header, whole or a row at a time as the page arrives, and read back. A DIB's
// header is never trusted: its
// sizes, colour count and bit fields are checked against the bytes that are there, in
// 64-bit arithmetic, before a byte is written or read.
//
// No Qt here.

#include "scanner/Newfile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::scanner {

// What a checked DIB holds and where.
struct DibLayout {
    uint32_t headerSize = 0; // 40, or a later header's 52, 56, 108, 124
    int32_t width = 0;
    int32_t height = 0; // as stored: negative for a top-down DIB
    uint16_t bits = 0;
    uint32_t compression = 0; // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
    uint32_t colours = 0; // entries of the colour table
    uint64_t tableOffset = 0; // from the DIB's start
    uint64_t pixelOffset = 0; // from the DIB's start
    uint64_t imageSize = 0; // bytes of pixels
    uint64_t stride = 0; // bytes per row (plain DIBs)
    uint32_t rows() const { return height < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(height)) : height; }
    bool topDown() const { return height < 0; }
};

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

// The layout of a packed DIB, or nothing (why in error) when its header does not agree
// with itself or with the bytes given.
std::optional<DibLayout> CheckDib(std::span<const uint8_t> dib, std::string* error = nullptr);
// The same from the DIB's first bytes (its information header at least) and the size of
// the whole DIB, for a DIB read a part at a time.
std::optional<DibLayout> CheckDibHeader(
    std::span<const uint8_t> head, uint64_t dibSize, std::string* error = nullptr);

// The 14-byte BMP file header for a checked DIB, and the DIB's own bytes to follow it
// (an uncompressed DIB's image size filled in).
std::vector<uint8_t> BmpFileBytes(std::span<const uint8_t> dib, const DibLayout& layout);
// The same up to the end of the DIB's information header only (whole false).
std::vector<uint8_t> BmpFileBytes(std::span<const uint8_t> dib, const DibLayout& layout, bool whole);

// Writes the DIB as a BMP file into an open file descriptor: true when every byte was
// written. False, with nothing written, for a DIB that CheckDib refuses. With
// pixelsPerMetre, the file's header states it as both resolutions, whatever the DIB's
// says (the DIB itself is not changed).
bool WriteDibFile(std::span<const uint8_t> dib, int fd, std::optional<uint32_t> pixelsPerMetre = std::nullopt);

// A BMP file written a row at a time, as a page's rows arrive from the top (each goes to
// its place in the bottom-up file), whole beside its name (Newfile.h's modes): header is
// the DIB's information header and colour table, its height the rows to come;
// pixelsPerMetre, when given, the file's resolutions instead of the header's. A page that
// ends early becomes a picture of the rows it had. A header that is no plain DIB's fails
// the file at Finish, and nothing is written.
class BitmapRowWriter {
public:
    BitmapRowWriter(const std::string& path, CreateMode mode, std::span<const uint8_t> header,
        std::optional<uint32_t> pixelsPerMetre = std::nullopt);
    // The next row, as the DIB stores it.
    void Row(const uint8_t* row);
    // The file with the rows it had: written whole, or not at all (why in the result).
    NewFileResult Finish(uint32_t rows);

private:
    void flushRows();
    void fail(int error);
    std::optional<platform::WholeFileWriter> file_;
    std::optional<DibLayout> layout_;
    uint64_t pixelsAt_ = 0; // the pixels' offset in the file
    uint32_t next_ = 0; // the next row, from the top
    // Rows gathered for one write, in their order in the file: the latest at the front.
    std::vector<uint8_t> chunk_;
    uint32_t chunkRows_ = 0;
    uint32_t chunkFirst_ = 0;
    bool failed_ = false;
};

// The page handle's DIB written to an open file: 0 written, -3 no page (the handle is
// empty), -4 the DIB was refused or the writing failed.
int SaveDibToFile(const std::optional<std::vector<uint8_t>>& handle, int fd);

// trunc(dpi x 39.37 + 0.5): the pixels per metre that a BMP header carries for dpi (at most
// the header's largest, platform::DpiToPixelsPerMetre).
uint32_t DpiToPixelsPerMetre(int dpi);
// The dpi that pixels per metre stand for (x 0.0254000508001016, truncated).
int PixelsPerMetreToDpi(uint32_t ppm);

// The vertical resolution of a BMP file in dpi; nothing when it cannot be read.
std::optional<int> ReadBmpResolution(const std::string& path);

// A BMP file's DIB (the bytes after the file header), checked; nothing (why in error)
// when the file cannot be read or holds no acceptable DIB.
std::optional<std::vector<uint8_t>> LoadDibFromBmp(const std::string& path, std::string* error = nullptr);
// The same from bytes in memory.
std::optional<std::vector<uint8_t>> DibFromBmpBytes(std::span<const uint8_t> file, std::string* error = nullptr);

// A DIB's pixels row by row, top row first, as 8-bit grey or 8-bit RGB samples. Only
// plain DIBs of 1, 4, 8, 16 (5-5-5), 24 and 32 bits; nothing for others.
class DibRows {
public:
    static std::optional<DibRows> Open(std::span<const uint8_t> dib);
    // Over the DIB's headers and colour table alone (head holds them, and must outlive the
    // object; dibSize is the whole DIB's), for rows read elsewhere a row at a time: only the
    // calls that take a stored row work (Convert), not those that take a row's number.
    static std::optional<DibRows> OpenHeader(std::span<const uint8_t> head, uint64_t dibSize);
    uint32_t Width() const { return static_cast<uint32_t>(layout_.width); }
    uint32_t Height() const { return layout_.rows(); }
    const DibLayout& Layout() const { return layout_; }
    // 1 for a grey picture (a colour table of greys), else 3.
    int Components() const { return components_; }
    // Where row y, counted from the top, is stored: its bytes from the DIB's start.
    uint64_t StoredRowOffset(uint32_t y) const;
    // Fills out (Width() x Components() bytes) with row y, counted from the top.
    void Row(uint32_t y, uint8_t* out) const;
    // The same from a row's bytes as stored (Layout().stride of them).
    void Convert(const uint8_t* stored, uint8_t* out) const;
    // A 24-bit DIB's row y as it is stored (blue, green, red), counted from the top;
    // empty for a DIB of another depth.
    std::span<const uint8_t> BgrRow(uint32_t y) const;
    // A stored row as blue, green, red samples: true for a 24-bit DIB, whose rows are
    // already so.
    bool RowsAreBgr() const { return layout_.bits == 24 && layout_.compression == BI_RGB; }

private:
    std::span<const uint8_t> dib_;
    DibLayout layout_;
    int components_ = 3;
};

} // namespace veltrane::scanner
