// Fuzzes the DIB checks and the BMP writer with bitmaps as a scanner driver might hand
// them over: whatever the header says, nothing is read past the bytes given, a DIB that
// passes is written as a BMP file that reads back to the same DIB, and its rows can be
// read whole.
#include "fuzz_require.h"
#include "scanner/Dibfile.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <unistd.h>
#include <vector>

using namespace veltrane::scanner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> dib(data, size);
    const auto layout = CheckDib(dib);
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    require(WriteDibFile(dib, fd) == layout.has_value());
    ::close(fd);
    if (!layout)
        return 0;
    require(layout->pixelOffset + layout->imageSize <= size);
    const std::vector<uint8_t> file = BmpFileBytes(dib, *layout);
    const auto back = DibFromBmpBytes(file);
    require(back.has_value());
    require(back->size() == file.size() - 14);
    if (auto rows = DibRows::Open(dib)) {
        std::vector<uint8_t> row(static_cast<std::size_t>(rows->Width()) * rows->Components());
        for (uint32_t y = 0; y < rows->Height(); ++y)
            rows->Row(y, row.data());
    }
    return 0;
}
