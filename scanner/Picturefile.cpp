#include "scanner/Picturefile.h"

#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Scanfiles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <cctype>
#include <vector>

namespace veltrane::scanner {

namespace {

    bool IsBmpFile(const std::string& file)
    {
        std::string ext = ExtensionOf(file);
        for (char& c : ext)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return ext == ".BMP";
    }

    QImage FromBitmap(const std::string& file, int scale, std::vector<uint8_t>* memory)
    {
        auto dib = LoadDibFromBmp(file, nullptr, memory ? std::move(*memory) : std::vector<uint8_t>());
        if (!dib)
            return QImage();
        QImage image = DibToImage(*dib, scale);
        if (memory)
            *memory = std::move(*dib);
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
                  if (image.isNull() || image.width() != static_cast<int>(width))
                      return std::optional<JpegTarget>();
                  return std::optional<JpegTarget>(
                      JpegTarget { image.bits(), static_cast<std::size_t>(image.bytesPerLine()) });
              });
        return decoded ? image : QImage();
    }

} // namespace

QImage DibToImage(std::span<const uint8_t> dib, int scale, QImage reuse)
{
    const auto rows = DibRows::Open(dib);
    if (!rows || rows->Width() == 0 || rows->Height() == 0)
        return {};
    const uint32_t step = static_cast<uint32_t>(std::max(1, scale));
    const int components = rows->Components();
    const QSize size(static_cast<int>((rows->Width() + step - 1) / step),
        static_cast<int>((rows->Height() + step - 1) / step));
    // A colour page keeps the DIB's own order of samples: its rows are copied as they are.
    const bool bgr = step == 1 && !rows->BgrRow(0).empty();
    const QImage::Format format
        = components == 1 ? QImage::Format_Grayscale8 : (bgr ? QImage::Format_BGR888 : QImage::Format_RGB888);
    QImage image = reuse.size() == size && reuse.format() == format ? std::move(reuse) : QImage(size, format);
    if (image.isNull())
        return {};
    if (bgr) {
        for (uint32_t y = 0; y < rows->Height(); ++y) {
            const std::span<const uint8_t> row = rows->BgrRow(y);
            std::copy(row.begin(), row.end(), image.scanLine(static_cast<int>(y)));
        }
        return image;
    }
    if (step == 1) {
        for (uint32_t y = 0; y < rows->Height(); ++y)
            rows->Row(y, image.scanLine(static_cast<int>(y)));
        return image;
    }
    std::vector<uint8_t> row(static_cast<std::size_t>(rows->Width()) * components);
    for (int y = 0; y < image.height(); ++y) {
        rows->Row(static_cast<uint32_t>(y) * step, row.data());
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            std::copy_n(row.data() + static_cast<std::size_t>(x) * step * components, components,
                out + static_cast<std::size_t>(x) * components);
    }
    return image;
}

QImage ScaledForView(const QImage& picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    const bool rgb = picture.format() == QImage::Format_RGB888;
    const bool bgr = picture.format() == QImage::Format_BGR888;
    const int k = std::min(picture.width() / size.width(), picture.height() / size.height());
    if (k < 2 || (!rgb && !bgr && picture.format() != QImage::Format_Grayscale8))
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Every k-th pixel, taken straight into the form the smoothing works in.
    QImage thin(picture.width() / k, picture.height() / k, QImage::Format_RGB32);
    if (thin.isNull())
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const std::size_t step = static_cast<std::size_t>(k) * (rgb || bgr ? 3 : 1);
    for (int y = 0; y < thin.height(); ++y) {
        const uchar* in = picture.constScanLine(y * k);
        auto* out = reinterpret_cast<QRgb*>(thin.scanLine(y));
        for (int x = 0; x < thin.width(); ++x, in += step)
            out[x] = rgb ? qRgb(in[0], in[1], in[2])
                : bgr    ? qRgb(in[2], in[1], in[0])
                         : qRgb(in[0], in[0], in[0]);
    }
    return thin.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage LoadPictureImage(const std::string& file, int scale, std::vector<uint8_t>* memory)
{
    return IsBmpFile(file) ? FromBitmap(file, scale, memory) : FromJpeg(file, scale);
}

std::optional<QSize> PictureFileSize(const std::string& file)
{
    if (!IsBmpFile(file)) {
        const auto info = ReadJpegInfo(file);
        if (!info)
            return std::nullopt;
        return QSize(static_cast<int>(info->width), static_cast<int>(info->height));
    }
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
    if (width < 0 || width > INT32_MAX || height < -INT32_MAX)
        return std::nullopt;
    return QSize(static_cast<int>(width), static_cast<int>(height < 0 ? -height : height));
}

} // namespace veltrane::scanner
