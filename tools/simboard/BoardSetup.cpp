/*
 * Parses scenario text into board setups and converts opcodes, reply shapes and MAC addresses to
 * and from text. ParseScenario passes section and key-value handlers to
 * scenario::ReadScenarioLines together with result.errors: a section named simboard accepts only a
 * log key, and each board section appends a fresh BoardSetup that later keys fill. Board keys are
 * looked up in a table of setter functions built once by boardKeys; each setter validates its
 * value and writes its field only on success, and keys of the form status.<opcode> set per-opcode
 * status values instead.
 */
#include "tools/simboard/BoardSetup.h"

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "tools/scenario/ScenarioText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>

namespace veltrane::simboard {

namespace {

    // OpcodeName and OpcodeFromText scan the table below in order and take the first match.
    struct OpcodeNameEntry {
        uint32_t opcode;
        std::string_view name;
    };

    // Every name starts with the seven characters "OPCODE_", which OpcodeFromText strips to match
    // short names.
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

    using scenario::Lower;
    using scenario::Number;
    using scenario::Switch;
    using scenario::Trim;
    using scenario::Unquote;
    using scenario::Upper;

    std::optional<link::Ipv4Address> maskFromPrefix(int prefix)
    {
        // Prefixes outside 0..32 give no mask.
        if (prefix < 0 || prefix > 32)
            return std::nullopt;
        // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; e.g. 24
        // gives 0xFFFFFFFF << 8 = 0xFFFFFF00, i.e. 255.255.255.0.
        const uint32_t bits = prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
        return link::Ipv4Address { static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits) };
    }

    bool parseClock(std::string_view text, BoardClock& clock)
    {
        // "YYYY-MM-DD HH:MM:SS"
        const std::string value(Trim(text));
        // The separators are checked by position before any field is parsed.
        if (value.size() != 19 || value[4] != '-' || value[7] != '-' || value[10] != ' ' || value[13] != ':'
            || value[16] != ':')
            return false;
        // Parses the digits at offset `at` spanning `width` characters.
        const auto part = [&](std::size_t at, std::size_t width) {
            return Number<int>(std::string_view(value).substr(at, width));
        };
        const auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2),
                   s = part(17, 2);
        if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23
            || *mi > 59 || *s > 59)
            return false;
        // The clock is written only after every field passed.
        clock = BoardClock { *y, *mo, *d, *h, *mi, *s };
        return true;
    }

    using Setter = std::function<bool(BoardSetup&, std::string_view)>;

    // Never fails: stores the unquoted value.
    Setter textSetter(std::string BoardSetup::*field)
    {
        return [field](BoardSetup& b, std::string_view v) {
            b.*field = Unquote(v);
            return true;
        };
    }

    // Unparsable or out-of-range values fail and leave the field unchanged; e.g. idle_logout_ms 0
    // fails because its minimum is 1.
    template <class T> Setter numberSetter(T BoardSetup::*field, T min, T max)
    {
        return [field, min, max](BoardSetup& b, std::string_view v) {
            const auto n = Number<T>(v);
            if (!n || *n < min || *n > max)
                return false;
            b.*field = *n;
            return true;
        };
    }

    // Same checks as numberSetter, writing into setup.faults.
    template <class T> Setter faultNumberSetter(T BoardFaults::*field, T min, T max)
    {
        return [field, min, max](BoardSetup& b, std::string_view v) {
            const auto n = Number<T>(v);
            if (!n || *n < min || *n > max)
                return false;
            b.faults.*field = *n;
            return true;
        };
    }

    Setter faultFlagSetter(bool BoardFaults::*field)
    {
        return [field](BoardSetup& b, std::string_view v) {
            // Switch decides the on or off value; anything it rejects fails the key.
            const auto f = Switch(v);
            if (!f)
                return false;
            b.faults.*field = *f;
            return true;
        };
    }

    // A comma-separated list of opcodes, by name or number.
    Setter opcodeListSetter(std::vector<uint32_t> BoardFaults::*field)
    {
        return [field](BoardSetup& b, std::string_view v) {
            std::vector<uint32_t> opcodes;
            // An empty value leaves the loop at once and stores an empty list.
            v = Trim(v);
            while (!v.empty()) {
                const auto comma = v.find(',');
                const auto opcode = OpcodeFromText(Trim(v.substr(0, comma)));
                if (!opcode)
                    return false;
                opcodes.push_back(*opcode);
                // After the last item the view becomes empty, so a trailing comma ends the list.
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            }
            // Replaces the list; a repeated key does not add to the earlier one.
            b.faults.*field = opcodes;
            return true;
        };
    }

    // One day in milliseconds, 86,400,000, which fits in an int.
    constexpr int kMaxMs = 24 * 3600 * 1000;

    // Built on the first call and shared by later ones; std::less<> allows lookups without
    // building a key string.
    const std::map<std::string, Setter, std::less<>>& boardKeys()
    {
        static const std::map<std::string, Setter, std::less<>> keys {
            { "name", textSetter(&BoardSetup::name) },
            { "mac",
                [](BoardSetup& b, std::string_view v) {
                    // The value must be exactly 17 characters after trimming.
                    const auto mac = MacFromText(Trim(v));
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
                    v = Trim(v);
                    const auto slash = v.find('/');
                    const auto ip = link::Ipv4FromText(v.substr(0, slash));
                    if (!ip)
                        return false;
                    if (slash != std::string_view::npos) {
                        const auto prefix = Number<int>(v.substr(slash + 1));
                        const auto mask = prefix ? maskFromPrefix(*prefix) : std::nullopt;
                        if (!mask)
                            return false;
                        b.mask = *mask;
                    }
                    // Written last, so a bad prefix leaves both ip and mask untouched.
                    b.ip = *ip;
                    return true;
                } },
            { "mask",
                [](BoardSetup& b, std::string_view v) {
                    // Any dotted address is accepted; the bits need not be contiguous.
                    const auto mask = link::Ipv4FromText(Trim(v));
                    if (mask)
                        b.mask = *mask;
                    return mask.has_value();
                } },
            { "gateway",
                [](BoardSetup& b, std::string_view v) {
                    const auto gateway = link::Ipv4FromText(Trim(v));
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
                    const auto f = Switch(v);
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
                    // Lowercased first, so shape names match in any case.
                    const auto shape = ReplyShapeFromName(Lower(Trim(v)));
                    if (shape)
                        b.faults.shape = *shape;
                    return shape.has_value();
                } },
            { "shape_opcodes", opcodeListSetter(&BoardFaults::shapeOpcodes) },
            { "delay_opcodes", opcodeListSetter(&BoardFaults::delayOpcodes) },
            { "shape_times", faultNumberSetter(&BoardFaults::shapeTimes, 0, 1000000) },
            { "split_at", faultNumberSetter(&BoardFaults::splitAt, 1, 4096) },
            { "split_pause_ms", faultNumberSetter(&BoardFaults::splitPauseMs, 0, kMaxMs) },
            { "long_extra", faultNumberSetter(&BoardFaults::longExtra, 1, 4096) },
            { "ex_unknown", faultFlagSetter(&BoardFaults::exUnknown) },
            { "status_bare", faultFlagSetter(&BoardFaults::statusBare) },
            { "firmware_malloc_fail", faultFlagSetter(&BoardFaults::firmwareMallocFail) },
            { "firmware_fail_chunk", faultNumberSetter(&BoardFaults::firmwareFailChunk, 0, 1 << 24) },
            { "firmware_fail_status", faultNumberSetter(&BoardFaults::firmwareFailStatus, -1000000, 1000000) },
            { "discovery_reply_size", faultNumberSetter(&BoardFaults::discoveryReplySize, 1, 4096) },
            { "discovery_delay_ms", faultNumberSetter(&BoardFaults::discoveryDelayMs, 0, kMaxMs) },
            { "lowercase_id", faultFlagSetter(&BoardFaults::lowerCaseId) },
        };
        return keys;
    }

} // namespace

// The return after the switch covers values outside the listed cases.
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

// Exact match against ReplyShapeName; callers lowercase the text first.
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
    // The id's characters are copied into a string.
    const auto id = link::ServerIdFromMac(setup.mac);
    return std::string(id.begin(), id.end());
}

std::string_view OpcodeName(uint32_t opcode)
{
    for (const auto& entry : kOpcodeNames) {
        if (entry.opcode == opcode)
            return entry.name;
    }
    // Returned for any opcode missing from the table.
    return "OPCODE_?";
}

std::optional<uint32_t> OpcodeFromText(std::string_view text)
{
    // A number is tried first, so "5" gives opcode 5 even if no name matches.
    if (const auto n = Number<uint32_t>(text))
        return n;
    const std::string name = Upper(Trim(text));
    for (const auto& entry : kOpcodeNames) {
        // Matches the full name or the name without "OPCODE_", after trimming and uppercasing;
        // e.g. "login" becomes "LOGIN", which matches OPCODE_LOGIN.
        if (entry.name == name || entry.name.substr(7) == name)
            return entry.opcode;
    }
    return std::nullopt;
}

// Uppercase hex, colon-separated, e.g. bytes 0x0A and 0xB1 start "0A:B1:".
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
        // Separators sit at positions 2, 5, 8, 11 and 14; ':' and '-' may be mixed.
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-')
            return std::nullopt;
        uint8_t value = 0;
        const char* first = text.data() + 3 * i;
        // from_chars must consume both characters, so "0G" or a one-digit byte fails; lowercase
        // hex is accepted.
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
    // Section::None covers lines before the first section and any section with an unknown name.
    enum class Section { None, Common, Board } section = Section::None;
    scenario::ScenarioLineHandlers handlers;
    handlers.section = [&](const std::string& name) {
        if (name == "board") {
            section = Section::Board;
            // Each board section starts a new BoardSetup with default values.
            result.scenario.boards.emplace_back();
        } else if (name == "simboard") {
            section = Section::Common;
        } else {
            section = Section::None;
            // An unknown section name is rejected, and its keys then fail as outside a section.
            return false;
        }
        return true;
    };
    // An empty returned string means the key was accepted; any other text is the error.
    handlers.keyValue = [&](const std::string& key, std::string_view value) -> std::string {
        // Only the log key is valid here; it sets the scenario-wide log file.
        if (section == Section::Common) {
            if (key != "log")
                return "unknown key " + key;
            result.scenario.logFile = Unquote(value);
            return {};
        }
        if (section != Section::Board)
            return "key outside a section";
        BoardSetup& board = result.scenario.boards.back();
        // Checked before the table; e.g. "status.LOGIN" with value -3 sets statusFor[OPCODE_LOGIN]
        // to -3, and a repeated key overwrites.
        if (key.starts_with("status.")) {
            const auto opcode = OpcodeFromText(std::string_view(key).substr(7));
            const auto status = Number<int32_t>(value);
            if (!opcode || !status)
                return "bad status switch " + key;
            board.faults.statusFor[*opcode] = *status;
            return {};
        }
        const auto& keys = boardKeys();
        const auto setter = keys.find(key);
        if (setter == keys.end())
            return "unknown key " + key;
        // A rejected value leaves the board's field as it was.
        if (!setter->second(board, value))
            return "bad value for " + key;
        return {};
    };
    scenario::ReadScenarioLines(text, handlers, result.errors);
    return result;
}

} // namespace veltrane::simboard
