#include "tools/simboard/BoardSetup.h"

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>

namespace veltrane::simboard {

namespace {

    struct OpcodeNameEntry {
        uint32_t opcode;
        std::string_view name;
    };

    constexpr std::array kOpcodeNames {
        OpcodeNameEntry { link::OPCODE_LOGIN, "OPCODE_LOGIN" },
        OpcodeNameEntry { link::OPCODE_GENERAL, "OPCODE_GENERAL" },
        OpcodeNameEntry { link::OPCODE_PRINTER_INFO, "OPCODE_PRINTER_INFO" },
        OpcodeNameEntry { link::OPCODE_TCPIP, "OPCODE_TCPIP" },
        OpcodeNameEntry { link::OPCODE_TCPIP_STATUS, "OPCODE_TCPIP_STATUS" },
        OpcodeNameEntry { link::OPCODE_PROTOCOL, "OPCODE_PROTOCOL" },
        OpcodeNameEntry { link::OPCODE_SNMP, "OPCODE_SNMP" },
        OpcodeNameEntry { link::OPCODE_EMAIL, "OPCODE_EMAIL" },
        OpcodeNameEntry { link::OPCODE_RESTART, "OPCODE_RESTART" },
        OpcodeNameEntry { link::OPCODE_FACTORY_DEFAULT, "OPCODE_FACTORY_DEFAULT" },
        OpcodeNameEntry { link::OPCODE_UPGRADE_FIRMWARE, "OPCODE_UPGRADE_FIRMWARE" },
        OpcodeNameEntry { link::OPCODE_USER_ACCOUNT, "OPCODE_USER_ACCOUNT" },
        OpcodeNameEntry { link::OPCODE_WIRELESS, "OPCODE_WIRELESS" },
        OpcodeNameEntry { link::OPCODE_PROTOCOL_EX, "OPCODE_PROTOCOL_EX" },
        OpcodeNameEntry { link::OPCODE_EMAIL_EX, "OPCODE_EMAIL_EX" },
        OpcodeNameEntry { link::OPCODE_GENERAL_EX, "OPCODE_GENERAL_EX" },
        OpcodeNameEntry { link::OPCODE_TCPIP_EX, "OPCODE_TCPIP_EX" },
        OpcodeNameEntry { link::OPCODE_TIME, "OPCODE_TIME" },
        OpcodeNameEntry { link::OPCODE_LOGOUT, "OPCODE_LOGOUT" },
    };

    std::string_view trim(std::string_view text)
    {
        const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && isBlank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isBlank(text.back()))
            text.remove_suffix(1);
        return text;
    }

    std::string lower(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    std::string upper(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
        return out;
    }

    template <class T> std::optional<T> number(std::string_view text)
    {
        text = trim(text);
        T value {};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return value;
    }

    std::optional<bool> boolean(std::string_view text)
    {
        const std::string value = lower(trim(text));
        if (value == "true" || value == "yes" || value == "on" || value == "1")
            return true;
        if (value == "false" || value == "no" || value == "off" || value == "0")
            return false;
        return std::nullopt;
    }

    // A value may be quoted to keep blanks at its ends: "  spaced  ".
    std::string unquote(std::string_view text)
    {
        text = trim(text);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        return std::string(text);
    }

    std::optional<link::Ipv4Address> maskFromPrefix(int prefix)
    {
        if (prefix < 0 || prefix > 32)
            return std::nullopt;
        const uint32_t bits = prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
        return link::Ipv4Address { static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits) };
    }

    bool parseClock(std::string_view text, BoardClock& clock)
    {
        // "YYYY-MM-DD HH:MM:SS"
        const std::string value(trim(text));
        if (value.size() != 19 || value[4] != '-' || value[7] != '-' || value[10] != ' ' || value[13] != ':'
            || value[16] != ':')
            return false;
        const auto part = [&](std::size_t at, std::size_t width) {
            return number<int>(std::string_view(value).substr(at, width));
        };
        const auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2),
                   s = part(17, 2);
        if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23
            || *mi > 59 || *s > 59)
            return false;
        clock = BoardClock { *y, *mo, *d, *h, *mi, *s };
        return true;
    }

    using Setter = std::function<bool(BoardSetup&, std::string_view)>;

    Setter textSetter(std::string BoardSetup::*field)
    {
        return [field](BoardSetup& b, std::string_view v) {
            b.*field = unquote(v);
            return true;
        };
    }

    template <class T> Setter numberSetter(T BoardSetup::*field, T min, T max)
    {
        return [field, min, max](BoardSetup& b, std::string_view v) {
            const auto n = number<T>(v);
            if (!n || *n < min || *n > max)
                return false;
            b.*field = *n;
            return true;
        };
    }

    template <class T> Setter faultNumberSetter(T BoardFaults::*field, T min, T max)
    {
        return [field, min, max](BoardSetup& b, std::string_view v) {
            const auto n = number<T>(v);
            if (!n || *n < min || *n > max)
                return false;
            b.faults.*field = *n;
            return true;
        };
    }

    Setter faultFlagSetter(bool BoardFaults::*field)
    {
        return [field](BoardSetup& b, std::string_view v) {
            const auto f = boolean(v);
            if (!f)
                return false;
            b.faults.*field = *f;
            return true;
        };
    }

    constexpr int kMaxMs = 24 * 3600 * 1000;

    const std::map<std::string, Setter, std::less<>>& boardKeys()
    {
        static const std::map<std::string, Setter, std::less<>> keys {
            { "name", textSetter(&BoardSetup::name) },
            { "mac",
                [](BoardSetup& b, std::string_view v) {
                    const auto mac = MacFromText(trim(v));
                    if (mac)
                        b.mac = *mac;
                    return mac.has_value();
                } },
            { "model", textSetter(&BoardSetup::model) },
            { "text32", textSetter(&BoardSetup::text32) },
            { "firmware_version", textSetter(&BoardSetup::firmwareVersion) },
            { "configd_version", textSetter(&BoardSetup::configdVersion) },
            { "configd_type", numberSetter<uint32_t>(&BoardSetup::configdType, 0, 0xFFFFFFFFu) },
            { "network_type", numberSetter<uint32_t>(&BoardSetup::networkType, 0, 0xFFFFFFFFu) },
            { "software_bus", numberSetter<uint32_t>(&BoardSetup::softwareBus, 0, 0xFFFFFFFFu) },
            { "usb_ports", numberSetter<uint32_t>(&BoardSetup::usbPortCount, 0, 0xFFFFFFFFu) },
            { "serial", textSetter(&BoardSetup::serialName) },
            { "share1", textSetter(&BoardSetup::share1) },
            { "share2", textSetter(&BoardSetup::share2) },
            { "ssid", textSetter(&BoardSetup::ssid) },
            { "interface", textSetter(&BoardSetup::interfaceName) },
            { "address",
                [](BoardSetup& b, std::string_view v) {
                    // "10.0.0.20/24" or "10.0.0.20" (mask stays as it is).
                    v = trim(v);
                    const auto slash = v.find('/');
                    const auto ip = link::Ipv4FromText(v.substr(0, slash));
                    if (!ip)
                        return false;
                    if (slash != std::string_view::npos) {
                        const auto prefix = number<int>(v.substr(slash + 1));
                        const auto mask = prefix ? maskFromPrefix(*prefix) : std::nullopt;
                        if (!mask)
                            return false;
                        b.mask = *mask;
                    }
                    b.ip = *ip;
                    return true;
                } },
            { "mask",
                [](BoardSetup& b, std::string_view v) {
                    const auto mask = link::Ipv4FromText(trim(v));
                    if (mask)
                        b.mask = *mask;
                    return mask.has_value();
                } },
            { "gateway",
                [](BoardSetup& b, std::string_view v) {
                    const auto gateway = link::Ipv4FromText(trim(v));
                    if (gateway)
                        b.gateway = *gateway;
                    return gateway.has_value();
                } },
            { "netns", textSetter(&BoardSetup::netns) },
            { "admin_user", textSetter(&BoardSetup::adminUser) },
            { "admin_password", textSetter(&BoardSetup::adminPassword) },
            { "idle_logout_ms", numberSetter(&BoardSetup::idleLogoutMs, 1, kMaxMs) },
            { "restart_silence_ms", numberSetter(&BoardSetup::restartSilenceMs, 0, kMaxMs) },
            { "restart_after_set_ms", numberSetter(&BoardSetup::restartAfterSetMs, -1, kMaxMs) },
            { "restart_after_firmware",
                [](BoardSetup& b, std::string_view v) {
                    const auto f = boolean(v);
                    if (f)
                        b.restartAfterFirmware = *f;
                    return f.has_value();
                } },
            { "clock",
                [](BoardSetup& b, std::string_view v) {
                    BoardClock clock;
                    if (!parseClock(v, clock))
                        return false;
                    b.clock = clock;
                    return true;
                } },
            { "log", textSetter(&BoardSetup::logFile) },
            { "drop_first", faultNumberSetter(&BoardFaults::dropFirst, 0, 1000000) },
            { "reply_delay_ms", faultNumberSetter(&BoardFaults::replyDelayMs, 0, kMaxMs) },
            { "reply_shape",
                [](BoardSetup& b, std::string_view v) {
                    const auto shape = ReplyShapeFromName(lower(trim(v)));
                    if (shape)
                        b.faults.shape = *shape;
                    return shape.has_value();
                } },
            { "shape_opcodes",
                [](BoardSetup& b, std::string_view v) {
                    std::vector<uint32_t> opcodes;
                    v = trim(v);
                    while (!v.empty()) {
                        const auto comma = v.find(',');
                        const auto opcode = OpcodeFromText(trim(v.substr(0, comma)));
                        if (!opcode)
                            return false;
                        opcodes.push_back(*opcode);
                        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
                    }
                    b.faults.shapeOpcodes = opcodes;
                    return true;
                } },
            { "shape_times", faultNumberSetter(&BoardFaults::shapeTimes, 0, 1000000) },
            { "split_at", faultNumberSetter(&BoardFaults::splitAt, 1, 4096) },
            { "split_pause_ms", faultNumberSetter(&BoardFaults::splitPauseMs, 0, kMaxMs) },
            { "long_extra", faultNumberSetter(&BoardFaults::longExtra, 1, 4096) },
            { "ex_unknown", faultFlagSetter(&BoardFaults::exUnknown) },
            { "status_bare", faultFlagSetter(&BoardFaults::statusBare) },
            { "firmware_malloc_fail", faultFlagSetter(&BoardFaults::firmwareMallocFail) },
            { "discovery_reply_size", faultNumberSetter(&BoardFaults::discoveryReplySize, 1, 4096) },
            { "discovery_delay_ms", faultNumberSetter(&BoardFaults::discoveryDelayMs, 0, kMaxMs) },
            { "lowercase_id", faultFlagSetter(&BoardFaults::lowerCaseId) },
        };
        return keys;
    }

} // namespace

std::string_view ReplyShapeName(ReplyShape shape)
{
    switch (shape) {
    case ReplyShape::Normal:
        return "normal";
    case ReplyShape::Short:
        return "short";
    case ReplyShape::Long:
        return "long";
    case ReplyShape::Split:
        return "split";
    case ReplyShape::Foreign:
        return "foreign";
    }
    return "normal";
}

std::optional<ReplyShape> ReplyShapeFromName(std::string_view name)
{
    for (const auto shape :
        { ReplyShape::Normal, ReplyShape::Short, ReplyShape::Long, ReplyShape::Split, ReplyShape::Foreign }) {
        if (ReplyShapeName(shape) == name)
            return shape;
    }
    return std::nullopt;
}

std::string BoardIdText(const BoardSetup& setup)
{
    const auto id = link::ServerIdFromMac(setup.mac);
    return std::string(id.begin(), id.end());
}

std::string_view OpcodeName(uint32_t opcode)
{
    for (const auto& entry : kOpcodeNames) {
        if (entry.opcode == opcode)
            return entry.name;
    }
    return "OPCODE_?";
}

std::optional<uint32_t> OpcodeFromText(std::string_view text)
{
    if (const auto n = number<uint32_t>(text))
        return n;
    const std::string name = upper(trim(text));
    for (const auto& entry : kOpcodeNames) {
        if (entry.name == name || entry.name.substr(7) == name)
            return entry.opcode;
    }
    return std::nullopt;
}

std::string MacToText(const link::MacBytes& mac)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0)
            text += ':';
        text += kHex[mac[i] >> 4];
        text += kHex[mac[i] & 0x0F];
    }
    return text;
}

std::optional<link::MacBytes> MacFromText(std::string_view text)
{
    // Six two-digit hexadecimal bytes joined by ':' or '-'.
    if (text.size() != 17)
        return std::nullopt;
    link::MacBytes mac {};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-')
            return std::nullopt;
        uint8_t value = 0;
        const char* first = text.data() + 3 * i;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc() || end != first + 2)
            return std::nullopt;
        mac[i] = value;
    }
    return mac;
}

ScenarioResult ParseScenario(std::string_view text)
{
    ScenarioResult result;
    enum class Section { None, Common, Board } section = Section::None;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        const auto fail = [&](const std::string& what) {
            result.errors.push_back("line " + std::to_string(lineNumber) + ": " + what);
        };

        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::string name = lower(line);
            if (name == "[board]") {
                section = Section::Board;
                result.scenario.boards.emplace_back();
            } else if (name == "[simboard]") {
                section = Section::Common;
            } else {
                fail("unknown section " + std::string(line));
                section = Section::None;
            }
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            fail("expected key = value");
            continue;
        }
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string_view value = line.substr(equals + 1);

        if (section == Section::Common) {
            if (key == "log")
                result.scenario.logFile = unquote(value);
            else
                fail("unknown key " + key);
            continue;
        }
        if (section != Section::Board) {
            fail("key outside a section");
            continue;
        }
        BoardSetup& board = result.scenario.boards.back();
        if (key.starts_with("status.")) {
            const auto opcode = OpcodeFromText(std::string_view(key).substr(7));
            const auto status = number<int32_t>(value);
            if (!opcode || !status)
                fail("bad status switch " + key);
            else
                board.faults.statusFor[*opcode] = *status;
            continue;
        }
        const auto& keys = boardKeys();
        const auto setter = keys.find(key);
        if (setter == keys.end())
            fail("unknown key " + key);
        else if (!setter->second(board, value))
            fail("bad value for " + key);
    }
    return result;
}

} // namespace veltrane::simboard
