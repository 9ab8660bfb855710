// Fuzzes the turning of a backend's frames into a page's DIB with the frames' parameters
// as a backend may report them (format, depth, pixels and bytes per line, the bytes that
// arrived) and its resolution: nothing is read past a frame's bytes, no number is cast
// out of its range (the clang build checks float-to-int casts), and a DIB that comes out
// is one the saving accepts, carrying the resolution as the header can hold it.
//
// Input: the resolution (8 bytes, a little-endian double), the number of frames (1 byte,
// 1 to 3), per frame 12 bytes (format, depth, pixels per line and bytes per line as
// little-endian 32-bit numbers, the count of its data bytes as a little-endian 16-bit
// number), then the frames' data one after the other.
#include "fuzz_scan_page.h"
#include "platform/Sanescandriver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    double dpi = 0;
    std::memcpy(&dpi, data, sizeof dpi);
    const std::size_t count = 1 + data[8] % 3;
    std::size_t at = 9;
    if (size < at + 12 * count)
        return 0;
    std::vector<platform::ScanFrame> frames(count);
    std::vector<std::size_t> lengths(count);
    for (std::size_t i = 0; i < count; ++i, at += 12) {
        platform::ScanFrame& f = frames[i];
        f.format = static_cast<platform::FrameFormat>(data[at] % 5);
        f.depth = data[at + 1];
        f.pixelsPerLine = static_cast<int32_t>(FuzzLe32(data + at + 2));
        f.bytesPerLine = static_cast<int32_t>(FuzzLe32(data + at + 6));
        lengths[i] = data[at + 10] | data[at + 11] << 8;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = std::min(lengths[i], size - at);
        frames[i].data.assign(data + at, data + at + n);
        at += n;
    }

    const auto dib = platform::FramesToDib(frames, dpi);
    if (!dib)
        return 0;
    RequireSavableDib(*dib, frames[0].pixelsPerLine, frames[0].bytesPerLine, frames[0].data.size(), dpi);
    return 0;
}
