#pragma once
// IPv4 addresses: the one parser and the one formatter of dotted text, and the two forms
// an address takes in memory: a number in host byte order (sockets, subnet tests,
// everything the program keeps) and four bytes in network order (wire records). An
// address stays a number until it is shown; text is parsed only where it comes in.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::platform {

// An address as it travels: four bytes in network order (first octet first).
using Ipv4Address = std::array<uint8_t, 4>;

// Dotted text of an address ("10.0.0.1").
std::string IpToText(uint32_t ip);
std::string Ipv4ToText(const Ipv4Address& address);

// Parses strict dotted-decimal text: four parts of one to three digits, each 0 to 255,
// and nothing else. Nothing otherwise.
std::optional<uint32_t> ParseIpv4(std::string_view text);
// As ParseIpv4; false, with `ip` unchanged, for anything that is not an address.
bool TextToIp(std::string_view text, uint32_t& ip);
std::optional<Ipv4Address> Ipv4FromText(std::string_view text);

Ipv4Address Ipv4FromHostOrder(uint32_t ip);
uint32_t Ipv4ToHostOrder(const Ipv4Address& address);

} // namespace veltrane::platform
