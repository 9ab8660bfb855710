/*
 * Turns scanned-page files and incoming page rows into small pictures for the screen. The file's
 * suffix picks the reader. A .bmp is read by pread, one stored row at a time, through DibRows,
 * keeping every step-th row and pixel. Anything else is decoded as a JPEG at 1/scale straight into
 * the QImage's memory. ThinningFor and JpegScaleFor derive that factor from the header's size and
 * the box. ViewPictureSink thins the same way while passing every row on to the next sink, so
 * Begin comes before Row, and End comes last.
 */
#include "scanner/Picturefile.h"

#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Scanfiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace veltrane::scanner {

namespace {

    bool IsBmpFile(const std::string& file)
    {
        // Upper-cased so that .bmp, .BMP and .Bmp all take the bitmap path.
        std::string ext = ExtensionOf(file);
        for (char& c : ext)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return ext == ".BMP";
    }

    // The format of a DIB's picture: grey, or colour in the DIB's own order when its
    // rows are copied as they are.
    QImage::Format FormatOf(const DibRows& rows, bool copied)
    {
        if (rows.Components() == 1)
            return QImage::Format_Grayscale8;
        // Copied rows keep the DIB's blue-green-red byte order, so the image is declared BGR888
        // instead of reordering each pixel.
        return copied ? QImage::Format_BGR888 : QImage::Format_RGB888;
    }

    // Every step-th pixel of the DIB's rows into image, the stored row of each picture row
    // given by storedRow (null: the row could not be had, and the picture is not made).
    template <typename StoredRow> bool FillImage(QImage& image, const DibRows& rows, uint32_t step, StoredRow&& storedRow)
    {
        const int components = rows.Components();
        // Rows are copied byte for byte only at full size with BGR-ordered stored rows; otherwise
        // every row goes through Convert.
        const bool copied = step == 1 && rows.RowsAreBgr();
        // Sized for one whole converted row (width x components bytes) unless rows are copied;
        // only the thinning branch uses it.
        std::vector<uint8_t> row(copied ? 0 : static_cast<std::size_t>(rows.Width()) * components);
        for (int y = 0; y < image.height(); ++y) {
            // Picture row y comes from stored row y x step: with step 4, picture rows 0, 1, 2 take
            // rows 0, 4, 8.
            const uint8_t* stored = storedRow(static_cast<uint32_t>(y) * step);
            if (!stored)
                return false;
            uchar* out = image.scanLine(y);
            if (copied) {
                std::copy_n(stored, 3 * static_cast<std::size_t>(rows.Width()), out);
            } else if (step == 1) {
                rows.Convert(stored, out);
            } else {
                rows.Convert(stored, row.data());
                // Output pixel x starts at byte x x step x components of the converted row: with
                // step 3 and 3 components, pixel 2 starts at byte 18.
                for (int x = 0; x < image.width(); ++x)
                    std::copy_n(row.data() + static_cast<std::size_t>(x) * step * components, components,
                        out + static_cast<std::size_t>(x) * components);
            }
        }
        return true;
    }

    QSize ThinnedSize(const DibRows& rows, uint32_t step)
    {
        // Rounded up so a last partial group still gives a pixel: 1001 pixels at step 4 give 251.
        return QSize(static_cast<int>((rows.Width() + step - 1) / step), static_cast<int>((rows.Height() + step - 1) / step));
    }

    // A bitmap file read a row at a time: only its headers and the rows kept are read.
    QImage FromBitmap(const std::string& file, int scale)
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QImage();
        QImage image;
        struct stat st;
        // The file header, the largest information header with its bit masks, the largest
        // colour table.
        std::vector<uint8_t> head(14 + 124 + 12 + 4 * 256);
        // Only a regular file at least as long as the 14-byte file header plus a 40-byte
        // information header is read; anything else gives a null image.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 14 + 40) {
            const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
            // A short read shrinks head to what arrived, and a failed read empties it, so later
            // checks only see bytes really read.
            head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            // The file less its file header is given to OpenHeader as the DIB's length.
            const uint64_t dibSize = static_cast<uint64_t>(st.st_size) - 14;
            const std::span<const uint8_t> dibHead = head.size() >= 14 ? std::span<const uint8_t>(head).subspan(14)
                                                                       : std::span<const uint8_t>();
            const auto rows = head.size() >= 14 + 40 && head[0] == 'B' && head[1] == 'M'
                ? DibRows::OpenHeader(dibHead, dibSize)
                : std::nullopt;
            // The pixels must start where the file header says.
            const uint32_t pixelsAt = head.size() >= 14
                ? head[10] | (head[11] << 8) | (head[12] << 16) | (static_cast<uint32_t>(head[13]) << 24)
                : 0;
            // The offset in bytes 10 to 13, little-endian, must equal 14 plus the layout's pixel
            // offset. A file whose pixels begin at 1078 matches only a pixelOffset of 1064.
            if (rows && rows->Width() > 0 && rows->Height() > 0 && pixelsAt == 14 + rows->Layout().pixelOffset) {
                // A scale of 0 or less reads every row.
                const uint32_t step = static_cast<uint32_t>(std::max(1, scale));
                image = QImage(ThinnedSize(*rows, step), FormatOf(*rows, step == 1 && rows->RowsAreBgr()));
                std::vector<uint8_t> stored(static_cast<std::size_t>(rows->Layout().stride));
                const bool read = !image.isNull()
                    && FillImage(image, *rows, step, [&](uint32_t y) -> const uint8_t* {
                           // Each kept row is read at its own offset, so skipped rows are never
                           // read; a short read gives null, and FillImage stops.
                           const off_t at = static_cast<off_t>(14 + rows->StoredRowOffset(y));
                           return ::pread(fd, stored.data(), stored.size(), at) == static_cast<ssize_t>(stored.size())
                               ? stored.data()
                               : nullptr;
                       });
                // A row that could not be read leaves no part-filled picture behind.
                if (!read)
                    image = QImage();
            }
        }
        ::close(fd);
        return image;
    }

    // Decoded straight into the picture's memory.
    QImage FromJpeg(const std::string& file, int scale)
    {
        QImage image;
        const bool decoded
            = DecodeJpegFileInto(file, scale, [&image](uint32_t width, uint32_t height, int components) {
                  image = QImage(static_cast<int>(width), static_cast<int>(height),
                      components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
                  // A failed allocation, or a width lost in the int conversion, refuses the decode
                  // by giving no target.
                  if (image.isNull() || image.width() != static_cast<int>(width))
                      return std::optional<JpegTarget>();
                  return std::optional<JpegTarget>(
                      JpegTarget { image.bits(), static_cast<std::size_t>(image.bytesPerLine()) });
              });
        return decoded ? image : QImage();
    }

} // namespace

int ThinningFor(QSize size, QSize box)
{
    if (box.isEmpty() || size.isEmpty())
        return 1;
    // The smaller ratio keeps both sides covering the box: a 2480x3508 page in a 500x700 box gives
    // min(4, 5) = 4.
    return std::max(1, std::min(size.width() / box.width(), size.height() / box.height()));
}

int JpegScaleFor(QSize size, QSize box)
{
    const int thinning = ThinningFor(size, box);
    int scale = 1;
    // The largest power of two up to 8 not above the thinning: a thinning of 5 gives 4, and 12
    // gives 8.
    while (scale < 8 && scale * 2 <= thinning)
        scale *= 2;
    return scale;
}

QImage LoadViewImage(const std::string& file, QSize box)
{
    const auto size = PictureFileSize(file);
    if (!size || size->isEmpty())
        return {};
    // A bitmap thins by any step, and a JPEG only by its decoder's scales, so each gets its own
    // factor.
    return LoadPictureImage(file, IsBmpFile(file) ? ThinningFor(*size, box) : JpegScaleFor(*size, box));
}

QImage ScaledForView(const QImage& picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    const bool rgb = picture.format() == QImage::Format_RGB888;
    const bool bgr = picture.format() == QImage::Format_BGR888;
    // k is how many times the picture covers the target on its tighter side.
    const int k = std::min(picture.width() / size.width(), picture.height() / size.height());
    // Below twice the size, or in any other format, Qt scales the whole picture itself.
    if (k < 2 || (!rgb && !bgr && picture.format() != QImage::Format_Grayscale8))
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Every k-th pixel, taken straight into the form the smoothing works in.
    QImage thin(picture.width() / k, picture.height() / k, QImage::Format_RGB32);
    if (thin.isNull())
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Bytes from one kept pixel to the next in a source row: 3k for RGB or BGR, k for grey.
    const std::size_t step = static_cast<std::size_t>(k) * (rgb || bgr ? 3 : 1);
    for (int y = 0; y < thin.height(); ++y) {
        const uchar* in = picture.constScanLine(y * k);
        auto* out = reinterpret_cast<QRgb*>(thin.scanLine(y));
        for (int x = 0; x < thin.width(); ++x, in += step)
            out[x] = rgb ? qRgb(in[0], in[1], in[2])
                : bgr    ? qRgb(in[2], in[1], in[0])
                         : qRgb(in[0], in[0], in[0]);
    }
    // The thinned picture, now less than twice the size on its tighter side, is smoothed down to
    // the exact size.
    return thin.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

ViewPictureSink::ViewPictureSink(platform::PageSink& next, QSize box)
    : next_(next)
    , box_(box)
{
}

void ViewPictureSink::Begin(std::span<const uint8_t> header)
{
    // Each call goes on to the next sink first, so the page reaches it whatever the preview makes
    // of it.
    next_.Begin(header);
    // The pixels are elsewhere: the header is checked against the largest file a BMP can be.
    header_.assign(header.begin(), header.end());
    rows_ = DibRows::OpenHeader(header_, 0xFFFFFFFFull);
    // An unreadable header or a zero side leaves picture_ null; Row and End then only pass rows
    // on.
    if (!rows_ || rows_->Width() == 0 || rows_->Height() == 0)
        return;
    size_ = QSize(static_cast<int>(rows_->Width()), static_cast<int>(rows_->Height()));
    step_ = ThinningFor(size_, box_);
    // Row always converts, so the picture is RGB888 or grey, never BGR.
    picture_ = QImage(ThinnedSize(*rows_, static_cast<uint32_t>(step_)), FormatOf(*rows_, false));
    line_.resize(static_cast<std::size_t>(rows_->Width()) * rows_->Components());
}

void ViewPictureSink::Row(const uint8_t* row)
{
    next_.Row(row);
    // rowsSeen_ counts every row, kept or not, so y is the stored row's index.
    const uint32_t y = rowsSeen_++;
    // Rows past the picture's height are dropped, which bounds a page that sends more rows than
    // its header gave.
    if (picture_.isNull() || y % static_cast<uint32_t>(step_) != 0
        || y / static_cast<uint32_t>(step_) >= static_cast<uint32_t>(picture_.height()))
        return;
    const int components = rows_->Components();
    rows_->Convert(row, line_.data());
    uchar* out = picture_.scanLine(static_cast<int>(y / static_cast<uint32_t>(step_)));
    for (int x = 0; x < picture_.width(); ++x)
        std::copy_n(line_.data() + static_cast<std::size_t>(x) * step_ * components, components,
            out + static_cast<std::size_t>(x) * components);
}

void ViewPictureSink::End(uint32_t rows)
{
    next_.End(rows);
    if (picture_.isNull())
        return;
    // A page that ended early is the rows it had.
    rows = std::min(rows, rowsSeen_);
    // Kept rows, rounded up: 10 rows at step 4 kept rows 0, 4 and 8, so 3.
    const int kept = static_cast<int>((rows + static_cast<uint32_t>(step_) - 1) / static_cast<uint32_t>(step_));
    if (rows == 0)
        picture_ = QImage();
    else if (kept < picture_.height())
        picture_ = picture_.copy(0, 0, picture_.width(), kept);
    // The page's size reports the rows it really had, not the header's height.
    size_.setHeight(static_cast<int>(rows));
}

void ViewPictureSink::Abort()
{
    next_.Abort();
    // An aborted page leaves no picture.
    picture_ = QImage();
}

QImage LoadPictureImage(const std::string& file, int scale)
{
    return IsBmpFile(file) ? FromBitmap(file, scale) : FromJpeg(file, scale);
}

std::optional<QSize> PictureFileSize(const std::string& file)
{
    if (!IsBmpFile(file)) {
        const auto info = ReadJpegInfo(file);
        if (!info)
            return std::nullopt;
        return QSize(static_cast<int>(info->width), static_cast<int>(info->height));
    }
    // A bitmap's size comes from its first 26 bytes: the width and height sit at bytes 18 and 22.
    std::ifstream in(file, std::ios::binary);
    std::array<uint8_t, 26> head {};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()) || head[0] != 'B' || head[1] != 'M')
        return std::nullopt;
    auto le32 = [&head](std::size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(head[at]) | (static_cast<uint32_t>(head[at + 1]) << 8)
            | (static_cast<uint32_t>(head[at + 2]) << 16) | (static_cast<uint32_t>(head[at + 3]) << 24));
    };
    const int64_t width = le32(18);
    const int64_t height = le32(22);
    // A negative height marks a top-down bitmap and its magnitude is used; INT32_MIN, which cannot
    // be negated, is refused, as is a negative width.
    if (width < 0 || width > INT32_MAX || height < -INT32_MAX)
        return std::nullopt;
    return QSize(static_cast<int>(width), static_cast<int>(height < 0 ? -height : height));
}

} // namespace veltrane::scanner
