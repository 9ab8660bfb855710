// Fuzzes the JFIF resolution patcher with the first bytes of a file: the density is
// written only into an APP0 "JFIF" segment right after the start of the image, and then
// reads back as written; any other bytes stay as they were.
#include "fuzz_require.h"
#include "scanner/Jpegfile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace veltrane::scanner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // The first four bytes choose the resolution, the rest is the file's head.
    const int dpi = static_cast<int>(static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3]);
    std::vector<uint8_t> head(data + 4, data + size);
    const std::vector<uint8_t> before = head;
    const int read = ReadJfifDensity(head);
    require(read >= 0);
    if (!PatchJfifDensity(head, dpi)) {
        require(head == before);
        require(read == 0);
        return 0;
    }
    require(head.size() == before.size());
    require(std::equal(head.begin(), head.begin() + 13, before.begin()));
    require(std::equal(head.begin() + 18, head.end(), before.begin() + 18));
    require(ReadJfifDensity(head) == (dpi <= 0 ? 0 : std::min(dpi, 65535)));
    return 0;
}
