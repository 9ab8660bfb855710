#include "tools/simboard/RequestLog.h"

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "tools/simboard/BoardSetup.h"

#include <cerrno>
#include <cstring>
#include <span>

namespace veltrane::simboard {

namespace {

    constexpr std::string_view kMasked = "***";

    // Builds the " key=value" tail of a line.
    class Fields {
    public:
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
        void ip(std::string_view key, const link::Ipv4Address& value) { raw(key, link::Ipv4ToText(value)); }

    private:
        std::string& line_;
    };

    std::span<const uint8_t> payloadOf(const RequestLogEntry& entry)
    {
        if (entry.raw.size() <= link::TRequestHeader::kSize)
            return {};
        return std::span<const uint8_t>(entry.raw).subspan(link::TRequestHeader::kSize);
    }

    template <class Record> bool unpackPayload(const RequestLogEntry& entry, Record& record, Fields& fields)
    {
        if (record.unpack(payloadOf(entry)))
            return true;
        fields.raw("record", "short");
        return false;
    }

    void describeDiscovery(const RequestLogEntry& entry, Fields& fields)
    {
        link::TDiscoveryRequest request;
        fields.number("size", static_cast<int64_t>(entry.raw.size()));
        if (!request.unpack(entry.raw))
            return;
        const auto& c = request.ClockStamp;
        char clock[48];
        std::snprintf(clock, sizeof clock, "%04u-%02u-%02u_%02u:%02u:%02u", c.Year, c.Month, c.Day, c.Hour,
            c.Minute, c.Second);
        fields.raw("clock", clock);
        const uint32_t sum = uint32_t { c.Year } + c.Month + c.Day + c.Hour + c.Minute + c.Second;
        fields.raw("clock_sum", c.Sum == sum ? "ok" : "bad");
    }

    void describeGeneral(const RequestLogEntry& entry, Fields& fields)
    {
        link::TGeneralConfig r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.text("Description", r.Description);
        fields.text("ServerName", r.ServerName);
        fields.text("Workgroup", r.Workgroup);
        fields.number("GeneralFlag", r.GeneralFlag);
        fields.number("CodePage", r.CodePage);
        fields.number("Format", r.Format);
        fields.text("ModelName", r.ModelName);
        fields.text("FirmwareVersion", r.FirmwareVersion);
        fields.text("SerialName", r.SerialName);
        fields.text("MacAddress", r.MacAddress);
    }

    void describeTcpIp(const RequestLogEntry& entry, Fields& fields)
    {
        link::TTcpIpConfig r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.ip("Ip", r.Ip);
        fields.ip("SubnetMask", r.SubnetMask);
        fields.ip("Gateway", r.Gateway);
        fields.ip("Dns", r.Dns);
        fields.ip("ManualDns", r.ManualDns);
        fields.ip("DhcpServer", r.DhcpServer);
        fields.number("DhcpOn", r.DhcpOn);
        fields.number("ManualDnsOn", r.ManualDnsOn);
        fields.number("DhcpFailed", r.DhcpFailed);
        fields.number("LeaseTime", r.LeaseTime);
        fields.number("Format", r.Format);
    }

    void describeProtocol(const RequestLogEntry& entry, Fields& fields)
    {
        link::TProtocolConfig r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.number("IppOn", r.IppOn);
        fields.number("InternetOn", r.InternetOn);
        fields.number("FtpOn", r.FtpOn);
        fields.number("SaneOn", r.SaneOn);
        fields.number("FtpPassiveOn", r.FtpPassiveOn);
        fields.number("LprOn", r.LprOn);
        fields.number("RawOn", r.RawOn);
        fields.number("SmbOn", r.SmbOn);
        fields.number("FtpSessionLimitOn", r.FtpSessionLimitOn);
        fields.number("FtpAuthOn", r.FtpAuthOn);
        fields.number("RawPort1", r.RawPort1);
        fields.number("RawPort2", r.RawPort2);
        fields.number("FtpPort", r.FtpPort);
        fields.number("SanePort", r.SanePort);
        fields.number("FtpMaxSessions", r.FtpMaxSessions);
        fields.number("InternetAccessOn", r.InternetAccessOn);
        fields.number("FileAuthOn", r.FileAuthOn);
        fields.number("FtpAnonymousOn", r.FtpAnonymousOn);
        fields.number("UpnpOn", r.UpnpOn);
        fields.number("StorageMode", r.StorageMode);
        fields.number("PrintDataTimeout", r.PrintDataTimeout);
        fields.number("WirelessLink", r.WirelessLink);
        fields.number("EthernetPriority", r.EthernetPriority);
    }

    void describeWireless(const RequestLogEntry& entry, Fields& fields)
    {
        link::TWirelessConfig r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.number("Region", r.Region);
        fields.text("StationName", r.StationName);
        fields.number("NetworkMode", r.NetworkMode);
        fields.text("Ssid", r.Ssid);
        fields.text("Bssid", r.Bssid);
        fields.number("Channel", r.Channel);
        fields.number("Security", r.Security);
        fields.number("WepAuth", r.WepAuth);
        fields.number("WepKeySize", r.WepKeySize);
        fields.number("WepDefaultKey", r.WepDefaultKey);
        fields.secret("WepKeys");
        fields.number("KeyFormat", r.KeyFormat);
        fields.secret("Psk");
        fields.number("Encryption", r.Encryption);
    }

    void describeUserAccount(const RequestLogEntry& entry, Fields& fields)
    {
        link::TUserAccountRequest r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.text("Command", r.Command);
        fields.text("UserName", r.UserName);
        fields.secret("Password");
        fields.number("Permission", r.Permission);
    }

    void describeTime(const RequestLogEntry& entry, Fields& fields)
    {
        link::TTimeConfig r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.number("NtpServerIndex", r.NtpServerIndex);
        fields.number("TimeZoneCode", r.TimeZoneCode);
        fields.number("Daylight", r.Daylight);
        fields.text("CurrentTime", r.CurrentTime);
        fields.text("CustomNtpServer", r.CustomNtpServer);
    }

    void describeFirmware(const RequestLogEntry& entry, Fields& fields)
    {
        link::TFirmwareBlock r;
        if (!unpackPayload(entry, r, fields))
            return;
        fields.number("Marker", r.Marker);
        fields.number("Offset", r.Offset);
        fields.number("Length", r.Length);
    }

    void describeConfig(const RequestLogEntry& entry, Fields& fields)
    {
        if (entry.opcode == link::OPCODE_LOGIN) {
            link::TRequestHeader header;
            if (header.unpack(entry.raw)) {
                fields.text("user", link::LoginUserName(header));
                fields.secret("password");
            }
            return;
        }
        if (entry.direction != link::kDirectionSet || entry.payloadSize == 0)
            return;
        switch (entry.opcode) {
        case link::OPCODE_GENERAL:
        case link::OPCODE_GENERAL_EX:
            describeGeneral(entry, fields);
            break;
        case link::OPCODE_TCPIP:
        case link::OPCODE_TCPIP_EX:
            describeTcpIp(entry, fields);
            break;
        case link::OPCODE_PROTOCOL:
        case link::OPCODE_PROTOCOL_EX:
            describeProtocol(entry, fields);
            break;
        case link::OPCODE_WIRELESS:
            describeWireless(entry, fields);
            break;
        case link::OPCODE_USER_ACCOUNT:
            describeUserAccount(entry, fields);
            break;
        case link::OPCODE_TIME:
            describeTime(entry, fields);
            break;
        case link::OPCODE_UPGRADE_FIRMWARE:
            describeFirmware(entry, fields);
            break;
        default:
            break;
        }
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
    if (entry.status)
        fields.number("status", *entry.status);
    describeConfig(entry, fields);
    return line;
}

RequestLogFile::~RequestLogFile()
{
    close();
}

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
    std::fflush(file_);
}

void RequestLogFile::close()
{
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace veltrane::simboard
