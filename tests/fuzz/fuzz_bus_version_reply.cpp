// Fuzzes the bus driver's version reply: what the driver returned for
// IOCTL_GET_BUS_VERSION (the whole input is the returned bytes).
#include "fuzz_require.h"
#include "link/Uds_function.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using namespace veltrane::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> reply(data, size);
    const auto version = ParseVersionReply(reply);
    if (version) {
        require(size >= 7 && size <= kBusReplySize && reply[0] != 0);
        require(static_cast<uint8_t>(version->a) == reply[4] && static_cast<uint8_t>(version->b) == reply[5]
            && static_cast<uint8_t>(version->c) == reply[6]);
        // Three signed components: at most "-128.-128.-128".
        const std::string text = version->text();
        require(!text.empty() && text.size() <= 14);
    } else {
        require(size < 7 || size > kBusReplySize || reply[0] == 0);
    }
    return 0;
}
