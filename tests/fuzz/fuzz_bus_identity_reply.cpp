// Fuzzes the bus driver's identity reply: what the driver returned for
// IOCTL_GET_ID_STRING (the whole input is the returned bytes).
#include "fuzz_require.h"
#include "link/Uds_function.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace veltrane::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> reply(data, size);
    const auto address = ParseIdentityReply(reply);
    if (address) {
        // Taken only from a reply of 8 to 64 bytes whose length byte lies inside it.
        require(size >= 8 && size <= kBusReplySize);
        require(reply[0] >= 8 && reply[0] <= size);
        require((*address)[0] == reply[4] && (*address)[1] == reply[5] && (*address)[2] == reply[6]
            && (*address)[3] == reply[7]);
    } else {
        require(size < 8 || size > kBusReplySize || reply[0] < 8 || reply[0] > size);
    }
    return 0;
}
