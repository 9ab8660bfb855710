// Fuzzes the TCP reply reassembly of the configuration transport (TcpReplyAssembler):
// a reply put together from the receives it arrives in, a refusing header taken alone
// when nothing more waits, and whatever comes past a reply dropped. The target keeps its
// own copy of the stream and checks every reply against it.
//
// Input: two bytes (little-endian) choose the expected payload size (0 to 1002); then
// chunks, each two bytes of length (cut to what is left and to the room the assembler
// offers), one byte of flags (bit 0: more bytes wait when a refusal asks; bit 1: forget
// what came, as a new attempt does, before this chunk) and the chunk's bytes.
#include "fuzz_require.h"
#include "link/Configrecords.h"
#include "link/Tcpreplyassembler.h"
#include "link/Transport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace veltrane::link;

namespace {

// The request every reply is judged against: the one the seeds answer.
TRequestHeader Request()
{
    TRequestHeader header = MakeRequestHeader({ '0', '0', '0', '0', 'C', '7' }, OPCODE_TCPIP, 0);
    header.ClientMac = { 0x02, 0x50, 0x43, 0x00, 0x00, 0x01 };
    return header;
}

bool Refuses(std::span<const uint8_t> request, std::span<const uint8_t> header)
{
    TReplyHeader decoded;
    return ReplyMatchesRequest(request, header) && decoded.unpack(header) && decoded.Status != CONFIG_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t payload = (data[0] | (data[1] << 8)) % (kMaxReplyPayload + 1);
    const std::size_t replySize = TReplyHeader::kSize + payload;
    const auto request = Request().packed();
    TcpReplyAssembler assembler(request, replySize);
    // What came since the last reply (or the last restart), as the assembler should hold it.
    std::vector<uint8_t> pending;

    std::size_t at = 2;
    while (at + 3 <= size) {
        std::size_t length = data[at] | (data[at + 1] << 8);
        const uint8_t flags = data[at + 2];
        at += 3;
        if ((flags & 2) != 0) {
            assembler.restart();
            pending.clear();
        }
        const std::span<uint8_t> space = assembler.space();
        require(space.size() > replySize - std::min(pending.size(), replySize));
        length = std::min({ length, size - at, space.size() });
        std::copy_n(data + at, length, space.begin());
        pending.insert(pending.end(), data + at, data + at + length);
        at += length;

        TcpReplyAssembler::State state = assembler.received(length);
        if (state == TcpReplyAssembler::State::RefusalIfNothingMore) {
            // Only a refusing header alone, short of a whole reply, asks.
            require(pending.size() == TReplyHeader::kSize && replySize > TReplyHeader::kSize);
            require(Refuses(request, pending));
            state = assembler.refusal((flags & 1) != 0);
        }
        if (state == TcpReplyAssembler::State::Partial) {
            require(pending.size() < replySize);
            require(assembler.outOfStep() == !pending.empty());
            continue;
        }
        const std::span<const uint8_t> reply = assembler.reply();
        if (reply.size() == TReplyHeader::kSize && replySize > TReplyHeader::kSize) {
            // The refusal, taken alone.
            require(pending.size() == TReplyHeader::kSize && Refuses(request, reply));
            require(assembler.endedCleanly());
        } else {
            require(reply.size() == replySize && pending.size() >= replySize);
            require(assembler.endedCleanly() == (pending.size() == replySize));
        }
        require(std::equal(reply.begin(), reply.end(), pending.begin()));
        require(!assembler.outOfStep());
        // What came past the reply in the same receive is dropped.
        pending.clear();
    }
    return 0;
}
