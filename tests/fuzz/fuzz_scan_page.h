#pragma once
// What the fuzz targets of a backend's frames share: the byte order of their numbers, and
// the rules a DIB made of those frames keeps.

#include "fuzz_require.h"
#include "platform/Acquisition.h"
#include "scanner/Dibfile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint32_t FuzzLe32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A DIB made of frames whose first has width pixels in lines of bytesPerLine, firstBytes of
// them arrived: the saving accepts it, it holds no more lines than arrived, it carries the
// resolution as its header can hold it, and every row reads.
inline void RequireSavableDib(
    const std::vector<uint8_t>& dib, int width, int bytesPerLine, std::size_t firstBytes, double dpi)
{
    using namespace veltrane;
    const auto layout = scanner::CheckDib(dib);
    require(layout.has_value());
    require(layout->width == width);
    require(layout->rows() >= 1);
    require(static_cast<uint64_t>(layout->rows()) * static_cast<uint64_t>(bytesPerLine) <= firstBytes);
    require(FuzzLe32(dib.data() + 24) == platform::DpiToPixelsPerMetre(dpi));
    require(FuzzLe32(dib.data() + 24) <= 0x7FFFFFFFu);
    const auto rows = scanner::DibRows::Open(dib);
    require(rows.has_value());
    std::vector<uint8_t> row(static_cast<std::size_t>(rows->Width()) * rows->Components());
    for (uint32_t y = 0; y < rows->Height(); ++y)
        rows->Row(y, row.data());
}
