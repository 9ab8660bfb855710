// Fuzzes the settings file's reader and writer: whatever a file holds, what is read from
// it, written, and read again is the same, and the written file reads without damage.
#include "fuzz_require.h"
#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace veltrane::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The roots differ only in the file's first line; the length chooses one.
    const RegistryRoot root = size % 2 == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    std::size_t badLines = 0;
    const auto written = RewriteRegistryText(text, root, badLines);
    if (!written)
        return 0;
    std::size_t badAgain = 0;
    const auto again = RewriteRegistryText(*written, root, badAgain);
    require(again.has_value());
    require(badAgain == 0);
    require(*again == *written);
    return 0;
}
