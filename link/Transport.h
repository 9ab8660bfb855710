#pragma once
// The configuration transport: the request/reply transactions of the configuration
// protocol (QueryConfig for requests that read, SetConfig for requests that write),
// carried as UDP broadcasts through an adapter socket or over a TCP connection to a
// server's port 7305. The sockets, the TCP connection routine and the names of the
// socket errors are link/Netsocket.h's.

#include "link/Configrecords.h"
#include "link/Netsocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::link {

// --- Transactions ------------------------------------------------------------

// The socket slot of the next transaction: below 10 an adapter index (UDP broadcast
// through that adapter's socket, the server picked out by the header's ServerId), 10
// or more a TCP connection parked in that slot. Callers set it (and park their
// connection) before their transactions and put the previous value back afterwards.
extern std::atomic<int> ConfigSocketIndex;

// Set while the last chunk of a firmware upload is sent: the server may take long to
// answer it (it writes the image), so SetConfig then waits 30 receive time-outs instead
// of 2 before it gives an attempt up. Cleared when the next upload starts.
extern std::atomic<bool> LastChunkFlag;

// The caption of the transport's message boxes. The console sets it at start-up.
std::string ApplicationTitle();
void SetApplicationTitle(std::string title);
inline constexpr std::string_view kDefaultApplicationTitle = "Pendrake";

// Texts of the message boxes that SetConfig shows itself.
inline constexpr std::string_view kLoggedOutMessage = "Timeout and Logout!\nPlease login again.\n\n";
inline constexpr std::string_view kFirmwareMallocFailMessage = "ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL";

// Sizes and counts of a transaction.
inline constexpr std::size_t kTransportBufferSize = 1024; // one receive, and the largest request
inline constexpr std::size_t kMaxRequestPayload = TRequestHeader::kMaxPayload; // 972
inline constexpr std::size_t kMaxReplyPayload = kTransportBufferSize - TReplyHeader::kSize; // 1002
inline constexpr int kQueryAttempts = 3;
inline constexpr int kQueryUdpCopies = 3; // a query goes out three times in a row over UDP
inline constexpr int kSetAttempts = 7;
inline constexpr int kReadsPerAttempt = 1000;
inline constexpr int kMissLimit = 2;
inline constexpr int kLastChunkMissLimit = 30;

// Runs one reading transaction: sends the header (three copies per attempt over UDP,
// one over TCP), up to 3 attempts, and waits for a matching reply. A reply counts when
// it holds the whole reply header and the whole payload (22 + payload.size() bytes):
// then the reply header is filled, the payload copied into `payload` (which may be
// empty) and the result is 0. A reply with a non-zero Status counts without its
// payload too (0, the header filled, `payload` untouched); a Status-0 reply cut short
// never counts. Otherwise -1: no matching reply, a send error, no socket in the
// selected slot, a payload larger than a reply can carry (1002), or a stop request
// (link/Stopscope.h: the main window closing), which ends the wait at its next read.
// `reply` may be null.
//
// Over TCP an attempt that ends with part of a reply received leaves the connection
// out of step; it is replaced by a new connection to the same server (same handle)
// before anything more is sent or read on it. When that fails the transaction ends
// with -1 and the handle holds an unconnected socket.
int QueryConfig(TRequestHeader header, TReplyHeader* reply, std::span<uint8_t> payload);

// Runs one writing transaction: sends the header and the payload (at most 972 bytes;
// larger is refused with -1 before anything is sent), up to 7 attempts, and waits for
// a matching reply. 0 for Status 0; 81 for Status 81 (after the "Timeout and Logout!"
// box); -1 for Status 20 (after its box), no matching reply, a send error or a stop
// request (as QueryConfig). Replies with another Status are passed over. `reply` (may
// be null) holds the last reply header received.
int SetConfig(TRequestHeader header, std::span<const uint8_t> payload, TReplyHeader* reply);

// While one lives on a thread, the message boxes that SetConfig would show there
// (status 20 and 81) are kept, in order, instead of shown: a worker that must open no
// box (the firmware upload) hands them to the GUI thread with its result. One per thread
// at a time; the newest wins while two nest.
class TransportMessageCollector {
public:
    TransportMessageCollector();
    ~TransportMessageCollector();
    TransportMessageCollector(const TransportMessageCollector&) = delete;
    TransportMessageCollector& operator=(const TransportMessageCollector&) = delete;

    // The texts kept so far, oldest first (the caption is ApplicationTitle()).
    const std::vector<std::string>& Texts() const { return texts_; }
    void Keep(std::string_view text) { texts_.emplace_back(text); }

private:
    TransportMessageCollector* previous_ = nullptr;
    std::vector<std::string> texts_;
};

// The wait for the new connection that replaces one whose replies came out of step.
inline constexpr int kTcpReconnectSeconds = 2;

} // namespace veltrane::link
