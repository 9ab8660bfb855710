// The datagrams of server discovery on UDP 7303 and the record the program keeps for
// each server found: the request the program broadcasts, the reply a server sends,
// and the pure checks that turn one received reply into a TDiscoveredServer.
#pragma once

#include "link/Wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace veltrane::link {

inline constexpr std::string_view kDiscoveryRequestSignature = "WHERE ARE YOU RX300";
inline constexpr std::string_view kDiscoveryReplySignature = "THIS IS RX300";
// The model a server is listed under when its reply names none or a cut-off form of it.
inline constexpr std::string_view kDefaultServerModel = "USB Multifunction Server";

// ConfigdType of a reply.
inline constexpr uint32_t CONFIGD_RX302 = 0;
inline constexpr uint32_t CONFIGD_UDS = 1;
inline constexpr uint32_t CONFIGD_UDS_STORAGE = 2;

// A local date and time, as the clock stamp of a request carries it.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// This computer's local date and time now.
LocalDateTime CurrentLocalDateTime();

// Date and time inside a discovery request: each value in the low 16 bits of its own
// 4-byte slot (the high 16 bits zero), then the 32-bit sum of the six values.
struct TClockStamp {
    static constexpr std::size_t kSize = 28;

    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Sum = 0;

    bool pack(std::span<uint8_t> out) const;
    // The high halves of the slots are not examined.
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TClockStamp&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

TClockStamp MakeClockStamp(const LocalDateTime& when);
TClockStamp MakeClockStamp();

// Program to servers, broadcast through every adapter.
struct TDiscoveryRequest {
    static constexpr std::size_t kSize = 57;

    // Signature "WHERE ARE YOU RX300" (no terminator) is written by pack.
    MacBytes ClientMac {};
    TClockStamp ClockStamp {};
    uint32_t Sequence = 0;

    // pack: false when `out` is shorter than kSize. unpack: false when `in` is shorter
    // than kSize or does not begin with the signature; bytes beyond kSize are ignored.
    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TDiscoveryRequest&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

// The request datagram for one send: the adapter's hardware address, the stamp of the
// whole send call and the value of the sequence counter for this datagram.
std::array<uint8_t, TDiscoveryRequest::kSize> BuildDiscoveryRequest(
    const MacBytes& clientMac, const TClockStamp& stamp, uint32_t sequence);

// Server to program. Bytes 121 to 172 carry nothing and are sent as zero.
struct TDiscoveryReply {
    static constexpr std::size_t kSize = 173;

    // Signature "THIS IS RX300" is written by pack.
    MacBytes Mac {};
    std::string Name; // 16
    std::string Model; // 20
    std::string Text32; // 32
    std::string FirmwareVersion; // 8
    std::string ConfigdVersion; // 4, e.g. "1.52"
    std::string Id; // 6: normally ServerIdFromMac(Mac)
    uint32_t NetworkType = 0; // 0 wired only, else wireless
    uint32_t SoftwareBus = 0;
    uint32_t ConfigdType = 0; // CONFIGD_*
    uint32_t UsbPortCount = 0;

    // pack: false when `out` is shorter than kSize. unpack: false when `in` is shorter
    // than kSize; the signature is not checked here (ParseDiscoveryReply does).
    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TDiscoveryReply&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

std::array<uint8_t, TDiscoveryReply::kSize> BuildDiscoveryReply(const TDiscoveryReply& reply);

// The server ID of a hardware address: its last three bytes as upper-case hexadecimal.
ServerIdChars ServerIdFromMac(const MacBytes& mac);

// One server found by discovery, in memory. Texts are fixed-width character arrays
// that need not be terminated; read them through the accessors, which stop at the
// field's width.
struct TDiscoveredServer {
    std::array<char, 16> Name {};
    std::array<char, 16> IpText {};
    MacBytes Mac {};
    ServerIdChars Id {};
    std::array<char, 64> Model {};
    std::array<char, 32> Text32 {};
    std::array<char, 8> FirmwareVersion {};
    std::array<char, 4> ConfigdVersion {};
    uint32_t NetworkType = 0;
    uint32_t SoftwareBus = 0;
    uint32_t AdapterIndex = 0;
    uint32_t ConfigdType = 0;
    uint32_t UsbPortCount = 0;
    // The sender's address as a number (host byte order): IpText is only its shown form.
    uint32_t Address = 0;

    std::string nameText() const { return TextOf(Name); }
    std::string ipText() const { return TextOf(IpText); }
    std::string idText() const { return TextOf(Id); }
    std::string modelText() const { return TextOf(Model); }
    std::string text32() const { return TextOf(Text32); }
    std::string firmwareVersionText() const { return TextOf(FirmwareVersion); }
    std::string configdVersionText() const { return TextOf(ConfigdVersion); }

    bool operator==(const TDiscoveredServer&) const = default;
};
static_assert(std::is_trivially_copyable_v<TDiscoveredServer>);

// Whether a server of this ConfigdType is kept under a discovery filter:
// 0 keeps type 0, 1 keeps type 1, 2 keeps types 1 and 2, any other keeps all.
bool ConfigdTypePassesFilter(uint32_t configdType, int filter);

// Turns one received datagram into a server record, or nothing when it is not a valid
// reply: it must be exactly 173 bytes, its text up to the first zero byte must contain
// "THIS IS RX300" and not "WHERE ARE YOU RX300", its ConfigdType must pass `filter`, it
// must begin with "THIS IS RX300", and its Id must be the upper-case hexadecimal of Mac
// bytes 3 to 5. IpText comes from the sender's address, AdapterIndex from the socket
// slot the datagram arrived on. Dropping a server already stored in this pass (same Id)
// is the caller's part (FindTarvel keeps the IDs it stored).
std::optional<TDiscoveredServer> ParseDiscoveryReply(
    std::span<const uint8_t> datagram, int filter, const Ipv4Address& sender, uint32_t adapterIndex);

} // namespace veltrane::link
