#include "scanner/Dibfile.h"

#include "platform/Acquisition.h"
#include "platform/Fdio.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::scanner {

namespace {

    uint32_t Le32(std::span<const uint8_t> b, std::size_t at)
    {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    uint16_t Le16(std::span<const uint8_t> b, std::size_t at)
    {
        return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    }
    void Put32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }

    bool Fail(std::string* error, const char* why)
    {
        if (error)
            *error = why;
        return false;
    }

    // A BMP file's size field is 32 bits.
    constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

} // namespace

std::optional<DibLayout> CheckDib(std::span<const uint8_t> dib, std::string* error)
{
    DibLayout l;
    if (dib.size() < 40) {
        Fail(error, "shorter than its header");
        return std::nullopt;
    }
    l.headerSize = Le32(dib, 0);
    if (l.headerSize != 40 && l.headerSize != 52 && l.headerSize != 56 && l.headerSize != 108
        && l.headerSize != 124) {
        Fail(error, "unknown header size");
        return std::nullopt;
    }
    if (l.headerSize > dib.size()) {
        Fail(error, "header runs past the data");
        return std::nullopt;
    }
    l.width = static_cast<int32_t>(Le32(dib, 4));
    l.height = static_cast<int32_t>(Le32(dib, 8));
    const uint16_t planes = Le16(dib, 12);
    l.bits = Le16(dib, 14);
    l.compression = Le32(dib, 16);
    const uint32_t sizeImage = Le32(dib, 20);
    const uint32_t clrUsed = Le32(dib, 32);
    if (l.width <= 0 || l.height == 0 || l.height == INT32_MIN || planes != 1) {
        Fail(error, "bad width, height or planes");
        return std::nullopt;
    }
    if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32) {
        Fail(error, "bad bit count");
        return std::nullopt;
    }
    uint64_t masks = 0;
    switch (l.compression) {
    case BI_RGB: break;
    case BI_RLE8:
        if (l.bits != 8 || l.topDown())
            return Fail(error, "bad RLE8"), std::nullopt;
        break;
    case BI_RLE4:
        if (l.bits != 4 || l.topDown())
            return Fail(error, "bad RLE4"), std::nullopt;
        break;
    case BI_BITFIELDS:
        if (l.bits != 16 && l.bits != 32)
            return Fail(error, "bit fields need 16 or 32 bits"), std::nullopt;
        // With the plain 40-byte header the three masks follow it.
        if (l.headerSize == 40)
            masks = 12;
        break;
    default: return Fail(error, "unknown compression"), std::nullopt;
    }
    if (l.bits <= 8) {
        const uint32_t full = 1u << l.bits;
        if (clrUsed > full)
            return Fail(error, "more colours than the bit count allows"), std::nullopt;
        l.colours = clrUsed ? clrUsed : full;
    } else {
        if (clrUsed > 256)
            return Fail(error, "colour table too long"), std::nullopt;
        l.colours = clrUsed;
    }
    l.tableOffset = l.headerSize + masks;
    l.pixelOffset = l.tableOffset + 4ull * l.colours;
    l.stride = ((static_cast<uint64_t>(l.width) * l.bits + 31) / 32) * 4;
    if (l.compression == BI_RGB || l.compression == BI_BITFIELDS) {
        l.imageSize = l.stride * l.rows();
    } else {
        if (sizeImage == 0)
            return Fail(error, "compressed without an image size"), std::nullopt;
        l.imageSize = sizeImage;
    }
    if (l.pixelOffset + l.imageSize > dib.size())
        return Fail(error, "pixels run past the data"), std::nullopt;
    if (14 + l.pixelOffset + l.imageSize > kMaxFileBytes)
        return Fail(error, "too large for a BMP file"), std::nullopt;
    return l;
}

std::vector<uint8_t> BmpFileBytes(std::span<const uint8_t> dib, const DibLayout& l)
{
    return BmpFileBytes(dib, l, true);
}

std::vector<uint8_t> BmpFileBytes(std::span<const uint8_t> dib, const DibLayout& l, bool whole)
{
    const uint64_t dibBytes = l.pixelOffset + l.imageSize;
    const uint64_t copied = whole ? dibBytes : l.headerSize;
    std::vector<uint8_t> out(static_cast<std::size_t>(14 + copied));
    out[0] = 'B';
    out[1] = 'M';
    Put32(&out[2], static_cast<uint32_t>(14 + dibBytes));
    Put32(&out[10], static_cast<uint32_t>(14 + l.pixelOffset));
    std::copy(dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(copied), out.begin() + 14);
    if (l.compression == BI_RGB || l.compression == BI_BITFIELDS)
        Put32(&out[14 + 20], static_cast<uint32_t>(l.imageSize));
    return out;
}

bool WriteDibFile(std::span<const uint8_t> dib, int fd)
{
    const auto layout = CheckDib(dib);
    if (!layout)
        return false;
    // The file header and the DIB's own header (its image size filled in) come from a small
    // copy; the colour table and the pixels are written from where they are.
    const std::vector<uint8_t> head = BmpFileBytes(dib.first(layout->headerSize), *layout, false);
    const uint64_t rest = layout->pixelOffset + layout->imageSize - layout->headerSize;
    return platform::WriteAll(fd, head.data(), head.size())
        && platform::WriteAll(fd, dib.data() + layout->headerSize, static_cast<std::size_t>(rest));
}

int SaveDibToFile(const std::optional<std::vector<uint8_t>>& handle, int fd)
{
    if (!handle)
        return -3;
    return WriteDibFile(*handle, fd) ? 0 : -4;
}

uint32_t DpiToPixelsPerMetre(int dpi)
{
    return platform::DpiToPixelsPerMetre(static_cast<double>(dpi));
}

int PixelsPerMetreToDpi(uint32_t ppm)
{
    return static_cast<int>(std::trunc(ppm * 0.0254000508001016));
}

bool PatchBmpResolution(const std::string& path, int dpi)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    uint8_t head[46];
    const bool isBmp = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == 'B'
        && head[1] == 'M' && Le32(std::span<const uint8_t>(head), 14) >= 40;
    bool ok = false;
    if (isBmp) {
        uint8_t value[4];
        Put32(value, DpiToPixelsPerMetre(dpi));
        ok = ::pwrite(fd, value, 4, 38) == 4 && ::pwrite(fd, value, 4, 42) == 4;
    }
    ok = (::close(fd) == 0) && ok;
    return ok;
}

std::optional<int> ReadBmpResolution(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    uint8_t value[4];
    const bool ok = ::pread(fd, value, 4, 42) == 4;
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return PixelsPerMetreToDpi(Le32(std::span<const uint8_t>(value), 0));
}

namespace {
    // The DIB after a BMP file header, checked, with the header's pixel offset.
    std::optional<std::vector<uint8_t>> CheckedDib(
        std::vector<uint8_t> dib, uint32_t pixelOffsetInFile, std::string* error)
    {
        const auto layout = CheckDib(dib, error);
        if (!layout)
            return std::nullopt;
        // The pixels must start where the file header says.
        if (pixelOffsetInFile != 14 + layout->pixelOffset) {
            Fail(error, "pixel offset disagrees with the header");
            return std::nullopt;
        }
        return dib;
    }
} // namespace

std::optional<std::vector<uint8_t>> DibFromBmpBytes(std::span<const uint8_t> file, std::string* error)
{
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') {
        Fail(error, "no BMP file");
        return std::nullopt;
    }
    return CheckedDib(std::vector<uint8_t>(file.begin() + 14, file.end()), Le32(file, 10), error);
}

std::optional<std::vector<uint8_t>> LoadDibFromBmp(
    const std::string& path, std::string* error, std::vector<uint8_t> reuse)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, "cannot be read");
        return std::nullopt;
    }
    struct stat st;
    uint8_t head[14];
    std::optional<std::vector<uint8_t>> dib;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 14 + 40
        || static_cast<uint64_t>(st.st_size) > kMaxFileBytes || !platform::ReadAll(fd, head, sizeof head) || head[0] != 'B'
        || head[1] != 'M') {
        Fail(error, "no BMP file");
    } else {
        std::vector<uint8_t> bytes = std::move(reuse);
        bytes.resize(static_cast<std::size_t>(st.st_size) - 14);
        if (platform::ReadAll(fd, bytes.data(), bytes.size()))
            dib = CheckedDib(std::move(bytes), Le32(std::span<const uint8_t>(head), 10), error);
        else
            Fail(error, "cannot be read");
    }
    ::close(fd);
    return dib;
}

std::optional<DibRows> DibRows::Open(std::span<const uint8_t> dib)
{
    const auto layout = CheckDib(dib);
    if (!layout || layout->compression != BI_RGB)
        return std::nullopt;
    DibRows rows;
    rows.dib_ = dib;
    rows.layout_ = *layout;
    rows.components_ = 3;
    if (layout->bits <= 8) {
        bool grey = true;
        for (uint32_t i = 0; i < layout->colours && grey; ++i) {
            const std::size_t at = static_cast<std::size_t>(layout->tableOffset + 4 * i);
            grey = dib[at] == dib[at + 1] && dib[at + 1] == dib[at + 2];
        }
        rows.components_ = grey ? 1 : 3;
    }
    return rows;
}

std::span<const uint8_t> DibRows::BgrRow(uint32_t y) const
{
    if (layout_.bits != 24 || layout_.compression != BI_RGB)
        return {};
    const uint32_t stored = layout_.topDown() ? y : layout_.rows() - 1 - y;
    return dib_.subspan(layout_.pixelOffset + static_cast<uint64_t>(stored) * layout_.stride, 3ull * Width());
}

void DibRows::Row(uint32_t y, uint8_t* out) const
{
    const uint32_t stored = layout_.topDown() ? y : layout_.rows() - 1 - y;
    const uint8_t* row = dib_.data() + layout_.pixelOffset + static_cast<uint64_t>(stored) * layout_.stride;
    const uint8_t* table = dib_.data() + layout_.tableOffset;
    const uint32_t width = Width();
    // The scanner's own pages (24-bit colour, 8-bit grey) take the short way.
    if (layout_.bits == 24) {
        for (uint32_t x = 0; x < width; ++x, row += 3, out += 3) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
        }
        return;
    }
    if (layout_.bits == 8 && components_ == 1 && layout_.colours == 256) {
        uint8_t grey[256];
        for (uint32_t i = 0; i < 256; ++i)
            grey[i] = table[4 * i + 2];
        for (uint32_t x = 0; x < width; ++x)
            out[x] = grey[row[x]];
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t r, g, b;
        switch (layout_.bits) {
        case 1:
        case 4:
        case 8: {
            const uint32_t perByte = 8 / layout_.bits;
            const uint32_t shift = 8 - layout_.bits * (x % perByte + 1);
            uint32_t index = (row[x / perByte] >> shift) & ((1u << layout_.bits) - 1);
            // An index past a short colour table reads as its last entry.
            if (index >= layout_.colours)
                index = layout_.colours - 1;
            b = table[4 * index];
            g = table[4 * index + 1];
            r = table[4 * index + 2];
            break;
        }
        case 16: {
            const uint16_t v = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
            r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
            g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
            b = static_cast<uint8_t>((v & 31) * 255 / 31);
            break;
        }
        case 24:
            b = row[3 * x];
            g = row[3 * x + 1];
            r = row[3 * x + 2];
            break;
        default:
            b = row[4 * x];
            g = row[4 * x + 1];
            r = row[4 * x + 2];
            break;
        }
        if (components_ == 1) {
            out[x] = r;
        } else {
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
}

} // namespace veltrane::scanner
