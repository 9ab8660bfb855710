/*
 * Converts IPv4 addresses between dotted text, a host-order 32-bit number and four network-order
 * bytes. ParseIpv4 is the one parser, which TextToIp and Ipv4FromText wrap. The four-byte form is
 * reached only through the host-order number.
 */
#include "platform/Ipv4.h"

namespace veltrane::platform {

std::string IpToText(uint32_t ip)
{
    return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "."
        + std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

std::string Ipv4ToText(const Ipv4Address& address)
{
    return IpToText(Ipv4ToHostOrder(address));
}

std::optional<uint32_t> ParseIpv4(std::string_view text)
{
    uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        unsigned byte = 0;
        int digits = 0;
        // At most three digits per part, so "1234.0.0.0" stops after "123" and then fails on the
        // missing dot; a leading zero, as in "010", reads as 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            byte = byte * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        // Three digits can reach 999, so the range is checked once the digits are read: "256"
        // fails here.
        if (digits == 0 || byte > 255)
            return std::nullopt;
        value = (value << 8) | byte;
    }
    if (pos != text.size())
        return std::nullopt;
    return value;
}

bool TextToIp(std::string_view text, uint32_t& ip)
{
    const auto parsed = ParseIpv4(text);
    if (!parsed)
        return false;
    ip = *parsed;
    return true;
}

std::optional<Ipv4Address> Ipv4FromText(std::string_view text)
{
    const auto parsed = ParseIpv4(text);
    if (!parsed)
        return std::nullopt;
    return Ipv4FromHostOrder(*parsed);
}

Ipv4Address Ipv4FromHostOrder(uint32_t ip)
{
    return { static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
        static_cast<uint8_t>(ip) };
}

uint32_t Ipv4ToHostOrder(const Ipv4Address& address)
{
    return (uint32_t { address[0] } << 24) | (uint32_t { address[1] } << 16) | (uint32_t { address[2] } << 8)
        | address[3];
}

} // namespace veltrane::platform
