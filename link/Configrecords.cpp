/*
 * Converts the configuration protocol's records to their fixed-size little-endian wire bytes and
 * back, and lists a set request's payload fields for logs. One Layout specialisation per record
 * gives each field's offset, width and kind. The same fields() walk is driven by four visitors:
 * WireWriter for pack, WireReader for unpack, LayoutCheck for the compile-time checks, and
 * FieldLister for NamedFieldsOfSetPayload. Each record's pack, unpack and packed forward to the
 * shared packRecord, unpackRecord and packedRecord templates. The normalise methods clean switch
 * and ranged values in place, and ReplyMatchesRequest pairs received bytes with a request header.
 */
#include "link/Configrecords.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace veltrane::link {

namespace {

    // Each record's fields, listed once in wire order. The same list packs (WireWriter),
    // unpacks (WireReader) and is checked at compile time (LayoutCheck).
    template <class Record> struct Layout;

    // Request header: ServerId fills the bytes before Opcode at 6, Direction is at 10 to 13,
    // ClientMac at 14 to 19, and the 32-byte Params at 20 to 51, so the last field ends exactly at
    // kSize 52.
    template <> struct Layout<TRequestHeader> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.raw(0, r.ServerId, "ServerId");
            io.u32(6, r.Opcode, "Opcode");
            io.u32(10, r.Direction, "Direction");
            io.raw(14, r.ClientMac, "ClientMac");
            io.raw(20, r.Params, "Params");
        }
    };

    // Shares its first 14 bytes with the request header. Status at 14 to 17 is the last named
    // field, so pack sends bytes 18 to 21 of the 22 as zero.
    template <> struct Layout<TReplyHeader> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.raw(0, r.ServerId, "ServerId");
            io.u32(6, r.Opcode, "Opcode");
            io.u32(10, r.Direction, "Direction");
            io.i32(14, r.Status, "Status");
        }
    };

    // The fields cover every byte from 0 to 219; the last is the 76-byte MacAddress at 144.
    template <> struct Layout<TGeneralConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.text(0, 52, r.Description, "Description");
            io.text(52, 16, r.ServerName, "ServerName");
            io.text(68, 16, r.Workgroup, "Workgroup");
            io.i32(84, r.GeneralFlag, "GeneralFlag");
            io.i32(88, r.CodePage, "CodePage");
            io.i32(92, r.Format, "Format");
            io.text(96, 20, r.ModelName, "ModelName");
            io.text(116, 8, r.FirmwareVersion, "FirmwareVersion");
            io.text(124, 20, r.SerialName, "SerialName");
            io.text(144, 76, r.MacAddress, "MacAddress");
        }
    };

    // The named fields end at byte 36 of 96. Pack zeroes bytes 36 to 95 and unpack ignores them,
    // so whatever a server puts there is not carried through a read-then-write.
    template <> struct Layout<TTcpIpConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.raw(0, r.Ip, "Ip");
            io.raw(4, r.SubnetMask, "SubnetMask");
            io.raw(8, r.Gateway, "Gateway");
            io.raw(12, r.Dns, "Dns");
            io.raw(16, r.ManualDns, "ManualDns");
            io.raw(20, r.DhcpServer, "DhcpServer");
            io.u8(24, r.DhcpOn, "DhcpOn");
            io.u8(25, r.ManualDnsOn, "ManualDnsOn");
            io.u8(26, r.DhcpFailed, "DhcpFailed");
            io.u8(27, r.Flag27, "Flag27");
            io.i32(28, r.LeaseTime, "LeaseTime");
            io.i32(32, r.Format, "Format");
        }
    };

    // Bytes 8, 9, 34 to 39, 41 to 47, 49 to 51 and 68 to 199 are unnamed, and each is sent as
    // zero.
    template <> struct Layout<TProtocolConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.u8(0, r.IppOn, "IppOn");
            io.u8(1, r.InternetOn, "InternetOn");
            io.u8(2, r.FtpOn, "FtpOn");
            io.u8(3, r.SaneOn, "SaneOn");
            io.u8(4, r.FtpPassiveOn, "FtpPassiveOn");
            io.u8(5, r.LprOn, "LprOn");
            io.u8(6, r.RawOn, "RawOn");
            io.u8(7, r.SmbOn, "SmbOn");
            io.u8(10, r.FtpSessionLimitOn, "FtpSessionLimitOn");
            io.u8(11, r.FtpAuthOn, "FtpAuthOn");
            io.i32(12, r.RawPort1, "RawPort1");
            io.i32(16, r.RawPort2, "RawPort2");
            io.i32(20, r.FtpPort, "FtpPort");
            io.i32(24, r.SanePort, "SanePort");
            io.i32(28, r.FtpMaxSessions, "FtpMaxSessions");
            io.u8(32, r.InternetAccessOn, "InternetAccessOn");
            io.u8(33, r.FileAuthOn, "FileAuthOn");
            io.u8(40, r.FtpAnonymousOn, "FtpAnonymousOn");
            io.u8(48, r.UpnpOn, "UpnpOn");
            io.i32(52, r.StorageMode, "StorageMode");
            io.i32(56, r.PrintDataTimeout, "PrintDataTimeout");
            io.i32(60, r.WirelessLink, "WirelessLink");
            io.i32(64, r.EthernetPriority, "EthernetPriority");
        }
    };

    template <> struct Layout<TSnmpConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.secret(0, 16, r.AuthCommunity, "AuthCommunity");
            io.secret(16, 16, r.TrapCommunity, "TrapCommunity");
            io.raw(32, r.TrapIp, "TrapIp");
            io.text(36, 64, r.SysContact, "SysContact");
            io.text(100, 64, r.SysName, "SysName");
            io.text(164, 128, r.SysLocation, "SysLocation");
            io.text(292, 16, r.V3Name, "V3Name");
            io.secret(308, 16, r.V3AuthPassword, "V3AuthPassword");
            io.secret(324, 16, r.V3PrivPassword, "V3PrivPassword");
            io.i32(340, r.V3On, "V3On");
            io.i32(344, r.EnableTrap, "EnableTrap");
        }
    };

    // The named fields end at 380, so bytes 380 to 539 are zero on pack.
    template <> struct Layout<TEmailConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.text(0, 78, r.Subject, "Subject");
            io.text(78, 78, r.From, "From");
            io.text(156, 78, r.To, "To");
            io.text(234, 78, r.Cc, "Cc");
            io.text(312, 24, r.SmtpServer, "SmtpServer");
            io.i32(336, r.Port, "Port");
            io.i32(340, r.Enabled, "Enabled");
            io.i32(344, r.Authentication, "Authentication");
            io.text(348, 16, r.Account, "Account");
            io.secret(364, 16, r.Password, "Password");
        }
    };

    template <> struct Layout<TWirelessConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.i32(0, r.Region, "Region");
            io.text(4, 20, r.StationName, "StationName");
            io.i32(24, r.NetworkMode, "NetworkMode");
            io.text(28, 36, r.Ssid, "Ssid");
            io.text(64, 36, r.Bssid, "Bssid");
            io.i32(100, r.Channel, "Channel");
            io.i32(104, r.Security, "Security");
            io.i32(108, r.WepAuth, "WepAuth");
            io.i32(112, r.WepKeySize, "WepKeySize");
            io.i32(116, r.WepDefaultKey, "WepDefaultKey");
            // Four 28-byte keys sit at 120, 148, 176 and 204, all under the name WepKeys, which
            // FieldLister folds into one entry. The last key ends at 232, where KeyFormat starts.
            for (std::size_t i = 0; i < TWirelessConfig::kWepKeyCount; ++i)
                io.secret(120 + 28 * i, 28, r.WepKeys[i], "WepKeys");
            io.i32(232, r.KeyFormat, "KeyFormat");
            io.secret(236, 68, r.Psk, "Psk");
            io.i32(304, r.Encryption, "Encryption");
            io.i32(308, r.LinkQuality, "LinkQuality");
            io.i32(312, r.SignalStrength, "SignalStrength");
            io.i32(316, r.CurrentChannel, "CurrentChannel");
        }
    };

    // An account entry at `base` inside whatever holds it.
    template <class Io, class Entry> constexpr void accountEntryFields(Io& io, std::size_t base, Entry& e)
    {
        // The single entry (base 0) and every table slot both use this, so they share one 36-byte
        // entry layout.
        io.text(base + 0, 16, e.UserName, "UserName");
        io.secret(base + 16, 16, e.Password, "Password");
        io.i32(base + 32, e.Permission, "Permission");
    }

    template <> struct Layout<TUserAccountEntry> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            accountEntryFields(io, 0, r);
        }
    };

    template <> struct Layout<TUserAccountTable> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            // Entry i starts at i times 36: entry 0 at 0 and entry 24 at 864, ending at 900, the
            // table's whole size.
            for (std::size_t i = 0; i < TUserAccountTable::kEntryCount; ++i)
                accountEntryFields(io, i * TUserAccountEntry::kSize, r.Entries[i]);
        }
    };

    // The named fields end at byte 72, so the other 828 of the 900 bytes are zero on pack.
    template <> struct Layout<TUserAccountRequest> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.text(0, 36, r.Command, "Command");
            io.text(36, 16, r.UserName, "UserName");
            io.secret(52, 16, r.Password, "Password");
            io.i32(68, r.Permission, "Permission");
        }
    };

    template <> struct Layout<TTimeConfig> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.i32(0, r.NtpServerIndex, "NtpServerIndex");
            io.i32(4, r.TimeZoneCode, "TimeZoneCode");
            io.i32(8, r.Daylight, "Daylight");
            io.text(12, 64, r.CurrentTime, "CurrentTime");
            io.text(76, 40, r.CustomNtpServer, "CustomNtpServer");
        }
    };

    // Only the first 192 of the 848 bytes are named.
    template <> struct Layout<TPrinterShareInfo> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.text(0, 96, r.Usb1ShareName, "Usb1ShareName");
            io.text(96, 96, r.Usb2ShareName, "Usb2ShareName");
        }
    };

    // Data starts at 12 and spans all 512 bytes, so the record is exactly 524 bytes. Length, not
    // the record size, tells which data bytes count.
    template <> struct Layout<TFirmwareBlock> {
        template <class Io, class R> static constexpr void fields(Io& io, R& r)
        {
            io.u32(0, r.Marker, "Marker");
            io.u32(4, r.Offset, "Offset");
            io.u32(8, r.Length, "Length");
            io.raw(12, r.Data, "Data");
        }
    };

    // True when the record's fields lie in order inside kSize and the last one ends
    // at `lastEnd`. The probe is only walked, never read.
    template <class Record> constexpr bool layoutSound(const Record& probe, std::size_t lastEnd)
    {
        // The check walks the same field list that pack and unpack use, so a wrong offset or width
        // fails the build here instead of producing wrong wire bytes.
        LayoutCheck check(Record::kSize);
        Layout<Record>::fields(check, probe);
        return check.ok() && check.end() == lastEnd;
    }

    // These are namespace-scope default records, one per type, so each static_assert below has a
    // const object to pass to layoutSound.
    const TRequestHeader kRequestHeaderProbe {};
    const TReplyHeader kReplyHeaderProbe {};
    const TGeneralConfig kGeneralProbe {};
    const TTcpIpConfig kTcpIpProbe {};
    const TProtocolConfig kProtocolProbe {};
    const TSnmpConfig kSnmpProbe {};
    const TEmailConfig kEmailProbe {};
    const TWirelessConfig kWirelessProbe {};
    const TUserAccountEntry kAccountEntryProbe {};
    const TUserAccountTable kAccountTableProbe {};
    const TUserAccountRequest kAccountRequestProbe {};
    const TTimeConfig kTimeProbe {};
    const TPrinterShareInfo kPrinterShareProbe {};
    const TFirmwareBlock kFirmwareBlockProbe {};

    // The second argument is where the last named field ends. It is below kSize when a record has
    // unnamed trailing bytes: 18 of 22 for the reply header.
    static_assert(layoutSound(kRequestHeaderProbe, 52), "TRequestHeader layout");
    static_assert(layoutSound(kReplyHeaderProbe, 18), "TReplyHeader layout");
    static_assert(layoutSound(kGeneralProbe, 220), "TGeneralConfig layout");
    static_assert(layoutSound(kTcpIpProbe, 36), "TTcpIpConfig layout");
    static_assert(layoutSound(kProtocolProbe, 68), "TProtocolConfig layout");
    static_assert(layoutSound(kSnmpProbe, 348), "TSnmpConfig layout");
    static_assert(layoutSound(kEmailProbe, 380), "TEmailConfig layout");
    static_assert(layoutSound(kWirelessProbe, 320), "TWirelessConfig layout");
    static_assert(layoutSound(kAccountEntryProbe, 36), "TUserAccountEntry layout");
    static_assert(layoutSound(kAccountTableProbe, 900), "TUserAccountTable layout");
    // This ties the table's kSize formula, 25 entries of 36 bytes, to the 900 that the account
    // request also uses.
    static_assert(TUserAccountTable::kSize == 900);
    static_assert(layoutSound(kAccountRequestProbe, 72), "TUserAccountRequest layout");
    static_assert(layoutSound(kTimeProbe, 116), "TTimeConfig layout");
    static_assert(layoutSound(kPrinterShareProbe, 192), "TPrinterShareInfo layout");
    static_assert(layoutSound(kFirmwareBlockProbe, 524), "TFirmwareBlock layout");
    // The account request's 900 bytes are checked against 1024 minus 52, which is 972.
    static_assert(
        TUserAccountRequest::kSize <= TRequestHeader::kMaxPayload, "largest set payload fits a request");

    // Unnamed bytes are zero: the whole record is cleared before its fields are written.
    template <class Record> bool packRecord(const Record& record, std::span<uint8_t> out)
    {
        // A short buffer fails before any byte is touched.
        if (out.size() < Record::kSize)
            return false;
        // Only the first kSize bytes are cleared and written; any bytes after them in out stay as
        // they were.
        const auto body = out.first(Record::kSize);
        std::fill(body.begin(), body.end(), uint8_t { 0 });
        WireWriter writer(body);
        Layout<Record>::fields(writer, record);
        return writer.ok();
    }

    template <class Record> bool unpackRecord(Record& record, std::span<const uint8_t> in)
    {
        // Bytes past kSize are never read.
        if (in.size() < Record::kSize)
            return false;
        // Decoding goes into a fresh record that is moved over only on success, so the caller's
        // record is unchanged when the reader reports a failure.
        Record read {};
        WireReader reader(in.first(Record::kSize));
        Layout<Record>::fields(reader, read);
        if (!reader.ok())
            return false;
        record = std::move(read);
        return true;
    }

    template <class Record> std::array<uint8_t, Record::kSize> packedRecord(const Record& record)
    {
        // The array is exactly kSize long, so packRecord's length test always passes.
        std::array<uint8_t, Record::kSize> bytes {};
        packRecord(record, bytes);
        return bytes;
    }

    // Lists the fields of a record for NamedFieldsOfSetPayload.
    class FieldLister {
    public:
        // Every integer kind widens to int64_t, so an unsigned 32-bit value such as 4000000000
        // keeps its value.
        void u8(std::size_t, uint8_t value, FieldName name) { number(name, value); }
        void u16(std::size_t, uint16_t value, FieldName name) { number(name, value); }
        void u32(std::size_t, uint32_t value, FieldName name) { number(name, value); }
        void i32(std::size_t, int32_t value, FieldName name) { number(name, value); }
        // This copies the decoded text; the width argument is not used.
        void text(std::size_t, std::size_t, const std::string& value, FieldName name)
        {
            fields.push_back(NamedField { name, NamedField::Kind::Text, 0, value });
        }
        void secret(std::size_t, std::size_t, const std::string&, FieldName name)
        {
            // Consecutive secrets with the same name collapse into one entry: the four WepKeys
            // calls give a single Secret. Two different secrets in a row, such as AuthCommunity
            // and TrapCommunity, stay separate.
            if (!fields.empty() && fields.back().name == name && fields.back().kind == NamedField::Kind::Secret)
                return;
            // A secret entry's text stays empty, whatever the value was.
            fields.push_back(NamedField { name, NamedField::Kind::Secret, 0, {} });
        }
        template <std::size_t N> void text(std::size_t, const std::array<char, N>& value, FieldName name)
        {
            fields.push_back(NamedField { name, NamedField::Kind::Text, 0, TextOf(value) });
        }
        template <class T, std::size_t N>
        requires(sizeof(T) == 1) void raw(std::size_t, const std::array<T, N>& value, FieldName name)
        {
            // Only an Ipv4Address becomes dotted text. Any other byte array, such as a firmware
            // block's Data, is listed as Bytes with no value.
            if constexpr (std::is_same_v<std::array<T, N>, Ipv4Address>)
                fields.push_back(NamedField { name, NamedField::Kind::Address, 0, Ipv4ToText(value) });
            else
                fields.push_back(NamedField { name, NamedField::Kind::Bytes, 0, {} });
        }

        std::vector<NamedField> fields;

    private:
        void number(FieldName name, int64_t value)
        {
            fields.push_back(NamedField { name, NamedField::Kind::Number, value, {} });
        }
    };

    template <class Record> SetPayloadFields listedFields(std::span<const uint8_t> payload)
    {
        SetPayloadFields out;
        // known is set before unpacking, so a short payload for a listed opcode still reports
        // known, with complete false and no fields.
        out.known = true;
        Record record;
        if (!unpackRecord(record, payload))
            return out;
        FieldLister lister;
        // as_const makes R a const record, which matches the const references that FieldLister's
        // methods take.
        Layout<Record>::fields(lister, std::as_const(record));
        out.complete = true;
        out.fields = std::move(lister.fields);
        return out;
    }

    // 1 stays 1; every other value, 2 or 255 included, becomes 0.
    uint8_t switchByte(uint8_t value)
    {
        return value == 1 ? 1 : 0;
    }

    // Applies the switch rule to each byte of a 32-bit field as it lies on the wire.
    int32_t switchBytes(int32_t value)
    {
        // For example, 0x00020101 has the bytes 01, 01, 02, 00 from the low end and becomes
        // 0x00000101. A plain 1 stays 1, and 2 becomes 0.
        const auto bits = static_cast<uint32_t>(value);
        uint32_t result = 0;
        for (unsigned shift = 0; shift < 32; shift += 8)
            if (((bits >> shift) & 0xFF) == 1)
                result |= 1u << shift;
        return static_cast<int32_t>(result);
    }

    // Both bounds are inclusive: with 0 to 3, the value 3 is kept while 4 or -1 become 0.
    int32_t inRangeOrZero(int32_t value, int32_t low, int32_t high)
    {
        return value >= low && value <= high ? value : 0;
    }

    constexpr std::size_t kServerIdAt = 0;
    constexpr std::size_t kClientMacAt = 14;
    constexpr std::size_t kLoginUserAt = 0; // inside Params
    // The password follows the 16-byte user name, at Params byte 16, which is header byte 36.
    constexpr std::size_t kLoginPasswordAt = TRequestHeader::kLoginFieldWidth;

} // namespace

// Headers.

bool TRequestHeader::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TRequestHeader::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TRequestHeader::kSize> TRequestHeader::packed() const
{
    return packedRecord(*this);
}

// ClientMac and Params keep their zero defaults; a login request still needs SetLoginParams after
// this.
TRequestHeader MakeRequestHeader(const ServerIdChars& serverId, uint32_t opcode, uint32_t direction)
{
    TRequestHeader header;
    header.ServerId = serverId;
    header.Opcode = opcode;
    header.Direction = direction;
    return header;
}

// The user name goes in Params bytes 0 to 15 and the password in bytes 16 to 31, each written with
// width 16.
void SetLoginParams(TRequestHeader& header, std::string_view userName, std::string_view password)
{
    WriteText(header.Params, kLoginUserAt, TRequestHeader::kLoginFieldWidth, userName);
    WriteText(header.Params, kLoginPasswordAt, TRequestHeader::kLoginFieldWidth, password);
}

// Reads back what SetLoginParams wrote, or what an unpacked header holds at the same place.
std::string LoginUserName(const TRequestHeader& header)
{
    return ReadText(header.Params, kLoginUserAt, TRequestHeader::kLoginFieldWidth);
}

std::string LoginPassword(const TRequestHeader& header)
{
    return ReadText(header.Params, kLoginPasswordAt, TRequestHeader::kLoginFieldWidth);
}

bool TReplyHeader::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TReplyHeader::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TReplyHeader::kSize> TReplyHeader::packed() const
{
    return packedRecord(*this);
}

// The tests run in order: the lengths, then the shared leading bytes, then the check that the MAC
// bytes differ.
bool ReplyMatchesRequest(std::span<const uint8_t> request, std::span<const uint8_t> reply)
{
    // ServerId, Opcode and Direction occupy bytes 0 to 13 of both headers.
    constexpr std::size_t kSameBytes = kClientMacAt - kServerIdAt;
    // kMacSize is the element count of MacBytes, the type of ClientMac.
    constexpr std::size_t kMacSize = std::tuple_size_v<MacBytes>;
    // The request only needs to reach the end of its ClientMac, but the reply must be a whole
    // 22-byte header, so a 21-byte reply fails.
    if (request.size() < kClientMacAt + kMacSize || reply.size() < TReplyHeader::kSize)
        return false;
    // This is a byte-for-byte comparison of the packed fields, so ServerId, Opcode and Direction
    // must match exactly, byte order included.
    if (!std::equal(request.begin(), request.begin() + kSameBytes, reply.begin()))
        return false;
    // This is true only when at least one byte differs. A reply whose bytes from 14 on repeat the
    // request's ClientMac, as the request's own bytes would, is rejected. In a reply those bytes
    // are Status and the bytes after it.
    return !std::equal(request.begin() + kClientMacAt, request.begin() + kClientMacAt + kMacSize,
        reply.begin() + kClientMacAt);
}

// The header is packed first, so the comparison runs on wire bytes.
bool ReplyMatchesRequest(const TRequestHeader& request, std::span<const uint8_t> reply)
{
    return ReplyMatchesRequest(request.packed(), reply);
}

// Each opcode and its _EX variant share one record layout.
SetPayloadFields NamedFieldsOfSetPayload(uint32_t opcode, std::span<const uint8_t> payload)
{
    switch (opcode) {
    case OPCODE_GENERAL:
    case OPCODE_GENERAL_EX:
        return listedFields<TGeneralConfig>(payload);
    case OPCODE_TCPIP:
    case OPCODE_TCPIP_EX:
        return listedFields<TTcpIpConfig>(payload);
    case OPCODE_PROTOCOL:
    case OPCODE_PROTOCOL_EX:
        return listedFields<TProtocolConfig>(payload);
    case OPCODE_SNMP:
        return listedFields<TSnmpConfig>(payload);
    case OPCODE_EMAIL:
    case OPCODE_EMAIL_EX:
        return listedFields<TEmailConfig>(payload);
    case OPCODE_WIRELESS:
        return listedFields<TWirelessConfig>(payload);
    // A user-account set carries the one-account request, not the 25-entry table.
    case OPCODE_USER_ACCOUNT:
        return listedFields<TUserAccountRequest>(payload);
    case OPCODE_TIME:
        return listedFields<TTimeConfig>(payload);
    case OPCODE_UPGRADE_FIRMWARE:
        return listedFields<TFirmwareBlock>(payload);
    // Any other opcode, OPCODE_LOGIN and OPCODE_TCPIP_STATUS among them, gives known false with no
    // fields.
    default:
        return {};
    }
}

// Records.

bool TGeneralConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TGeneralConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TGeneralConfig::kSize> TGeneralConfig::packed() const
{
    return packedRecord(*this);
}

void TGeneralConfig::normalise()
{
    if (GeneralFlag != 1)
        GeneralFlag = 0;
    // For example, a CodePage of 12 or -1 becomes 0, while 9 is kept.
    CodePage = inRangeOrZero(CodePage, 0, 9);
}

bool TTcpIpConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TTcpIpConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TTcpIpConfig::kSize> TTcpIpConfig::packed() const
{
    return packedRecord(*this);
}

// Only the four switch bytes change; the addresses, LeaseTime and Format are kept as read.
void TTcpIpConfig::normalise()
{
    DhcpOn = switchByte(DhcpOn);
    ManualDnsOn = switchByte(ManualDnsOn);
    DhcpFailed = switchByte(DhcpFailed);
    Flag27 = switchByte(Flag27);
}

bool TProtocolConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TProtocolConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TProtocolConfig::kSize> TProtocolConfig::packed() const
{
    return packedRecord(*this);
}

void TProtocolConfig::normalise()
{
    // A zero port is replaced with FTP's or SANE's well-known port; a non-zero port is kept even
    // when it is out of range.
    if (FtpPort == 0)
        FtpPort = 21;
    if (SanePort == 0)
        SanePort = 6566;
    // Bytes 0 to 11 and 32 to 55: the named switches, and StorageMode at 52 to 55.
    // The unnamed bytes in these ranges are not kept, so they are zero already.
    for (uint8_t* flag : { &IppOn, &InternetOn, &FtpOn, &SaneOn, &FtpPassiveOn, &LprOn, &RawOn, &SmbOn,
             &FtpSessionLimitOn, &FtpAuthOn, &InternetAccessOn, &FileAuthOn, &FtpAnonymousOn, &UpnpOn })
        *flag = switchByte(*flag);
    // StorageMode is cleaned byte by byte, so STORAGE_TETHRA_MODE (1) stays and a 2 becomes
    // STORAGE_SERVER_MODE (0).
    StorageMode = switchBytes(StorageMode);
}

bool TSnmpConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TSnmpConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TSnmpConfig::kSize> TSnmpConfig::packed() const
{
    return packedRecord(*this);
}

void TSnmpConfig::normalise()
{
    if (V3On != 1)
        V3On = 0;
    // For traps, off is 2, so a 0 read from a server becomes 2.
    if (EnableTrap != 1)
        EnableTrap = 2;
}

bool TEmailConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TEmailConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TEmailConfig::kSize> TEmailConfig::packed() const
{
    return packedRecord(*this);
}

void TEmailConfig::normalise()
{
    if (Enabled != 1)
        Enabled = 0;
    if (Authentication != 1)
        Authentication = 0;
}

bool TWirelessConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TWirelessConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TWirelessConfig::kSize> TWirelessConfig::packed() const
{
    return packedRecord(*this);
}

// Each field is cleaned on its own: a Security of 4 is kept and 7 becomes 0. WepKeys, Ssid and the
// other texts are not touched.
void TWirelessConfig::normalise()
{
    Region = inRangeOrZero(Region, 0, 3);
    NetworkMode = inRangeOrZero(NetworkMode, 0, 1);
    Security = inRangeOrZero(Security, 0, 4);
    WepAuth = inRangeOrZero(WepAuth, 0, 1);
    WepKeySize = inRangeOrZero(WepKeySize, 0, 3);
    WepDefaultKey = inRangeOrZero(WepDefaultKey, 0, 3);
    KeyFormat = inRangeOrZero(KeyFormat, 0, 1);
    Encryption = inRangeOrZero(Encryption, 0, 2);
    // For these status percentages, 101 becomes 0, not 100.
    LinkQuality = inRangeOrZero(LinkQuality, 0, 100);
    SignalStrength = inRangeOrZero(SignalStrength, 0, 100);
}

bool TUserAccountEntry::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TUserAccountEntry::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TUserAccountEntry::kSize> TUserAccountEntry::packed() const
{
    return packedRecord(*this);
}

bool TUserAccountTable::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TUserAccountTable::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TUserAccountTable::kSize> TUserAccountTable::packed() const
{
    return packedRecord(*this);
}

bool TUserAccountRequest::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TUserAccountRequest::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TUserAccountRequest::kSize> TUserAccountRequest::packed() const
{
    return packedRecord(*this);
}

bool TTimeConfig::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TTimeConfig::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TTimeConfig::kSize> TTimeConfig::packed() const
{
    return packedRecord(*this);
}

void TTimeConfig::normalise()
{
    // Only an empty text is replaced; any text the server sent is kept as written.
    if (CurrentTime.empty())
        CurrentTime = kTimeUnavailableText;
}

bool TPrinterShareInfo::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TPrinterShareInfo::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TPrinterShareInfo::kSize> TPrinterShareInfo::packed() const
{
    return packedRecord(*this);
}

bool TFirmwareBlock::pack(std::span<uint8_t> out) const
{
    return packRecord(*this, out);
}
bool TFirmwareBlock::unpack(std::span<const uint8_t> in)
{
    return unpackRecord(*this, in);
}
std::array<uint8_t, TFirmwareBlock::kSize> TFirmwareBlock::packed() const
{
    return packedRecord(*this);
}

std::span<const uint8_t> TFirmwareBlock::chunk() const
{
    // Lengths of 0 and anything above 512 give an empty span, so the result never reaches past
    // Data. A Length of 300 gives Data's first 300 bytes.
    if (Length < 1 || Length > kDataSize)
        return {};
    return std::span<const uint8_t>(Data).first(Length);
}

} // namespace veltrane::link
