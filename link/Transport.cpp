#include "link/Transport.h"

#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Net.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace veltrane::link {

using platform::Net;
using platform::SocketHandle;

std::atomic<int> ConfigSocketIndex { 0 };
std::atomic<bool> LastChunkFlag { false };

namespace {

    std::mutex titleMutex;
    std::string applicationTitle { kDefaultApplicationTitle };

    // The transport that ConfigSocketIndex selects.
    struct Channel {
        bool tcp = false;
        SocketHandle socket = platform::kNoSocket;
        platform::SockAddrIn target; // UDP: the adapter's broadcast target
        MacBytes clientMac {};
    };

    // Nothing when the index is outside the table or its slot is empty: an empty slot
    // never reaches a system call.
    std::optional<Channel> selectedChannel()
    {
        const int index = ConfigSocketIndex.load();
        if (index < 0 || index >= kSocketSlots)
            return std::nullopt;
        Channel channel;
        channel.socket = AdapterSocket[index].load();
        if (channel.socket <= platform::kNoSocket)
            return std::nullopt;
        channel.tcp = index >= kAdapterSocketSlots;
        if (channel.tcp) {
            channel.clientMac = AdapterMac[0];
        } else {
            channel.target = BroadcastAddr[index];
            channel.clientMac = AdapterMac[index];
        }
        return channel;
    }

    bool sendRequest(const Channel& channel, std::span<const uint8_t> request)
    {
        platform::NetApi& net = Net();
        const int length = static_cast<int>(request.size());
        const int sent = channel.tcp ? net.send(channel.socket, request.data(), length)
                                     : net.sendTo(channel.socket, request.data(), length, channel.target);
        return sent == length;
    }

    // What waits on the socket before a transaction sends its request belongs to no
    // reply of it. On a connection: the rest of an over-long reply, or a reply that came
    // after its attempt gave up; read as the next reply it would put every later reply
    // out of step. On an adapter socket: the answers a server gave to the other copies
    // of an earlier request (it answers each of the three), which match the next
    // request with the same server, opcode and direction and would hand it the earlier
    // status. The adapter sockets are shared, and any thread's read may take any reply
    // on them, so draining takes nothing that this transaction is owed.
    void discardWaiting(const Channel& channel)
    {
        platform::NetApi& net = Net();
        for (int i = 0; i < kReadsPerAttempt; ++i) {
            std::vector<SocketHandle> readable;
            if (net.select({ channel.socket }, 0, readable) <= 0)
                return;
            uint8_t scratch[kTransportBufferSize];
            if (channel.tcp) {
                if (net.recv(channel.socket, scratch, sizeof scratch) <= 0)
                    return;
                continue;
            }
            platform::SockAddrIn from {};
            // An oversized datagram is dropped by its failed read; it is gone all the same.
            if (net.recvFrom(channel.socket, scratch, sizeof scratch, &from) < 0
                && net.lastError() != platform::WSAEMSGSIZE)
                return;
        }
    }

    // A reply that refuses a request (non-zero Status) carries no payload: its header
    // alone answers the request.
    bool refusalOf(std::span<const uint8_t> request, std::span<const uint8_t> bytes)
    {
        if (bytes.size() < TReplyHeader::kSize || !ReplyMatchesRequest(request, bytes))
            return false;
        TReplyHeader header;
        header.unpack(bytes);
        return header.Status != CONFIG_OK;
    }

    // A connection on which part of a reply is still due cannot tell where the next
    // reply starts: it is put in step by a new connection to the same server, under the
    // same handle, so whoever parked it keeps a valid handle. When no new connection
    // can be made, an unconnected socket takes its place: every later transaction on it
    // then fails at once instead of reading stale bytes.
    bool resynchronise(const Channel& channel)
    {
        platform::NetApi& net = Net();
        platform::SockAddrIn peer {};
        int fresh = platform::kNoSocket;
        if (net.peerAddress(channel.socket, &peer) == 0)
            fresh = OpenSocketTCPIP(peer.ip, kTcpReconnectSeconds);
        const bool connected = fresh > platform::kNoSocket;
        if (!connected)
            fresh = net.socket(platform::SocketKind::Tcp);
        if (fresh <= platform::kNoSocket || net.replaceSocket(channel.socket, fresh) != 0) {
            if (fresh > platform::kNoSocket)
                net.closeSocket(fresh);
            DebugPrint("[%d] configuration connection %d out of step and not renewed", __LINE__, channel.socket);
            return false;
        }
        DebugPrint("[%d] configuration connection %d out of step: %s", __LINE__, channel.socket,
            connected ? "reconnected" : "closed");
        return connected;
    }

    // Reads the replies of one attempt. Over UDP each receive is one whole datagram;
    // over TCP a reply is the reply header and exactly the expected payload, put
    // together from as many receives as it arrives in, or the header alone when it
    // refuses the request and nothing more is waiting.
    class ReplyReader {
    public:
        enum class Result { Reply, Partial, TimedOut, Failed };

        ReplyReader(const Channel& channel, std::span<const uint8_t> request, std::size_t replySize)
            : channel_(channel)
            , request_(request)
            , replySize_(replySize)
            , buffer_(std::max(replySize, kTransportBufferSize), 0)
        {
        }

        // Forgets a reply that was still coming in.
        void restart() { received_ = 0; }

        // Over TCP: part of a reply came in and the rest did not. The rest may still
        // come, at any time, and would be read as the start of the next reply: the
        // connection is out of step.
        bool outOfStep() const { return channel_.tcp && received_ > 0 && received_ < replySize_; }

        Result read()
        {
            platform::NetApi& net = Net();
            if (!channel_.tcp) {
                std::fill(buffer_.begin(), buffer_.end(), uint8_t { 0 });
                platform::SockAddrIn from {};
                const int n = net.recvFrom(
                    channel_.socket, buffer_.data(), static_cast<int>(kTransportBufferSize), &from);
                if (n < 0)
                    return failure(net.lastError());
                reply_ = std::span<const uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
                return Result::Reply;
            }
            if (received_ >= replySize_)
                received_ = 0;
            const int n = net.recv(
                channel_.socket, buffer_.data() + received_, static_cast<int>(replySize_ - received_));
            if (n < 0)
                return failure(net.lastError());
            if (n == 0) {
                // The server closed the connection: no more replies come on it.
                error_ = platform::WSAENOTCONN;
                return Result::Failed;
            }
            received_ += static_cast<std::size_t>(n);
            if (received_ == TReplyHeader::kSize && received_ < replySize_
                && refusalOf(request_, std::span<const uint8_t>(buffer_.data(), received_)) && !moreWaiting()) {
                reply_ = std::span<const uint8_t>(buffer_.data(), received_);
                received_ = 0;
                return Result::Reply;
            }
            if (received_ < replySize_)
                return Result::Partial;
            reply_ = std::span<const uint8_t>(buffer_.data(), replySize_);
            return Result::Reply;
        }

        std::span<const uint8_t> reply() const { return reply_; }
        int error() const { return error_; }

    private:
        bool moreWaiting()
        {
            std::vector<SocketHandle> readable;
            return Net().select({ channel_.socket }, 0, readable) > 0;
        }

        Result failure(int error)
        {
            error_ = error;
            return error == platform::WSAETIMEDOUT ? Result::TimedOut : Result::Failed;
        }

        Channel channel_;
        std::span<const uint8_t> request_;
        std::size_t replySize_;
        std::vector<uint8_t> buffer_;
        std::size_t received_ = 0;
        std::span<const uint8_t> reply_;
        int error_ = 0;
    };

    // The reply header of received bytes: cleared, then filled only from a whole header.
    TReplyHeader headerOf(std::span<const uint8_t> bytes)
    {
        TReplyHeader header;
        if (bytes.size() >= TReplyHeader::kSize)
            header.unpack(bytes);
        return header;
    }

    thread_local TransportMessageCollector* threadCollector = nullptr;

    void showTransportMessage(std::string_view text)
    {
        if (threadCollector != nullptr) {
            threadCollector->Keep(text);
            return;
        }
        platform::ShowMessageBox(ApplicationTitle(), std::string(text), platform::MessageButtons::Ok);
    }

} // namespace

TransportMessageCollector::TransportMessageCollector()
    : previous_(threadCollector)
{
    threadCollector = this;
}

TransportMessageCollector::~TransportMessageCollector()
{
    threadCollector = previous_;
}

std::string ApplicationTitle()
{
    std::lock_guard lock(titleMutex);
    return applicationTitle;
}

void SetApplicationTitle(std::string title)
{
    std::lock_guard lock(titleMutex);
    applicationTitle = std::move(title);
}

// --- Transactions ------------------------------------------------------------

int QueryConfig(TRequestHeader header, TReplyHeader* reply, std::span<uint8_t> payload)
{
    TReplyHeader ignored;
    TReplyHeader& out = reply ? *reply : ignored;
    if (payload.size() > kMaxReplyPayload || StopRequested())
        return CONFIG_NO_REPLY;
    const std::optional<Channel> channel = selectedChannel();
    if (!channel)
        return CONFIG_NO_REPLY;
    header.ClientMac = channel->clientMac;
    const auto request = header.packed();
    const std::size_t replySize = TReplyHeader::kSize + payload.size();
    ReplyReader reader(*channel, request, replySize);

    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        // Over UDP only before the first copies: later attempts still take a late answer
        // to this transaction's earlier copies.
        if (channel->tcp || attempt == 0)
            discardWaiting(*channel);
        const int copies = channel->tcp ? 1 : kQueryUdpCopies;
        for (int copy = 0; copy < copies; ++copy) {
            if (!sendRequest(*channel, request))
                return CONFIG_NO_REPLY;
        }
        reader.restart();
        int misses = 0;
        for (int read = 0; read < kReadsPerAttempt; ++read) {
            platform::ProcessMessages();
            // The main window began to close meanwhile: it closes the sockets once this
            // wait is over, so the transaction gives up without touching them again.
            if (StopRequested())
                return CONFIG_NO_REPLY;
            const auto result = reader.read();
            if (result == ReplyReader::Result::TimedOut) {
                if (++misses >= kMissLimit)
                    break;
                continue;
            }
            if (result == ReplyReader::Result::Failed)
                break;
            if (result == ReplyReader::Result::Partial)
                continue;
            const auto bytes = reader.reply();
            out = headerOf(bytes);
            if (bytes.size() >= replySize && ReplyMatchesRequest(request, bytes)) {
                std::copy_n(bytes.begin() + TReplyHeader::kSize, payload.size(), payload.begin());
                return 0;
            }
            if (refusalOf(request, bytes))
                return 0; // the caller reads the Status; there is no payload to copy
            // Another server's reply, a reply to another request, the own echo or a
            // reply cut short.
            ++misses;
        }
        if (reader.outOfStep() && !resynchronise(*channel))
            return CONFIG_NO_REPLY;
    }
    return CONFIG_NO_REPLY;
}

int SetConfig(TRequestHeader header, std::span<const uint8_t> payload, TReplyHeader* reply)
{
    TReplyHeader ignored;
    TReplyHeader& out = reply ? *reply : ignored;
    const bool firmware = header.Opcode == OPCODE_UPGRADE_FIRMWARE;
    if (header.Opcode == OPCODE_WIRELESS)
        DebugPrint("Line%d SetConfig Start\n", __LINE__);
    const int missLimit = firmware && LastChunkFlag.load() ? kLastChunkMissLimit : kMissLimit;
    out = TReplyHeader {};
    if (payload.size() > kMaxRequestPayload || StopRequested())
        return CONFIG_NO_REPLY;
    const std::optional<Channel> channel = selectedChannel();
    if (!channel)
        return CONFIG_NO_REPLY;
    header.ClientMac = channel->clientMac;
    std::vector<uint8_t> request(TRequestHeader::kSize + payload.size());
    header.pack(request);
    std::copy(payload.begin(), payload.end(), request.begin() + TRequestHeader::kSize);
    ReplyReader reader(*channel, request, TReplyHeader::kSize);

    for (int attempt = 0; attempt < kSetAttempts; ++attempt) {
        if (channel->tcp || attempt == 0)
            discardWaiting(*channel);
        if (!sendRequest(*channel, request)) {
            if (firmware)
                DebugPrint("Line%d SetConfig\n", __LINE__);
            return CONFIG_NO_REPLY;
        }
        reader.restart();
        int misses = 0;
        for (int read = 0; read < kReadsPerAttempt; ++read) {
            platform::ProcessMessages();
            // The main window began to close meanwhile: it closes the sockets once this
            // wait is over, so the transaction gives up without touching them again.
            if (StopRequested())
                return CONFIG_NO_REPLY;
            const auto result = reader.read();
            if (result == ReplyReader::Result::TimedOut) {
                ++misses;
                if (channel->tcp)
                    WriteDebugLog("SetConfig() : recv : call failed! [OPCODE_DIALING_TIMEOUT] ! "
                        + IntToText(misses) + " / " + IntToText(missLimit));
                else
                    WriteDebugLog("SetConfig() : recv : call failed! [OPCODE_DIALING_TIMEOUT] !");
                if (misses >= missLimit)
                    break;
                continue;
            }
            if (result == ReplyReader::Result::Failed) {
                const int error = reader.error();
                WriteDebugLog(std::string(channel->tcp ? "SetConfig() : recv : call failed! "
                                                       : "SetConfig() : recvfrom : call failed! ")
                    + IntToText(error) + " : " + WSAErrorText(error));
                break;
            }
            if (result == ReplyReader::Result::Partial)
                continue;
            const auto bytes = reader.reply();
            out = headerOf(bytes);
            if (firmware)
                DebugPrint("Line%d SetConfig:%d\n", __LINE__, out.Status);
            if (!ReplyMatchesRequest(request, bytes))
                continue;
            switch (out.Status) {
            case ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL:
                showTransportMessage(kFirmwareMallocFailMessage);
                return CONFIG_NO_REPLY;
            case CONFIG_OK:
                return 0;
            case CONFIG_LOGGED_OUT:
                showTransportMessage(kLoggedOutMessage);
                return CONFIG_LOGGED_OUT;
            default:
                break; // any other status: read on
            }
        }
        if (reader.outOfStep() && !resynchronise(*channel))
            break;
    }
    if (firmware)
        DebugPrint("Line%d end\n", __LINE__);
    return CONFIG_NO_REPLY;
}

} // namespace veltrane::link
