// Fuzzes the reply header decoder and the rule that pairs a reply with its request.
//
// Input: the first 52 bytes (or all, when fewer) are the request header as sent, the
// rest is the received reply.
#include "fuzz_require.h"
#include "link/Configrecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace veltrane::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    const std::size_t split = std::min(size, TRequestHeader::kSize);
    const auto requestBytes = input.first(split);
    const auto reply = input.subspan(split);

    // The program's own request, coming back to its socket, never answers it.
    require(!ReplyMatchesRequest(requestBytes, requestBytes));

    const bool matches = ReplyMatchesRequest(requestBytes, reply);
    if (matches)
        require(reply.size() >= TReplyHeader::kSize);

    TReplyHeader header;
    if (header.unpack(reply)) {
        require(reply.size() >= TReplyHeader::kSize);
        const auto again = header.packed();
        require(std::equal(again.begin(), again.begin() + 18, reply.begin()));
        require(std::all_of(again.begin() + 18, again.end(), [](uint8_t b) { return b == 0; }));
    } else {
        require(reply.size() < TReplyHeader::kSize);
    }

    TRequestHeader request;
    if (request.unpack(requestBytes)) {
        const auto again = request.packed();
        require(std::equal(again.begin(), again.end(), requestBytes.begin()));
        require(ReplyMatchesRequest(request, reply) == matches);
        require(LoginUserName(request).size() <= TRequestHeader::kLoginFieldWidth);
        require(LoginPassword(request).size() <= TRequestHeader::kLoginFieldWidth);
        if (matches) {
            require(header.ServerId == request.ServerId && header.Opcode == request.Opcode
                && header.Direction == request.Direction);
            require(!std::equal(request.ClientMac.begin(), request.ClientMac.end(), reply.begin() + 14));
        }
    }
    return 0;
}
