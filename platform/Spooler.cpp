/*
 * Converts text between UTF-8 and UTF-16 little-endian for the monitors' data channels, packs and
 * unpacks the fixed 964-byte TCP/IP port record at fixed offsets, and checks host and share names.
 * CodePoints decodes UTF-8 for Utf16Units, which in turn feeds PutText, Utf16Bytes and
 * Utf16Length. TextFromUtf16Bytes, with AppendUtf8, goes the other way and serves GetText and
 * callers of the header. SpoolerApi's default EnumPrintersWithPorts is built from its two
 * enumerations.
 */
#include "platform/Spooler.h"

#include "platform/Ipv4.h"

namespace veltrane::platform {

namespace {

    // The code points of UTF-8 text; a byte that starts no valid sequence is U+FFFD.
    std::vector<char32_t> CodePoints(std::string_view text)
    {
        std::vector<char32_t> points;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto lead = static_cast<unsigned char>(text[i]);
            std::size_t length = 0;
            char32_t point = 0;
            // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and lone continuation bytes, leave length 0
            // and so are invalid; 0xC0 and 0xC1 could only start overlong two-byte forms.
            if (lead < 0x80) {
                length = 1;
                point = lead;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                point = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                point = lead & 0x0F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                point = lead & 0x07;
            }
            // The lead's payload bits are shifted in six at a time: C3 A9 starts at 0x03 and gives
            // (0x03 << 6) | 0x29 = 0xE9.
            bool valid = length > 0 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                valid = (next & 0xC0) == 0x80;
                point = (point << 6) | (next & 0x3F);
            }
            // Overlong forms, surrogates and points past U+10FFFF are no valid UTF-8.
            if (valid
                && ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF)))
                    || (length == 4 && (point < 0x10000 || point > 0x10FFFF))))
                valid = false;
            if (!valid) {
                points.push_back(0xFFFD);
                // Only the bad lead byte is skipped, so a cut sequence such as E2 82 at the end
                // yields two U+FFFD, one per byte.
                ++i;
                continue;
            }
            points.push_back(point);
            i += length;
        }
        return points;
    }

    std::vector<char16_t> Utf16Units(std::string_view text)
    {
        std::vector<char16_t> units;
        for (const char32_t point : CodePoints(text)) {
            // Points above U+FFFF become a surrogate pair: U+1F600 leaves rest 0xF600, giving
            // 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
            if (point >= 0x10000) {
                const char32_t rest = point - 0x10000;
                units.push_back(static_cast<char16_t>(0xD800 + (rest >> 10)));
                units.push_back(static_cast<char16_t>(0xDC00 + (rest & 0x3FF)));
            } else {
                units.push_back(static_cast<char16_t>(point));
            }
        }
        return units;
    }

    void AppendUtf8(std::string& out, char32_t point)
    {
        // Its only caller passes points up to U+10FFFF, with surrogates already replaced by
        // U+FFFD.
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    // Byte offsets of the record's fields (the monitor's published layout).
    constexpr std::size_t kOffPortName = 0;
    // Each text field's offset plus twice its unit width gives the next field: 0 + 128, 144 + 98 =
    // 242, 242 + 66 = 308, 312 + 66 = 378. Bytes 410 to 951, after IpAddress, are never written;
    // the last field ends at 964, kPortData1Size.
    constexpr std::size_t kOffVersion = 128;
    constexpr std::size_t kOffProtocol = 132;
    constexpr std::size_t kOffSize = 136;
    constexpr std::size_t kOffReserved = 140;
    constexpr std::size_t kOffHostAddress = 144;
    constexpr std::size_t kOffSnmpCommunity = 242;
    constexpr std::size_t kOffDoubleSpool = 308;
    constexpr std::size_t kOffQueue = 312;
    constexpr std::size_t kOffIpAddress = 378;
    constexpr std::size_t kOffPortNumber = 952;
    constexpr std::size_t kOffSnmpEnabled = 956;
    constexpr std::size_t kOffSnmpDevIndex = 960;

    // Least significant byte first: 9100 (0x238C) becomes 8C 23 00 00.
    void PutU32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value)
    {
        for (int k = 0; k < 4; ++k)
            bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
    }

    uint32_t GetU32(std::span<const uint8_t> bytes, std::size_t offset)
    {
        uint32_t value = 0;
        for (int k = 0; k < 4; ++k)
            value |= static_cast<uint32_t>(bytes[offset + k]) << (8 * k);
        return value;
    }

    // A text into a field of `units` UTF-16 units; false when it does not fit with its zero.
    bool PutText(std::span<uint8_t> bytes, std::size_t offset, std::size_t units, std::string_view text)
    {
        const std::vector<char16_t> utf16 = Utf16Units(text);
        // The terminating zero is not written; it relies on the field's bytes being zero already,
        // as they are in EncodePortData1's array. A 63-unit name fits a 64-unit field and a
        // 64-unit one does not; a point above U+FFFF counts as two units.
        if (utf16.size() + 1 > units)
            return false;
        for (std::size_t k = 0; k < utf16.size(); ++k) {
            bytes[offset + 2 * k] = static_cast<uint8_t>(utf16[k] & 0xFF);
            bytes[offset + 2 * k + 1] = static_cast<uint8_t>(utf16[k] >> 8);
        }
        return true;
    }

    std::string GetText(std::span<const uint8_t> bytes, std::size_t offset, std::size_t units)
    {
        // The span ends at the field's end, so an unterminated text stops there instead of running
        // into the next field.
        return TextFromUtf16Bytes(bytes.subspan(offset, units * 2));
    }

    bool IsDnsLabel(std::string_view label)
    {
        // ASCII letters, digits and hyphens only, 1 to 63 bytes, with no hyphen first or last; an
        // empty label, as from "a..b" or a trailing dot, fails.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label) {
            const bool letterOrDigit
                = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letterOrDigit && c != '-')
                return false;
        }
        return true;
    }

} // namespace

SpoolError SpoolerApi::EnumPrintersWithPorts(
    uint32_t flags, std::vector<PrinterInfo>& printers, std::vector<PortInfo>& ports, SpoolError& portsError)
{
    // Ports are cleared first, so a printer failure leaves them empty and portsError repeats that
    // error. Otherwise the call succeeds even when EnumPorts failed, and only portsError tells.
    ports.clear();
    if (const SpoolError error = EnumPrinters(flags, printers); error != SPOOL_SUCCESS) {
        portsError = error;
        return error;
    }
    portsError = EnumPorts(ports);
    return SPOOL_SUCCESS;
}

std::vector<uint8_t> Utf16Bytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    for (const char16_t unit : Utf16Units(text)) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    // Two zero bytes end the text: "A" becomes 41 00 00 00.
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::string TextFromUtf16Bytes(std::span<const uint8_t> bytes)
{
    std::string text;
    // The i + 1 < size test drops an odd trailing byte.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600. A high surrogate with no partner, or with a wrong one, becomes U+FFFD,
        // and so does any lone low surrogate. The unit after a bad high surrogate is then read on
        // its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char16_t low = static_cast<char16_t>(bytes[i + 2] | (bytes[i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(text, (unit >= 0xD800 && unit <= 0xDFFF) ? char32_t { 0xFFFD } : char32_t { unit });
    }
    return text;
}

std::size_t Utf16Length(std::string_view text)
{
    // Counts units, not code points, so a point above U+FFFF counts 2.
    return Utf16Units(text).size();
}

std::optional<std::array<uint8_t, kPortData1Size>> EncodePortData1(const PortData1& data)
{
    // Zero-initialized, so every byte the puts skip, each text's terminator and the unwritten gap
    // included, stays zero.
    std::array<uint8_t, kPortData1Size> bytes {};
    const std::span<uint8_t> out(bytes);
    // Texts are checked first, and one that does not fit discards the whole record. Size is
    // written as given, not forced to 964.
    if (!PutText(out, kOffPortName, kPortNameUnits, data.PortName)
        || !PutText(out, kOffHostAddress, kHostAddressUnits, data.HostAddress)
        || !PutText(out, kOffSnmpCommunity, kSnmpCommunityUnits, data.SnmpCommunity)
        || !PutText(out, kOffQueue, kQueueUnits, data.Queue)
        || !PutText(out, kOffIpAddress, kIpAddressUnits, data.IpAddress))
        return std::nullopt;
    PutU32(out, kOffVersion, data.Version);
    PutU32(out, kOffProtocol, data.Protocol);
    PutU32(out, kOffSize, data.Size);
    PutU32(out, kOffReserved, data.Reserved);
    PutU32(out, kOffDoubleSpool, data.DoubleSpool);
    PutU32(out, kOffPortNumber, data.PortNumber);
    PutU32(out, kOffSnmpEnabled, data.SnmpEnabled);
    PutU32(out, kOffSnmpDevIndex, data.SnmpDevIndex);
    return bytes;
}

std::optional<PortData1> DecodePortData1(std::span<const uint8_t> bytes)
{
    // Bytes past the first 964 are ignored.
    if (bytes.size() < kPortData1Size)
        return std::nullopt;
    PortData1 data;
    data.PortName = GetText(bytes, kOffPortName, kPortNameUnits);
    data.Version = GetU32(bytes, kOffVersion);
    data.Protocol = GetU32(bytes, kOffProtocol);
    data.Size = GetU32(bytes, kOffSize);
    data.Reserved = GetU32(bytes, kOffReserved);
    data.HostAddress = GetText(bytes, kOffHostAddress, kHostAddressUnits);
    data.SnmpCommunity = GetText(bytes, kOffSnmpCommunity, kSnmpCommunityUnits);
    data.DoubleSpool = GetU32(bytes, kOffDoubleSpool);
    data.Queue = GetText(bytes, kOffQueue, kQueueUnits);
    data.IpAddress = GetText(bytes, kOffIpAddress, kIpAddressUnits);
    data.PortNumber = GetU32(bytes, kOffPortNumber);
    data.SnmpEnabled = GetU32(bytes, kOffSnmpEnabled);
    data.SnmpDevIndex = GetU32(bytes, kOffSnmpDevIndex);
    return data;
}

bool IsPortHostName(std::string_view text)
{
    // Whatever ParseIpv4 accepts passes before the length and label checks.
    if (ParseIpv4(text))
        return true;
    if (text.empty() || text.size() > 253)
        return false;
    // A name of digits and dots only would be read as an address: it is none.
    if (text.find_first_not_of("0123456789.") == std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // The text is split at each dot; the last label, with no dot after it, ends the loop with
        // true.
        if (!IsDnsLabel(
                text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool IsPrinterShareName(std::string_view text)
{
    // The 80 limit counts bytes, so a name of multi-byte characters holds fewer than 80 of them.
    if (text.empty() || text.size() > 80 || text == "." || text == "..")
        return false;
    if (text.front() == ' ' || text.back() == ' ')
        return false;
    // Bytes that are no UTF-8 would change as they pass into a port name.
    for (const char32_t point : CodePoints(text))
        if (point == 0xFFFD)
            return false;
    // These checks run per byte. Bytes of 0x80 and above pass here, having been checked as UTF-8
    // above, and never match the ASCII set below.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        if (std::string_view("\\/:*?\"<>|[];=+,%#").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace veltrane::platform
