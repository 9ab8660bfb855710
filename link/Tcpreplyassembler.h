#pragma once
// The reply of a configuration transaction over TCP, put together from the receives it
// arrives in. TCP keeps no message boundaries: a reply may come in pieces, and whatever
// arrives past it belongs to no reply of the transaction. A reply is the 22-byte reply
// header and exactly the expected payload; or the header alone, when it refuses the
// request (matches it, non-zero Status) and nothing more is waiting on the connection.
//
// Only bytes, no sockets: the transport receives into space() and says how many came;
// the refusal's "nothing more waiting" is asked of the transport only when it decides.

#include "link/Configrecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrane::link {

class TcpReplyAssembler {
public:
    // The most a reply can be: the reply header and the largest payload.
    static constexpr std::size_t kMaxReply = TRequestHeader::kMaxMessage;

    enum class State {
        Partial, // part of a reply: receive more
        Reply, // reply() holds a whole reply
        RefusalIfNothingMore, // a refusing header alone so far: call refusal()
    };

    // `replySize` (the reply header and the expected payload) is cut to kMaxReply. The
    // request must outlive the assembler.
    TcpReplyAssembler(std::span<const uint8_t> request, std::size_t replySize);

    // Where the next receive goes: more than the rest of the reply, so that a receive
    // shows whether anything came past it.
    std::span<uint8_t> space();
    // `n` bytes (at most space().size()) arrived in space().
    State received(std::size_t n);
    // After RefusalIfNothingMore: whether more bytes wait on the connection. Nothing
    // more: the header is the reply; else the payload is still coming.
    State refusal(bool moreWaiting);

    // The last whole reply, valid until the next receive.
    std::span<const uint8_t> reply() const { return reply_; }
    // The receive that completed the last reply held nothing past it: a connection that
    // was in step before stays so, and the next transaction need not look for stale bytes.
    bool endedCleanly() const { return clean_; }
    // Part of a reply came in and the rest did not: the rest may still come, at any time,
    // and would be read as the start of the next reply.
    bool outOfStep() const { return received_ > 0 && received_ < replySize_; }
    // Forgets a reply that was still coming in.
    void restart();

private:
    std::span<const uint8_t> request_;
    std::size_t replySize_;
    std::array<uint8_t, 2 * kMaxReply> buffer_;
    std::size_t received_ = 0;
    std::span<const uint8_t> reply_;
    bool clean_ = false;
};

} // namespace veltrane::link
