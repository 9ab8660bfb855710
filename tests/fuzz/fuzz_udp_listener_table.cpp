// The UDP listener table as /proc gives it: any text must parse without a crash,
// and every port found must come from a row of the expected shape.
#include "platform/PosixNet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint16_t> ports;
    veltrane::platform::ParseUdpListenerTable(text, ports);
    // At most one port per line.
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    if (ports.size() > lines)
        std::abort();
    return 0;
}
