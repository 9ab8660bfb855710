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

    QImage FromBitmap(const std::string& file, int scale)
    {
        const auto dib = LoadDibFromBmp(file);
        return dib ? DibToImage(*dib, scale) : QImage();
    }

    QImage FromJpeg(const std::string& file, int scale)
    {
        const auto decoded = DecodeJpegFile(file, scale);
        if (!decoded)
            return {};
        QImage image(static_cast<int>(decoded->width), static_cast<int>(decoded->height),
            decoded->components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        if (image.isNull())
            return {};
        const std::size_t stride = static_cast<std::size_t>(decoded->width) * decoded->components;
        for (uint32_t y = 0; y < decoded->height; ++y)
            std::copy_n(decoded->pixels.data() + y * stride, stride, image.scanLine(static_cast<int>(y)));
        return image;
    }

} // namespace

QImage DibToImage(std::span<const uint8_t> dib, int scale)
{
    const auto rows = DibRows::Open(dib);
    if (!rows || rows->Width() == 0 || rows->Height() == 0)
        return {};
    const uint32_t step = static_cast<uint32_t>(std::max(1, scale));
    const int components = rows->Components();
    QImage image(static_cast<int>((rows->Width() + step - 1) / step), static_cast<int>((rows->Height() + step - 1) / step),
        components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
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
