#include "link/Transport.h"

#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Stopscope.h"
#include "link/Tcpreplyassembler.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Net.h"

#include <algorithm>
#include <array>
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
        int slot = 0;
        bool tcp = false;
        SocketHandle socket = platform::kNoSocket;
        platform::SockAddrIn target; // UDP: the adapter's broadcast target
        MacBytes clientMac {};
    };

    // Per slot, the connection whose last transaction ended with a whole reply and
    // nothing past it: nothing stale can wait on it, so the next transaction need not
    // look (one system call less for each chunk of a firmware upload).
    std::array<std::atomic<SocketHandle>, kSocketSlots> connectionInStep {};

    // Nothing when the index is outside the table or its slot is empty: an empty slot
    // never reaches a system call.
    std::optional<Channel> selectedChannel()
    {
        const int index = ConfigSocketIndex.load();
        if (index < 0 || index >= kSocketSlots)
            return std::nullopt;
        Channel channel;
        channel.slot = index;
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
        std::vector<SocketHandle> readable;
        uint8_t scratch[kTransportBufferSize];
        for (int i = 0; i < kReadsPerAttempt; ++i) {
            if (net.select({ channel.socket }, 0, readable) <= 0)
                return;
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

    // Reads the replies of a transaction. Over UDP each receive is one whole datagram;
    // over TCP the assembler puts a reply together from the receives it arrives in.
    class ReplyReader {
    public:
        enum class Result { Reply, Partial, TimedOut, Failed };

        ReplyReader(const Channel& channel, std::span<const uint8_t> request, std::size_t replySize)
            : channel_(channel)
            , assembler_(request, replySize)
        {
        }

        void restart() { assembler_.restart(); }
        bool outOfStep() const { return channel_.tcp && assembler_.outOfStep(); }
        bool endedCleanly() const { return channel_.tcp && assembler_.endedCleanly(); }

        Result read()
        {
            platform::NetApi& net = Net();
            if (!channel_.tcp) {
                std::fill(datagram_.begin(), datagram_.end(), uint8_t { 0 });
                platform::SockAddrIn from {};
                const int n
                    = net.recvFrom(channel_.socket, datagram_.data(), static_cast<int>(datagram_.size()), &from);
                if (n < 0)
                    return failure(net.lastError());
                reply_ = std::span<const uint8_t>(datagram_.data(), static_cast<std::size_t>(n));
                return Result::Reply;
            }
            const std::span<uint8_t> space = assembler_.space();
            const int n = net.recv(channel_.socket, space.data(), static_cast<int>(space.size()));
            if (n < 0)
                return failure(net.lastError());
            if (n == 0) {
                // The server closed the connection: no more replies come on it.
                error_ = platform::WSAENOTCONN;
                return Result::Failed;
            }
            TcpReplyAssembler::State state = assembler_.received(static_cast<std::size_t>(n));
            if (state == TcpReplyAssembler::State::RefusalIfNothingMore)
                state = assembler_.refusal(moreWaiting());
            if (state != TcpReplyAssembler::State::Reply)
                return Result::Partial;
            reply_ = assembler_.reply();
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
        TcpReplyAssembler assembler_;
        std::array<uint8_t, kTransportBufferSize> datagram_;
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

    // What a reply is to the transaction that reads it.
    enum class Verdict {
        Answer, // it ends the transaction
        Miss, // it counts a miss (without ending the attempt by itself)
        Ignore, // it is passed over
    };

    // How one transaction runs: its attempts, the copies of the request each sends, and
    // the misses (receive time-outs and replies judged Miss) that end an attempt.
    struct TransactionPlan {
        int attempts = 1;
        int copies = 1;
        int missLimit = kMissLimit;
    };

    enum class TransactionEnd { Answered, NoAnswer, SendFailed, Stopped };

    // The one read loop of both transactions. Each attempt sends the request (after the
    // stale bytes are taken off the socket), then reads replies, processing the calling
    // thread's messages before each read, until `judge` takes one as the answer, the
    // misses reach the limit or a receive fails. `timedOut(misses)` and `failed(error)`
    // are told of receive time-outs and failures. Over TCP an attempt that ends with part
    // of a reply received puts the connection in step before the next.
    template <class Judge, class TimedOut, class Failed>
    TransactionEnd runTransaction(const Channel& channel, std::span<const uint8_t> request, std::size_t replySize,
        const TransactionPlan& plan, Judge judge, TimedOut timedOut, Failed failed)
    {
        ReplyReader reader(channel, request, replySize);
        // A connection left in step by its last reply has nothing stale waiting.
        bool inStep = channel.tcp && connectionInStep[channel.slot].exchange(platform::kNoSocket) == channel.socket;
        for (int attempt = 0; attempt < plan.attempts; ++attempt) {
            // Over UDP only before the first copies: later attempts still take a late
            // answer to this transaction's earlier copies.
            if (channel.tcp ? !inStep : attempt == 0)
                discardWaiting(channel);
            inStep = false;
            for (int copy = 0; copy < plan.copies; ++copy) {
                if (!sendRequest(channel, request))
                    return TransactionEnd::SendFailed;
            }
            reader.restart();
            int misses = 0;
            for (int read = 0; read < kReadsPerAttempt; ++read) {
                platform::ProcessMessages();
                // The main window began to close meanwhile: it closes the sockets once
                // this wait is over, so the transaction gives up without touching them.
                if (StopRequested())
                    return TransactionEnd::Stopped;
                const auto result = reader.read();
                if (result == ReplyReader::Result::TimedOut) {
                    timedOut(++misses);
                    if (misses >= plan.missLimit)
                        break;
                    continue;
                }
                if (result == ReplyReader::Result::Failed) {
                    failed(reader.error());
                    break;
                }
                if (result == ReplyReader::Result::Partial)
                    continue;
                const Verdict verdict = judge(reader.reply());
                if (verdict == Verdict::Answer) {
                    if (reader.endedCleanly())
                        connectionInStep[channel.slot] = channel.socket;
                    return TransactionEnd::Answered;
                }
                if (verdict == Verdict::Miss)
                    ++misses;
            }
            if (reader.outOfStep() && !resynchronise(channel))
                return TransactionEnd::NoAnswer;
        }
        return TransactionEnd::NoAnswer;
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
    const TransactionPlan plan { kQueryAttempts, channel->tcp ? 1 : kQueryUdpCopies, kMissLimit };
    const auto judge = [&](std::span<const uint8_t> bytes) {
        out = headerOf(bytes);
        if (bytes.size() >= replySize && ReplyMatchesRequest(request, bytes)) {
            std::copy_n(bytes.begin() + TReplyHeader::kSize, payload.size(), payload.begin());
            return Verdict::Answer;
        }
        // A refusal carries no payload: its header alone answers, and the caller reads
        // the Status.
        if (ReplyMatchesRequest(request, bytes) && out.Status != CONFIG_OK)
            return Verdict::Answer;
        // Another server's reply, a reply to another request, the own echo or a reply
        // cut short.
        return Verdict::Miss;
    };
    const auto end = runTransaction(*channel, request, replySize, plan, judge, [](int) {}, [](int) {});
    return end == TransactionEnd::Answered ? 0 : CONFIG_NO_REPLY;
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
    std::array<uint8_t, TRequestHeader::kMaxMessage> message;
    const std::span<uint8_t> request(message.data(), TRequestHeader::kSize + payload.size());
    header.pack(request);
    std::copy(payload.begin(), payload.end(), request.begin() + TRequestHeader::kSize);

    const TransactionPlan plan { kSetAttempts, 1, missLimit };
    const auto judge = [&](std::span<const uint8_t> bytes) {
        out = headerOf(bytes);
        if (firmware)
            DebugPrint("Line%d SetConfig:%d\n", __LINE__, out.Status);
        if (!ReplyMatchesRequest(request, bytes))
            return Verdict::Ignore;
        // Any other status: read on.
        const bool ends = out.Status == CONFIG_OK || out.Status == CONFIG_LOGGED_OUT
            || out.Status == ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL;
        return ends ? Verdict::Answer : Verdict::Ignore;
    };
    const auto timedOut = [&](int misses) {
        if (channel->tcp)
            WriteDebugLog("SetConfig() : recv : call failed! [OPCODE_DIALING_TIMEOUT] ! " + IntToText(misses)
                + " / " + IntToText(missLimit));
        else
            WriteDebugLog("SetConfig() : recv : call failed! [OPCODE_DIALING_TIMEOUT] !");
    };
    const auto failed = [&](int error) {
        WriteDebugLog(std::string(channel->tcp ? "SetConfig() : recv : call failed! "
                                               : "SetConfig() : recvfrom : call failed! ")
            + IntToText(error) + " : " + WSAErrorText(error));
    };

    switch (runTransaction(*channel, request, TReplyHeader::kSize, plan, judge, timedOut, failed)) {
    case TransactionEnd::Answered:
        switch (out.Status) {
        case ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL:
            showTransportMessage(kFirmwareMallocFailMessage);
            return CONFIG_NO_REPLY;
        case CONFIG_LOGGED_OUT:
            showTransportMessage(kLoggedOutMessage);
            return CONFIG_LOGGED_OUT;
        default:
            return 0;
        }
    case TransactionEnd::SendFailed:
        if (firmware)
            DebugPrint("Line%d SetConfig\n", __LINE__);
        return CONFIG_NO_REPLY;
    case TransactionEnd::Stopped:
        return CONFIG_NO_REPLY;
    case TransactionEnd::NoAnswer:
        break;
    }
    if (firmware)
        DebugPrint("Line%d end\n", __LINE__);
    return CONFIG_NO_REPLY;
}

} // namespace veltrane::link
