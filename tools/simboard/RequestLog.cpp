/*
 * Turns RequestLogEntry records into single-line "key=value" texts and appends them to a shared
 * log file. FormatLogLine writes the common fields first, then either the discovery details or,
 * for a configuration request, the login user or the named fields of a set record. Every value
 * passes through Fields, which quotes texts with QuoteText and writes a fixed mask for secrets
 * without reading them. RequestLogFile serialises open, write and close with one mutex, so lines
 * from several boards never interleave.
 */
#include "tools/simboard/RequestLog.h"

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "tools/simboard/BoardSetup.h"

#include <cerrno>
#include <cstring>
#include <span>

namespace veltrane::simboard {

namespace {

    // The fixed text every secret is replaced with, independent of the secret's content.
    constexpr std::string_view kMasked = "***";

    // Builds the " key=value" tail of a line.
    class Fields {
    public:
        // Holds a reference to the line and appends to it, so the line must outlive the Fields
        // object.
        explicit Fields(std::string& line)
            : line_(line)
        {
        }

        void raw(std::string_view key, std::string_view value)
        {
            line_ += ' ';
            line_ += key;
            line_ += '=';
            line_ += value;
        }
        void number(std::string_view key, int64_t value) { raw(key, std::to_string(value)); }
        void text(std::string_view key, std::string_view value) { raw(key, QuoteText(value)); }
        // The value is never looked at: not even its length may reach the log.
        void secret(std::string_view key) { raw(key, kMasked); }

    private:
        std::string& line_;
    };

    // Yields the bytes after the request header, or an empty span when the request is header only
    // or shorter.
    std::span<const uint8_t> payloadOf(const RequestLogEntry& entry)
    {
        if (entry.raw.size() <= link::TRequestHeader::kSize)
            return {};
        return std::span<const uint8_t>(entry.raw).subspan(link::TRequestHeader::kSize);
    }

    void describeDiscovery(const RequestLogEntry& entry, Fields& fields)
    {
        link::TDiscoveryRequest request;
        // Logged before unpacking so that a datagram that fails to unpack still shows how long it
        // was.
        fields.number("size", static_cast<int64_t>(entry.raw.size()));
        if (!request.unpack(entry.raw))
            return;
        const auto& c = request.ClockStamp;
        char clock[48];
        std::snprintf(clock, sizeof clock, "%04u-%02u-%02u_%02u:%02u:%02u", c.Year, c.Month, c.Day, c.Hour,
            c.Minute, c.Second);
        fields.raw("clock", clock);
        // The request's own checksum is compared with the sum of its six clock fields, e.g.
        // 2024-03-05 14:07:09 must carry 2062.
        const uint32_t sum = uint32_t { c.Year } + c.Month + c.Day + c.Hour + c.Minute + c.Second;
        fields.raw("clock_sum", c.Sum == sum ? "ok" : "bad");
    }

    // The payload record of a set request, as the record's own field list names its
    // fields; raw bytes (a firmware chunk's data) are left out, secrets masked.
    void describePayload(const RequestLogEntry& entry, Fields& fields)
    {
        const link::SetPayloadFields record = link::NamedFieldsOfSetPayload(entry.opcode, payloadOf(entry));
        // Opcodes without a known set record add nothing; a payload too short for its record is
        // marked "short" instead of half-decoded.
        if (!record.known)
            return;
        if (!record.complete) {
            fields.raw("record", "short");
            return;
        }
        for (const link::NamedField& field : record.fields) {
            switch (field.kind) {
            case link::NamedField::Kind::Number:
                fields.number(field.name, field.number);
                break;
            case link::NamedField::Kind::Text:
                fields.text(field.name, field.text);
                break;
            case link::NamedField::Kind::Address:
                // Addresses are already dotted text, so they go out unquoted.
                fields.raw(field.name, field.text);
                break;
            case link::NamedField::Kind::Secret:
                fields.secret(field.name);
                break;
            case link::NamedField::Kind::Bytes:
                break;
            }
        }
    }

    void describeConfig(const RequestLogEntry& entry, Fields& fields)
    {
        // Login carries its user and password in the header, not in a payload: the user is quoted
        // and the password always masked.
        if (entry.opcode == link::OPCODE_LOGIN) {
            link::TRequestHeader header;
            if (header.unpack(entry.raw)) {
                fields.text("user", link::LoginUserName(header));
                fields.secret("password");
            }
            return;
        }
        // Only sets with a payload have a record to describe; gets and header-only sets end after
        // the common fields.
        if (entry.direction != link::kDirectionSet || entry.payloadSize == 0)
            return;
        describePayload(entry, fields);
    }

} // namespace

std::string_view TransportName(BoardTransport transport)
{
    return transport == BoardTransport::Udp ? "udp" : "tcp";
}

std::string_view OutcomeName(RequestOutcome outcome)
{
    switch (outcome) {
    case RequestOutcome::Answered:
        return "answered";
    case RequestOutcome::Dropped:
        return "dropped";
    case RequestOutcome::Silent:
        return "silent";
    case RequestOutcome::Unknown:
        return "unknown";
    case RequestOutcome::Malformed:
        return "malformed";
    }
    return "?";
}

// Escapes quote and backslash, and writes control bytes and bytes from 0x7F as \xNN, e.g. a"b plus
// a newline becomes "a\"b\x0a", so a line never breaks or becomes ambiguous.
std::string QuoteText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string FormatLogLine(std::string_view boardId, const RequestLogEntry& entry)
{
    std::string line;
    Fields fields(line);
    // Assigned after Fields is bound to `line`, which is fine because Fields keeps a reference and
    // only appends.
    line = "time_ms=" + std::to_string(entry.timeMs);
    fields.raw("board", boardId);
    fields.raw("transport", TransportName(entry.transport));
    fields.raw("from", platform::IpToText(entry.sender.ip) + ":" + std::to_string(entry.sender.port));
    if (entry.discovery) {
        fields.raw("op", "DISCOVERY");
        fields.raw("client_mac", MacToText(entry.clientMac));
        fields.number("sequence", entry.sequence);
        fields.raw("outcome", OutcomeName(entry.outcome));
        describeDiscovery(entry, fields);
        return line;
    }
    fields.raw("op", OpcodeName(entry.opcode));
    fields.number("opcode", entry.opcode);
    fields.number("dir", entry.direction);
    fields.text("server_id", entry.serverId);
    fields.raw("client_mac", MacToText(entry.clientMac));
    fields.number("payload", static_cast<int64_t>(entry.payloadSize));
    fields.raw("outcome", OutcomeName(entry.outcome));
    // Absent when no reply left the board, so dropped, silent and unknown requests show no status.
    if (entry.status)
        fields.number("status", *entry.status);
    describeConfig(entry, fields);
    return line;
}

RequestLogFile::~RequestLogFile()
{
    close();
}

// Reopening closes any earlier file first; on failure file_ stays null, so later writes are
// silently skipped. The "e" in the mode asks glibc for close-on-exec.
bool RequestLogFile::open(const std::string& path, std::string& error)
{
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RequestLogFile::write(const std::string& line)
{
    std::lock_guard lock(mutex_);
    if (!file_)
        return;
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed per line so a reader of the file sees each request as soon as it is logged.
    std::fflush(file_);
}

void RequestLogFile::close()
{
    // Safe to call more than once; the destructor calls it again.
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace veltrane::simboard
