// Fuzzes the running instance's reading of what a later start sends over the local socket
// (the whole input is the bytes received so far): only the line "activate\n" may activate,
// a flood is refused, and a verdict once reached on fewer bytes stays as more arrive.
#include "console/Singleinstance.h"
#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace veltrane::console;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const ActivationRequest verdict = ReadActivationRequest(received);
    if (size > kActivationRequestLimit) {
        require(verdict == ActivationRequest::Refused);
        return 0;
    }
    const std::size_t end = received.find('\n');
    require((verdict == ActivationRequest::Incomplete) == (end == std::string_view::npos));
    require((verdict == ActivationRequest::Activate) == received.starts_with("activate\n"));
    // The bytes came in pieces: every prefix that had a verdict had this one.
    for (std::size_t part = 0; part < size; ++part) {
        const ActivationRequest earlier = ReadActivationRequest(received.substr(0, part));
        require(earlier == ActivationRequest::Incomplete || earlier == verdict);
    }
    return 0;
}
