/*
 * Validates in-memory device-independent bitmaps and moves them to and from BMP files.
 * CheckDibHeader reads the info header into a DibLayout of offsets, stride and image size that
 * every other path relies on. BmpFileBytes prefixes the 14-byte file header, WriteDibFile writes a
 * whole DIB, and the loaders check a file's DIB against its own pixel offset. BitmapRowWriter
 * streams rows, top row first, into a bottom-up file through a chunk buffer and shortens the file
 * when fewer rows arrive. DibRows reads rows back, top first, as RGB or grey bytes.
 */
#include "scanner/Dibfile.h"

#include "platform/Acquisition.h"
#include "platform/Fdio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::scanner {

namespace {

    // Reads little-endian. The top byte is widened to 32 bits before shifting, so a value of 128
    // or more cannot overflow int.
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

    // Returns false, so callers can record the reason and fail in one expression; error may be
    // null.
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
    return CheckDibHeader(dib, dib.size(), error);
}

// dib must hold at least the 40-byte info header. dibSize is the size of the whole DIB, which is
// larger when only the header is passed in. Every computed offset and size is checked against
// dibSize, not against dib.size().
std::optional<DibLayout> CheckDibHeader(std::span<const uint8_t> dib, uint64_t dibSize, std::string* error)
{
    DibLayout l;
    if (dib.size() < 40 || dibSize < dib.size()) {
        Fail(error, "shorter than its header");
        return std::nullopt;
    }
    // Only the 40, 52, 56, 108 and 124-byte info headers are accepted; the fields read below lie
    // in the first 40 bytes that all of them share.
    l.headerSize = Le32(dib, 0);
    if (l.headerSize != 40 && l.headerSize != 52 && l.headerSize != 56 && l.headerSize != 108
        && l.headerSize != 124) {
        Fail(error, "unknown header size");
        return std::nullopt;
    }
    if (l.headerSize > dibSize) {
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
    // A negative height marks a top-down DIB. INT32_MIN is refused because its row count has no
    // positive 32-bit value.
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
    // Run-length data must be bottom-up and must match its bit count.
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
    // At 8 bits or fewer, a zero colour count means the full table; for example, 8 bits gives 256
    // entries. Above 8 bits the table is optional and holds at most 256 entries.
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
    // Example: a 40-byte header with 256 colours puts the table at 40 and the pixels at 40 + 4 *
    // 256 = 1064.
    l.tableOffset = l.headerSize + masks;
    l.pixelOffset = l.tableOffset + 4ull * l.colours;
    // Rows are padded to whole 32-bit words. Width 101 at 24 bits gives (2424 + 31) / 32 * 4 = 304
    // bytes for 303 bytes of pixels.
    l.stride = ((static_cast<uint64_t>(l.width) * l.bits + 31) / 32) * 4;
    if (l.compression == BI_RGB || l.compression == BI_BITFIELDS) {
        l.imageSize = l.stride * l.rows();
    } else {
        // Compressed sizes cannot be derived from the dimensions, so the header's own image size
        // is required.
        if (sizeImage == 0)
            return Fail(error, "compressed without an image size"), std::nullopt;
        l.imageSize = sizeImage;
    }
    if (l.pixelOffset + l.imageSize > dibSize)
        return Fail(error, "pixels run past the data"), std::nullopt;
    // The 14-byte file header is counted too, because the file size field must hold the total.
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
    // The size and offset fields always describe the whole DIB, even when only the header is
    // copied. dib must hold at least the copied bytes, and bytes 6 to 9 stay zero from the
    // vector's initialisation.
    const uint64_t dibBytes = l.pixelOffset + l.imageSize;
    const uint64_t copied = whole ? dibBytes : l.headerSize;
    std::vector<uint8_t> out(static_cast<std::size_t>(14 + copied));
    out[0] = 'B';
    out[1] = 'M';
    Put32(&out[2], static_cast<uint32_t>(14 + dibBytes));
    Put32(&out[10], static_cast<uint32_t>(14 + l.pixelOffset));
    std::copy(dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(copied), out.begin() + 14);
    // Uncompressed DIBs may carry a zero image size, so the computed one is written into the copy;
    // compressed DIBs keep their own.
    if (l.compression == BI_RGB || l.compression == BI_BITFIELDS)
        Put32(&out[14 + 20], static_cast<uint32_t>(l.imageSize));
    return out;
}

bool WriteDibFile(std::span<const uint8_t> dib, int fd, std::optional<uint32_t> pixelsPerMetre)
{
    // When the DIB does not check out, nothing is written.
    const auto layout = CheckDib(dib);
    if (!layout)
        return false;
    // The file header and the DIB's own header (its image size filled in) come from a small
    // copy; the colour table and the pixels are written from where they are.
    std::vector<uint8_t> head = BmpFileBytes(dib.first(layout->headerSize), *layout, false);
    // Offsets 24 and 28 of the info header are the horizontal and vertical pixels per metre; both
    // get the same value.
    if (pixelsPerMetre) {
        Put32(&head[14 + 24], *pixelsPerMetre);
        Put32(&head[14 + 28], *pixelsPerMetre);
    }
    const uint64_t rest = layout->pixelOffset + layout->imageSize - layout->headerSize;
    // The second write starts right after the info header, so masks, colour table and pixels go
    // out unchanged from the caller's buffer.
    return platform::WriteAll(fd, head.data(), head.size())
        && platform::WriteAll(fd, dib.data() + layout->headerSize, static_cast<std::size_t>(rest));
}

namespace {
    // Rows gathered for one write: about a mebibyte of them.
    constexpr uint64_t kChunkBytes = 1u << 20;
    constexpr const char* kNoBitmap = "the scanner's page is no bitmap that can be written";
} // namespace

// Only uncompressed layouts whose header and colour table lie wholly inside header are accepted.
// Otherwise layout_ stays empty and no file is created; Row then does nothing, and Finish reports
// failure.
BitmapRowWriter::BitmapRowWriter(
    const std::string& path, CreateMode mode, std::span<const uint8_t> header, std::optional<uint32_t> pixelsPerMetre)
{
    // The pixels are elsewhere: the header is checked against the largest file a BMP can be.
    layout_ = CheckDibHeader(header, kMaxFileBytes);
    if (!layout_ || layout_->compression != BI_RGB || layout_->pixelOffset > header.size()) {
        layout_.reset();
        return;
    }
    file_.emplace(path, NewFileOptions(mode));
    std::vector<uint8_t> head = BmpFileBytes(header.first(layout_->pixelOffset), *layout_, false);
    // BmpFileBytes copied only the info header, so the masks and colour table up to the pixel
    // offset are appended here.
    head.insert(head.end(), header.begin() + layout_->headerSize, header.begin() + static_cast<std::ptrdiff_t>(layout_->pixelOffset));
    if (pixelsPerMetre) {
        Put32(&head[14 + 24], *pixelsPerMetre);
        Put32(&head[14 + 28], *pixelsPerMetre);
    }
    // The file is bottom-up, whichever way the header had it.
    Put32(&head[14 + 8], layout_->rows());
    pixelsAt_ = 14 + layout_->pixelOffset;
    // The chunk holds a whole number of rows, at least one. A 304-byte stride gives 1048576 / 304
    // = 3449 rows; a stride above a mebibyte still gets one row.
    const uint64_t perChunk = std::max<uint64_t>(1, kChunkBytes / layout_->stride);
    chunk_.resize(static_cast<std::size_t>(perChunk * layout_->stride));
    // The header goes to offset 0 with pwrite. Pixel writes are never sequential, so every later
    // write names its own offset.
    if (file_->Fd() < 0 || ::pwrite(file_->Fd(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        fail(errno);
}

// Only the first error is handed to the file; later ones just keep failed_ set.
void BitmapRowWriter::fail(int error)
{
    if (!failed_ && file_)
        file_->Fail(error);
    failed_ = true;
}

void BitmapRowWriter::flushRows()
{
    if (chunkRows_ == 0 || failed_)
        return;
    const uint64_t stride = layout_->stride;
    const uint64_t capacity = chunk_.size() / stride;
    // The chunk's rows lie in the file from the latest (lowest in the file) on.
    const uint64_t latest = chunkFirst_ + chunkRows_ - 1;
    // In a bottom-up file, top-counted row y lies (rows - 1 - y) strides in. Example: with 1000
    // rows and a chunk holding rows 0 to 2, latest is 2. The write starts 997 strides in and
    // covers rows 2, 1 and 0 in that order.
    const uint64_t at = pixelsAt_ + (layout_->rows() - 1 - latest) * stride;
    const std::size_t bytes = static_cast<std::size_t>(chunkRows_ * stride);
    // The filled rows are the chunk's last chunkRows_ slots, because Row fills the chunk from its
    // end backwards.
    const uint8_t* from = chunk_.data() + (capacity - chunkRows_) * stride;
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(file_->Fd(), from + done, bytes - done, static_cast<off_t>(at + done));
        // Interrupted writes are retried. A write of zero bytes counts as EIO, so the loop cannot
        // spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    chunkRows_ = 0;
}

void BitmapRowWriter::Row(const uint8_t* row)
{
    // Rows past the announced count, and all rows after a failure, are dropped silently. row must
    // point at a full stride of bytes.
    if (!layout_ || failed_ || next_ >= layout_->rows())
        return;
    const uint64_t stride = layout_->stride;
    const uint64_t capacity = chunk_.size() / stride;
    if (chunkRows_ == 0)
        chunkFirst_ = next_;
    // The first row of a chunk goes in the last slot and each later row one slot earlier, so the
    // chunk ends up in file order.
    std::memcpy(chunk_.data() + (capacity - 1 - chunkRows_) * stride, row, static_cast<std::size_t>(stride));
    ++chunkRows_;
    ++next_;
    if (chunkRows_ == capacity)
        flushRows();
}

NewFileResult BitmapRowWriter::Finish(uint32_t rows)
{
    if (!layout_)
        return platform::WriteFailure(0, kNoBitmap);
    flushRows();
    // The page ends at the smallest of the requested count, the rows actually received and the
    // announced count.
    rows = std::min({ rows, next_, layout_->rows() });
    const uint64_t stride = layout_->stride;
    const uint64_t announced = layout_->rows();
    const int fd = file_->Fd();
    if (!failed_ && rows < announced) {
        // A page that ended early: its rows lie at the end of the file; they move to its
        // start, and the file ends after them.
        if (rows == 0) {
            // A page with no rows is reported as no bitmap. Setting failed_ skips the move and the
            // patches below.
            file_->Fail(0, kNoBitmap);
            failed_ = true;
        }
        // The written rows sit shift bytes too far into the pixel area. Example: with 1000 rows
        // announced, 600 received and a stride of 304, shift is 400 * 304 = 121600. Then 182400
        // bytes move in one piece, and the file is cut at pixelsAt_ + 182400.
        const uint64_t shift = (announced - rows) * stride;
        std::vector<uint8_t> moving(static_cast<std::size_t>(std::min<uint64_t>(rows * stride, kChunkBytes)));
        // Copying forward in ascending chunks handles the overlap: the source lies shift bytes
        // ahead, so each write ends below the bytes still to be read.
        for (uint64_t done = 0; !failed_ && done < rows * stride;) {
            const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(moving.size(), rows * stride - done));
            const off_t from = static_cast<off_t>(pixelsAt_ + shift + done);
            if (::pread(fd, moving.data(), take, from) != static_cast<ssize_t>(take)
                || ::pwrite(fd, moving.data(), take, static_cast<off_t>(pixelsAt_ + done)) != static_cast<ssize_t>(take))
                fail(errno != 0 ? errno : EIO);
            done += take;
        }
        uint8_t field[4];
        auto patch = [&](uint64_t at, uint32_t value) {
            Put32(field, value);
            if (!failed_ && ::pwrite(fd, field, 4, static_cast<off_t>(at)) != 4)
                fail(errno);
        };
        if (!failed_ && ::ftruncate(fd, static_cast<off_t>(pixelsAt_ + rows * stride)) != 0)
            fail(errno);
        // File size, height and image size are patched to the shortened page. The height stays
        // positive, so the file stays bottom-up.
        patch(2, static_cast<uint32_t>(pixelsAt_ + rows * stride));
        patch(14 + 8, rows);
        patch(14 + 20, static_cast<uint32_t>(rows * stride));
    }
    // Commit runs even after a failure, which was handed to the file earlier through fail or Fail.
    return file_->Commit();
}

// Returns 0 on success, -3 when there is no DIB, and -4 when the DIB does not check out or cannot
// be written.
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
    // Truncates towards zero, so 11812 pixels per metre gives 300 dpi.
    return static_cast<int>(std::trunc(ppm * 0.0254000508001016));
}

std::optional<int> ReadBmpResolution(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    uint8_t value[4];
    // Offset 42 is 14 + 28, the vertical pixels-per-metre field; only these four bytes of the file
    // are read.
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
    // 54 bytes is the file header plus the smallest info header.
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') {
        Fail(error, "no BMP file");
        return std::nullopt;
    }
    return CheckedDib(std::vector<uint8_t>(file.begin() + 14, file.end()), Le32(file, 10), error);
}

std::optional<std::vector<uint8_t>> LoadDibFromBmp(const std::string& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, "cannot be read");
        return std::nullopt;
    }
    struct stat st;
    uint8_t head[14];
    std::optional<std::vector<uint8_t>> dib;
    // Only regular files between 54 bytes and the largest BMP size are read. The descriptor is
    // closed on every path after a successful open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 14 + 40
        || static_cast<uint64_t>(st.st_size) > kMaxFileBytes || !platform::ReadAll(fd, head, sizeof head) || head[0] != 'B'
        || head[1] != 'M') {
        Fail(error, "no BMP file");
    } else {
        // Everything after the 14-byte file header becomes the DIB, and its layout must fit within
        // those bytes.
        std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size) - 14);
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
    return OpenHeader(dib, dib.size());
}

std::optional<DibRows> DibRows::OpenHeader(std::span<const uint8_t> dib, uint64_t dibSize)
{
    // The result keeps only a view of dib, so the bytes must outlive it.
    const auto layout = CheckDibHeader(dib, dibSize);
    // The colour table must be at hand.
    if (!layout || layout->compression != BI_RGB || layout->pixelOffset > dib.size())
        return std::nullopt;
    DibRows rows;
    rows.dib_ = dib;
    rows.layout_ = *layout;
    rows.components_ = 3;
    // A palette whose entries all have equal blue, green and red is read as one grey byte per
    // pixel; every other image gives three RGB bytes.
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

uint64_t DibRows::StoredRowOffset(uint32_t y) const
{
    // y counts from the top; in a bottom-up DIB of 100 rows, y = 0 is stored row 99.
    const uint32_t stored = layout_.topDown() ? y : layout_.rows() - 1 - y;
    return layout_.pixelOffset + static_cast<uint64_t>(stored) * layout_.stride;
}

std::span<const uint8_t> DibRows::BgrRow(uint32_t y) const
{
    // Returns an empty span unless rows are stored as BGR bytes; those bytes are handed out as
    // stored, not reordered.
    if (!RowsAreBgr())
        return {};
    return dib_.subspan(StoredRowOffset(y), 3ull * Width());
}

void DibRows::Row(uint32_t y, uint8_t* out) const
{
    Convert(dib_.data() + StoredRowOffset(y), out);
}

void DibRows::Convert(const uint8_t* row, uint8_t* out) const
{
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
        // Each grey value is the entry's red byte, which equals its green and blue here.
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
            // Pixels are packed from the high bits down. At 4 bits, x = 3 is the low nibble of
            // byte 1, since the shift is 8 - 4 * 2 = 0.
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
            // 16-bit pixels are read as 5 bits each of red, green and blue; 31 scales to 255, and
            // 16 to 131.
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
        // 32-bit pixels are read as blue, green, red and an ignored fourth byte.
        default:
            b = row[4 * x];
            g = row[4 * x + 1];
            r = row[4 * x + 2];
            break;
        }
        // Grey output takes only the red channel.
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
