/*
 * Converts the discovery records (the clock stamp, the request and the reply) to and from their
 * fixed wire layouts, and turns one received datagram into a server record. Each record's field
 * offsets are written once, as a template, and that template is instantiated with a writer, a
 * reader and a compile-time LayoutCheck. Because of this, pack, unpack and the static_asserts
 * cannot disagree about the layout. ParseDiscoveryReply rejects a datagram on size, signature
 * text, unpacking, filter or Id before it fills a TDiscoveredServer.
 */
#include "link/Discoveryrecords.h"

#include <algorithm>
#include <ctime>

namespace veltrane::link {

namespace {

    // Each record's fields are listed once, in wire order; the same list packs, unpacks
    // and, through LayoutCheck, is checked at compile time against the record's size.
    template <class Io, class Stamp> constexpr void clockStampLayout(Io& io, Stamp& s)
    {
        // The six 16-bit values sit at a stride of 4 bytes, and the 32-bit sum sits at 24. The
        // static_assert below holds the end of the sum against kSize.
        io.u16(0, s.Year);
        io.u16(4, s.Month);
        io.u16(8, s.Day);
        io.u16(12, s.Hour);
        io.u16(16, s.Minute);
        io.u16(20, s.Second);
        io.u32(24, s.Sum);
    }

    // Worked layout: a 19-byte signature, the 6-byte MAC at 19–24, the 28-byte stamp at 25–52, and
    // the 4-byte sequence at 53–56.
    template <class Io, class Request> constexpr void requestLayout(Io& io, Request& r)
    {
        // 0..18: the signature, handled by pack and unpack.
        io.raw(19, r.ClientMac);
        // 25..52: the clock stamp, a record of its own.
        io.u32(53, r.Sequence);
    }

    template <class Io, class Reply> constexpr void replyLayout(Io& io, Reply& r)
    {
        // 0..12: the signature, handled by pack.
        io.raw(13, r.Mac);
        // The text fields have fixed widths: Name is 16 bytes at 19, and so on up to the 6-byte Id
        // at 99. The four 32-bit fields follow at 105–120.
        io.text(19, 16, r.Name);
        io.text(35, 20, r.Model);
        io.text(55, 32, r.Text32);
        io.text(87, 8, r.FirmwareVersion);
        io.text(95, 4, r.ConfigdVersion);
        io.text(99, 6, r.Id);
        io.u32(105, r.NetworkType);
        io.u32(109, r.SoftwareBus);
        io.u32(113, r.ConfigdType);
        io.u32(117, r.UsbPortCount);
        // 121..172: not examined.
    }

    // The stamp is packed as its own record at this offset, not through requestLayout. The request
    // check therefore asserts that it exactly fills the gap between the MAC's end and Sequence.
    constexpr std::size_t kClockStampAt = 25;

    // Static objects for the layout checks below, which take their fields' addresses only.
    const TClockStamp kStampProbe {};
    const TDiscoveryRequest kRequestProbe {};
    const TDiscoveryReply kReplyProbe {};

    static_assert(
        [] {
            LayoutCheck check(TClockStamp::kSize);
            clockStampLayout(check, kStampProbe);
            return check.ok() && check.end() == TClockStamp::kSize;
        }(),
        "TClockStamp layout");
    static_assert(
        [] {
            LayoutCheck check(TDiscoveryRequest::kSize);
            check.field(0, kDiscoveryRequestSignature.size());
            requestLayout(check, kRequestProbe);
            // The MAC ends at 19 + 6 = 25, and the stamp runs from 25 to 25 + 28 = 53, where
            // Sequence begins.
            return check.ok() && kClockStampAt == 19 + 6 && kClockStampAt + TClockStamp::kSize == 53
                && check.end() == TDiscoveryRequest::kSize;
        }(),
        "TDiscoveryRequest layout");
    static_assert(
        [] {
            LayoutCheck check(TDiscoveryReply::kSize);
            check.field(0, kDiscoveryReplySignature.size());
            replyLayout(check, kReplyProbe);
            // This checks against 121 and not kSize, because the reply's bytes from 121 on are
            // left unexamined.
            return check.ok() && check.end() == 121;
        }(),
        "TDiscoveryReply layout");

    bool beginsWith(std::span<const uint8_t> bytes, std::string_view prefix)
    {
        // The size test comes first, so std::equal never reads past a datagram that is shorter
        // than the prefix.
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
    }

} // namespace

LocalDateTime CurrentLocalDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // struct tm counts years from 1900 and months from 0, hence the two adjustments.
    return { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec };
}

bool TClockStamp::pack(std::span<uint8_t> out) const
{
    // Output that is too short gets nothing written and returns false.
    if (out.size() < kSize)
        return false;
    std::fill_n(out.begin(), kSize, uint8_t { 0 }); // the slots' high halves stay zero
    WireWriter w(out);
    clockStampLayout(w, *this);
    return w.ok();
}

bool TClockStamp::unpack(std::span<const uint8_t> in)
{
    if (in.size() < kSize)
        return false;
    WireReader r(in);
    clockStampLayout(r, *this);
    return r.ok();
}

std::array<uint8_t, TClockStamp::kSize> TClockStamp::packed() const
{
    std::array<uint8_t, kSize> bytes {};
    pack(bytes);
    return bytes;
}

TClockStamp MakeClockStamp(const LocalDateTime& when)
{
    TClockStamp s;
    s.Year = static_cast<uint16_t>(when.year);
    s.Month = static_cast<uint16_t>(when.month);
    s.Day = static_cast<uint16_t>(when.day);
    s.Hour = static_cast<uint16_t>(when.hour);
    s.Minute = static_cast<uint16_t>(when.minute);
    s.Second = static_cast<uint16_t>(when.second);
    // The sum is taken in 32 bits, so adding the six 16-bit fields cannot wrap at 16 bits.
    s.Sum = uint32_t { s.Year } + s.Month + s.Day + s.Hour + s.Minute + s.Second;
    return s;
}

TClockStamp MakeClockStamp()
{
    return MakeClockStamp(CurrentLocalDateTime());
}

bool TDiscoveryRequest::pack(std::span<uint8_t> out) const
{
    if (out.size() < kSize)
        return false;
    WireWriter w(out);
    w.text(0, kDiscoveryRequestSignature.size(), kDiscoveryRequestSignature);
    requestLayout(w, *this);
    // No zero-fill is needed here. The signature, MAC, stamp and sequence together cover all 57
    // bytes, and the stamp's own pack zeroes its slot.
    return w.ok() && ClockStamp.pack(out.subspan(kClockStampAt));
}

bool TDiscoveryRequest::unpack(std::span<const uint8_t> in)
{
    // Unlike the reply's unpack, this one also requires the request signature at offset 0.
    if (in.size() < kSize || !beginsWith(in, kDiscoveryRequestSignature))
        return false;
    WireReader r(in);
    requestLayout(r, *this);
    return r.ok() && ClockStamp.unpack(in.subspan(kClockStampAt));
}

std::array<uint8_t, TDiscoveryRequest::kSize> TDiscoveryRequest::packed() const
{
    std::array<uint8_t, kSize> bytes {};
    // The array is exactly kSize, so pack cannot fail on size and its result is not needed.
    pack(bytes);
    return bytes;
}

std::array<uint8_t, TDiscoveryRequest::kSize> BuildDiscoveryRequest(
    const MacBytes& clientMac, const TClockStamp& stamp, uint32_t sequence)
{
    TDiscoveryRequest request;
    request.ClientMac = clientMac;
    request.ClockStamp = stamp;
    request.Sequence = sequence;
    return request.packed();
}

bool TDiscoveryReply::pack(std::span<uint8_t> out) const
{
    if (out.size() < kSize)
        return false;
    std::fill_n(out.begin(), kSize, uint8_t { 0 });
    WireWriter w(out);
    w.text(0, kDiscoveryReplySignature.size(), kDiscoveryReplySignature);
    replyLayout(w, *this);
    return w.ok();
}

bool TDiscoveryReply::unpack(std::span<const uint8_t> in)
{
    if (in.size() < kSize)
        return false;
    WireReader r(in);
    replyLayout(r, *this);
    return r.ok();
}

std::array<uint8_t, TDiscoveryReply::kSize> TDiscoveryReply::packed() const
{
    std::array<uint8_t, kSize> bytes {};
    pack(bytes);
    return bytes;
}

std::array<uint8_t, TDiscoveryReply::kSize> BuildDiscoveryReply(const TDiscoveryReply& reply)
{
    return reply.packed();
}

ServerIdChars ServerIdFromMac(const MacBytes& mac)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    ServerIdChars id {};
    // The Id is the last three MAC bytes in uppercase hex. For example, bytes 0x1A 0x2B 0x3C give
    // "1A2B3C".
    for (std::size_t i = 0; i < 3; ++i) {
        id[2 * i] = kHex[mac[3 + i] >> 4];
        id[2 * i + 1] = kHex[mac[3 + i] & 0x0F];
    }
    return id;
}

bool ConfigdTypePassesFilter(uint32_t configdType, int filter)
{
    // Filter 0 keeps only RX302, 1 only UDS, and 2 either UDS or UDS storage. Any other value,
    // such as the -1 used during collection, keeps every type.
    switch (filter) {
    case 0:
        return configdType == CONFIGD_RX302;
    case 1:
        return configdType == CONFIGD_UDS;
    case 2:
        return configdType == CONFIGD_UDS || configdType == CONFIGD_UDS_STORAGE;
    default:
        return true;
    }
}

std::optional<TDiscoveredServer> ParseDiscoveryReply(
    std::span<const uint8_t> datagram, int filter, const Ipv4Address& sender, uint32_t adapterIndex)
{
    // Only a datagram of exactly the reply size is accepted, so cut or padded datagrams are
    // dropped.
    if (datagram.size() != TDiscoveryReply::kSize)
        return std::nullopt;
    // The datagram's leading text must name a reply and must not be a request (the
    // program's own broadcast comes back to its socket).
    const std::string_view leading = TextView(datagram);
    if (leading.find(kDiscoveryReplySignature) == std::string_view::npos
        || leading.find(kDiscoveryRequestSignature) != std::string_view::npos)
        return std::nullopt;
    TDiscoveryReply reply;
    if (!reply.unpack(datagram))
        return std::nullopt;
    if (!ConfigdTypePassesFilter(reply.ConfigdType, filter))
        return std::nullopt;
    // The search above only finds the signature somewhere in the leading text; this requires it at
    // offset 0.
    if (!beginsWith(datagram, kDiscoveryReplySignature))
        return std::nullopt;
    const ServerIdChars expectedId = ServerIdFromMac(reply.Mac);
    // The Id carried in the reply must equal the one derived from its MAC; a reply where the two
    // disagree is dropped.
    if (reply.Id != std::string_view(expectedId.data(), expectedId.size()))
        return std::nullopt;

    TDiscoveredServer server; // every field starts cleared
    SetText(server.Name, reply.Name);
    // The address comes from the datagram's sender, not from the reply's contents.
    server.Address = Ipv4ToHostOrder(sender);
    SetText(server.IpText, Ipv4ToText(sender));
    server.Mac = reply.Mac;
    server.Id = expectedId;
    // A missing model, or one that is a prefix of the default model name (for example, a cut-short
    // name), is stored as the full default name.
    if (reply.Model.empty() || kDefaultServerModel.starts_with(reply.Model))
        SetText(server.Model, kDefaultServerModel);
    else
        SetText(server.Model, reply.Model);
    SetText(server.Text32, reply.Text32);
    SetText(server.FirmwareVersion, reply.FirmwareVersion);
    SetText(server.ConfigdVersion, reply.ConfigdVersion);
    server.NetworkType = reply.NetworkType;
    server.SoftwareBus = reply.SoftwareBus;
    server.AdapterIndex = adapterIndex;
    server.ConfigdType = reply.ConfigdType;
    server.UsbPortCount = reply.UsbPortCount;
    return server;
}

} // namespace veltrane::link
