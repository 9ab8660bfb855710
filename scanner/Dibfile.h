#pragma once
// Scanned pages as BMP files: the packed DIB a source delivers, written behind a 14-byte
// file header, and read back for the conversions. A DIB's header is never trusted: its
// sizes, colour count and bit fields are checked against the bytes that are there, in
// 64-bit arithmetic, before a byte is written or read.
//
// No Qt here.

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

// The 14-byte BMP file header for a checked DIB, and the DIB's own bytes to follow it
// (an uncompressed DIB's image size filled in).
std::vector<uint8_t> BmpFileBytes(std::span<const uint8_t> dib, const DibLayout& layout);
// The same up to the end of the DIB's information header only (whole false).
std::vector<uint8_t> BmpFileBytes(std::span<const uint8_t> dib, const DibLayout& layout, bool whole);

// Writes the DIB as a BMP file into an open file descriptor: true when every byte was
// written. False, with nothing written, for a DIB that CheckDib refuses.
bool WriteDibFile(std::span<const uint8_t> dib, int fd);

// The page handle's DIB written to an open file: 0 written, -3 no page (the handle is
// empty), -4 the DIB was refused or the writing failed.
int SaveDibToFile(const std::optional<std::vector<uint8_t>>& handle, int fd);

// trunc(dpi x 39.37 + 0.5): the pixels per metre that a BMP header carries for dpi (at most
// the header's largest, platform::DpiToPixelsPerMetre).
uint32_t DpiToPixelsPerMetre(int dpi);
// The dpi that pixels per metre stand for (x 0.0254000508001016, truncated).
int PixelsPerMetreToDpi(uint32_t ppm);

// Writes both resolutions of a BMP file (file offsets 38 and 42). False when the file is
// no BMP with an information header or cannot be written.
bool PatchBmpResolution(const std::string& path, int dpi);
// The vertical resolution of a BMP file in dpi; nothing when it cannot be read.
std::optional<int> ReadBmpResolution(const std::string& path);

// A BMP file's DIB (the bytes after the file header), checked; nothing (why in error)
// when the file cannot be read or holds no acceptable DIB. The DIB is read into reuse's
// memory (a page's before: pages of one size take no new memory, and none is cleared).
std::optional<std::vector<uint8_t>> LoadDibFromBmp(
    const std::string& path, std::string* error = nullptr, std::vector<uint8_t> reuse = {});
// The same from bytes in memory.
std::optional<std::vector<uint8_t>> DibFromBmpBytes(std::span<const uint8_t> file, std::string* error = nullptr);

// A DIB's pixels row by row, top row first, as 8-bit grey or 8-bit RGB samples. Only
// plain DIBs of 1, 4, 8, 16 (5-5-5), 24 and 32 bits; nothing for others.
class DibRows {
public:
    static std::optional<DibRows> Open(std::span<const uint8_t> dib);
    uint32_t Width() const { return static_cast<uint32_t>(layout_.width); }
    uint32_t Height() const { return layout_.rows(); }
    // 1 for a grey picture (a colour table of greys), else 3.
    int Components() const { return components_; }
    // Fills out (Width() x Components() bytes) with row y, counted from the top.
    void Row(uint32_t y, uint8_t* out) const;
    // A 24-bit DIB's row y as it is stored (blue, green, red), counted from the top;
    // empty for a DIB of another depth.
    std::span<const uint8_t> BgrRow(uint32_t y) const;

private:
    std::span<const uint8_t> dib_;
    DibLayout layout_;
    int components_ = 3;
};

} // namespace veltrane::scanner
