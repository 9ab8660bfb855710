#include "link/Tcpreplyassembler.h"

#include <algorithm>

namespace veltrane::link {

TcpReplyAssembler::TcpReplyAssembler(std::span<const uint8_t> request, std::size_t replySize)
    : request_(request)
    , replySize_(std::min(replySize, kMaxReply))
{
}

void TcpReplyAssembler::restart()
{
    received_ = 0;
}

std::span<uint8_t> TcpReplyAssembler::space()
{
    return std::span<uint8_t>(buffer_).subspan(received_);
}

TcpReplyAssembler::State TcpReplyAssembler::received(std::size_t n)
{
    n = std::min(n, buffer_.size() - received_);
    received_ += n;
    if (received_ == TReplyHeader::kSize && received_ < replySize_) {
        const auto header = std::span<const uint8_t>(buffer_.data(), received_);
        TReplyHeader decoded;
        if (ReplyMatchesRequest(request_, header) && decoded.unpack(header) && decoded.Status != CONFIG_OK)
            return State::RefusalIfNothingMore;
    }
    if (received_ < replySize_)
        return State::Partial;
    // Whatever came past the reply in the same receive answers nothing: it is dropped.
    clean_ = received_ == replySize_;
    reply_ = std::span<const uint8_t>(buffer_.data(), replySize_);
    received_ = 0;
    return State::Reply;
}

TcpReplyAssembler::State TcpReplyAssembler::refusal(bool moreWaiting)
{
    // The payload is still coming (or the call came without a refusing header).
    if (moreWaiting || received_ != TReplyHeader::kSize)
        return State::Partial;
    clean_ = true;
    reply_ = std::span<const uint8_t>(buffer_.data(), received_);
    received_ = 0;
    return State::Reply;
}

} // namespace veltrane::link
