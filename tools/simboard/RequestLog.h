// The board's record of every request it received, decoded: in memory with the raw
// bytes (for tests in the same process), and as one text line per request for the
// log file, in which every secret is masked.
#pragma once

#include "link/Wire.h"
#include "platform/Net.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::simboard {

enum class BoardTransport { Udp, Tcp };

// What became of a request.
enum class RequestOutcome {
    Answered,
    Dropped, // the drop fault ate it
    Silent, // the board was restarting
    Unknown, // opcode or direction not served: no reply
    Malformed, // a discovery datagram of the wrong size: no reply
};

std::string_view TransportName(BoardTransport transport);
std::string_view OutcomeName(RequestOutcome outcome);

struct RequestLogEntry {
    uint64_t timeMs = 0;
    BoardTransport transport = BoardTransport::Udp;
    platform::SockAddrIn sender;
    bool discovery = false;

    // Decoded header of a configuration request (ClientMac also of a discovery request).
    std::string serverId; // the six ServerId bytes as received
    uint32_t opcode = 0;
    uint32_t direction = 0;
    link::MacBytes clientMac {};
    std::size_t payloadSize = 0; // bytes after the header
    uint32_t sequence = 0; // discovery only

    RequestOutcome outcome = RequestOutcome::Answered;
    std::optional<int32_t> status; // of the reply, when one was sent

    // The request's bytes exactly as they arrived. Only in memory: never written out.
    std::vector<uint8_t> raw;
};

// One log line: "time_ms=... board=... transport=udp from=10.0.0.1:7303 op=OPCODE_LOGIN ..."
// followed by the decoded fields of the request (login names, set records). Passwords,
// keys and community strings appear as *** whatever they hold; texts are quoted with
// unprintable bytes escaped, so a line never breaks.
std::string FormatLogLine(std::string_view boardId, const RequestLogEntry& entry);

// A text quoted for a log line: "..." with \" \\ and \xNN escapes.
std::string QuoteText(std::string_view text);

// A log file shared by the boards of one process: lines are written whole and flushed
// at once, so a reader sees every request that was answered.
class RequestLogFile {
public:
    RequestLogFile() = default;
    ~RequestLogFile();
    RequestLogFile(const RequestLogFile&) = delete;
    RequestLogFile& operator=(const RequestLogFile&) = delete;

    // False (with the reason in `error`) when the file cannot be opened for appending.
    bool open(const std::string& path, std::string& error);
    void write(const std::string& line);
    void close();

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

} // namespace veltrane::simboard
