// Configuration protocol records: byte-exact layouts, round trips, short buffers,
// the clean-up applied after a successful read, login parameters and reply matching.
#include "link/Configrecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using namespace veltrane::link;

namespace {

// Packs a 32-bit value least significant byte first, as every 4-byte number sits in these records;
// for example 86400 (0x00015180) becomes 80 51 01 00, and -5 passed as 0xFFFFFFFB becomes FB FF FF
// FF.
std::vector<uint8_t> le32(uint32_t v)
{
    return { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
        static_cast<uint8_t>(v >> 24) };
}

// Builds the bytes a fixed-width text field is expected to hold: the text, then zeros up to the
// width. A text exactly as long as the width gets no terminator, and a longer one is cut; for
// example text("Office", 52) is six letters followed by 46 zeros.
std::vector<uint8_t> text(std::string_view s, std::size_t width)
{
    std::vector<uint8_t> out(width, 0);
    // The std::min keeps the copy inside the width-sized buffer when the text is longer than the
    // field.
    std::copy(s.begin(), s.begin() + std::min(s.size(), width), out.begin());
    return out;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b)
{
    return std::vector<uint8_t>(b);
}

// One row of a layout table: a record with a single field set, packed.
struct LayoutCase {
    // Label shown by SCOPED_TRACE, so a failing row names the field it set.
    std::string field;
    // The whole record as pack produced it, which is kSize bytes.
    std::vector<uint8_t> packed;
    // Where the field's bytes begin inside packed.
    std::size_t offset;
    // The bytes the field must occupy from offset on; every byte of packed outside this span must
    // be zero.
    std::vector<uint8_t> expected;
    // Checks that unpacking packed gives back a record equal to the one that was packed.
    std::function<bool(const std::vector<uint8_t>&)> unpacksToSame;
};

template <class R>
LayoutCase row(
    const char* field, std::function<void(R&)> set, std::size_t offset, std::vector<uint8_t> expected)
{
    // Value-initialised so every field the setter leaves alone is zero; the stray-byte check in
    // the layout test depends on this.
    R r {};
    set(r);
    // Copied into a vector so the row owns its bytes after the record goes out of scope.
    const auto packed = r.packed();
    return { std::string(field), std::vector<uint8_t>(packed.begin(), packed.end()), offset,
        std::move(expected), [r](const std::vector<uint8_t>& b) {
            R back {};
            // Both parts must hold: unpack must accept a full-size buffer, and the result must
            // compare equal to the record captured by value in the closure.
            return back.unpack(b) && back == r;
        } };
}

// Every record type, for checks that hold for all of them.
template <class F> void forEachRecord(F&& f)
{
    // The order here is also the order of the size table in RecordsHaveTheirWireSizes, which walks
    // the table by index and checks the name of each entry, so a record added or moved here must
    // be added or moved there too.
    f(std::type_identity<TRequestHeader> {}, "TRequestHeader");
    f(std::type_identity<TReplyHeader> {}, "TReplyHeader");
    f(std::type_identity<TGeneralConfig> {}, "TGeneralConfig");
    f(std::type_identity<TTcpIpConfig> {}, "TTcpIpConfig");
    f(std::type_identity<TProtocolConfig> {}, "TProtocolConfig");
    f(std::type_identity<TSnmpConfig> {}, "TSnmpConfig");
    f(std::type_identity<TEmailConfig> {}, "TEmailConfig");
    f(std::type_identity<TWirelessConfig> {}, "TWirelessConfig");
    f(std::type_identity<TUserAccountEntry> {}, "TUserAccountEntry");
    f(std::type_identity<TUserAccountTable> {}, "TUserAccountTable");
    f(std::type_identity<TUserAccountRequest> {}, "TUserAccountRequest");
    f(std::type_identity<TTimeConfig> {}, "TTimeConfig");
    f(std::type_identity<TPrinterShareInfo> {}, "TPrinterShareInfo");
    f(std::type_identity<TFirmwareBlock> {}, "TFirmwareBlock");
}

// EXPECT rather than ASSERT, so a refused unpack is reported but the caller still gets the record
// as unpack left it and goes on checking.
template <class R> R unpacked(const std::vector<uint8_t>& b)
{
    R r {};
    EXPECT_TRUE(r.unpack(b));
    return r;
}

} // namespace

// Each row sets one field of an otherwise zero record and checks three things: the field's bytes
// sit at its offset, no other byte is non-zero, and unpacking restores the record.
TEST(ConfigRecordTest, EveryFieldLandsAtItsOffsetAndNowhereElse)
{
    using G = TGeneralConfig;
    using T = TTcpIpConfig;
    using P = TProtocolConfig;
    using S = TSnmpConfig;
    using E = TEmailConfig;
    using W = TWirelessConfig;
    using UE = TUserAccountEntry;
    using UT = TUserAccountTable;
    using UR = TUserAccountRequest;
    using TM = TTimeConfig;
    using PS = TPrinterShareInfo;
    using FB = TFirmwareBlock;
    using RQ = TRequestHeader;
    using RP = TReplyHeader;
    // s16 is exactly 16 characters, so it fills a 16-byte field with no terminator. s28 does the
    // same for a 28-byte WEP key slot.
    const std::string s16 = "SIXTEEN-CHAR-NAM";
    const std::string s28(28, 'K');
    const std::vector<LayoutCase> cases = {
        row<RQ>(
            "RQ.ServerId",
            [](RQ& r) {
                // ServerId is six raw bytes at 0 to 5 with no terminator, which is why
                // text("1A2BC3", 6) matches it exactly.
                r.ServerId = { '1', 'A', '2', 'B', 'C', '3' };
            },
            0, text("1A2BC3", 6)),
        row<RQ>(
            "RQ.Opcode", [](RQ& r) { r.Opcode = OPCODE_GENERAL_EX; }, 6, le32(50)),
        row<RQ>(
            "RQ.Direction", [](RQ& r) { r.Direction = kDirectionSet; }, 10, le32(1)),
        row<RQ>(
            "RQ.ClientMac",
            [](RQ& r) {
                // ClientMac occupies bytes 14 to 19. Params starts at 20, so Params[31] lands on
                // byte 51, the last byte of the 52-byte request header.
                r.ClientMac = { 2, 3, 4, 5, 6, 7 };
            },
            14, bytes({ 2, 3, 4, 5, 6, 7 })),
        row<RQ>(
            "RQ.Params[31]", [](RQ& r) { r.Params[31] = 0x7F; }, 51, bytes({ 0x7F })),
        row<RP>(
            "RP.ServerId",
            [](RP& r) {
                // The reply header puts ServerId, Opcode and Direction at the same offsets as the
                // request header (0, 6 and 10). Status follows at 14 to 17, and CONFIG_NO_REPLY
                // packs as four 0xFF bytes.
                r.ServerId = { 'F', 'F', '0', '0', '1', '2' };
            },
            0, text("FF0012", 6)),
        row<RP>(
            "RP.Opcode", [](RP& r) { r.Opcode = OPCODE_LOGOUT; }, 6, le32(81)),
        row<RP>(
            "RP.Direction", [](RP& r) { r.Direction = 1; }, 10, le32(1)),
        row<RP>(
            "RP.Status", [](RP& r) { r.Status = CONFIG_NO_REPLY; }, 14, le32(0xFFFFFFFF)),
        row<G>(
            "G.Description", [](G& r) { r.Description = "Office"; }, 0, text("Office", 52)),
        row<G>(
            "G.ServerName", [&](G& r) { r.ServerName = s16; }, 52, text(s16, 16)),
        row<G>(
            "G.Workgroup", [](G& r) { r.Workgroup = "WORKGROUP"; }, 68, text("WORKGROUP", 16)),
        row<G>(
            "G.GeneralFlag", [](G& r) { r.GeneralFlag = 1; }, 84, le32(1)),
        row<G>(
            "G.CodePage", [](G& r) { r.CodePage = 7; }, 88, le32(7)),
        row<G>(
            "G.Format", [](G& r) { r.Format = 1; }, 92, le32(1)),
        row<G>(
            "G.ModelName", [](G& r) { r.ModelName = "RX-302"; }, 96, text("RX-302", 20)),
        row<G>(
            "G.FirmwareVersion", [](G& r) { r.FirmwareVersion = "2.10.5"; }, 116, text("2.10.5", 8)),
        row<G>(
            "G.SerialName", [](G& r) { r.SerialName = "SN0001"; }, 124, text("SN0001", 20)),
        row<G>(
            "G.MacAddress", [](G& r) { r.MacAddress = "00:80:92:1A:2B:C3"; }, 144,
            text("00:80:92:1A:2B:C3", 76)),
        row<T>(
            "T.Ip",
            [](T& r) {
                r.Ip = { 192, 168, 1, 20 };
            },
            0, bytes({ 192, 168, 1, 20 })),
        row<T>(
            "T.SubnetMask",
            [](T& r) {
                r.SubnetMask = { 255, 255, 255, 0 };
            },
            4, bytes({ 255, 255, 255, 0 })),
        row<T>(
            "T.Gateway",
            [](T& r) {
                r.Gateway = { 192, 168, 1, 1 };
            },
            8, bytes({ 192, 168, 1, 1 })),
        row<T>(
            "T.Dns",
            [](T& r) {
                r.Dns = { 8, 8, 4, 4 };
            },
            12, bytes({ 8, 8, 4, 4 })),
        row<T>(
            "T.ManualDns",
            [](T& r) {
                r.ManualDns = { 1, 1, 1, 1 };
            },
            16, bytes({ 1, 1, 1, 1 })),
        row<T>(
            "T.DhcpServer",
            [](T& r) {
                // Six addresses fill bytes 0 to 23; the four one-byte switches that follow start
                // at 24.
                r.DhcpServer = { 10, 0, 0, 1 };
            },
            20, bytes({ 10, 0, 0, 1 })),
        row<T>(
            "T.DhcpOn", [](T& r) { r.DhcpOn = 1; }, 24, bytes({ 1 })),
        row<T>(
            "T.ManualDnsOn", [](T& r) { r.ManualDnsOn = 1; }, 25, bytes({ 1 })),
        row<T>(
            "T.DhcpFailed", [](T& r) { r.DhcpFailed = 1; }, 26, bytes({ 1 })),
        row<T>(
            "T.byte 27", [](T& r) { r.Flag27 = 1; }, 27, bytes({ 1 })),
        row<T>(
            "T.LeaseTime", [](T& r) { r.LeaseTime = 86400; }, 28, le32(86400)),
        row<T>(
            "T.Format", [](T& r) { r.Format = 1; }, 32, le32(1)),
        row<P>(
            "P.IppOn", [](P& r) { r.IppOn = 1; }, 0, bytes({ 1 })),
        row<P>(
            "P.InternetOn", [](P& r) { r.InternetOn = 1; }, 1, bytes({ 1 })),
        row<P>(
            "P.FtpOn", [](P& r) { r.FtpOn = 1; }, 2, bytes({ 1 })),
        row<P>(
            "P.SaneOn", [](P& r) { r.SaneOn = 1; }, 3, bytes({ 1 })),
        row<P>(
            "P.FtpPassiveOn", [](P& r) { r.FtpPassiveOn = 1; }, 4, bytes({ 1 })),
        row<P>(
            "P.LprOn", [](P& r) { r.LprOn = 1; }, 5, bytes({ 1 })),
        row<P>(
            "P.RawOn", [](P& r) { r.RawOn = 1; }, 6, bytes({ 1 })),
        row<P>(
            "P.SmbOn", [](P& r) { r.SmbOn = 1; }, 7, bytes({ 1 })),
        row<P>(
            "P.FtpSessionLimitOn", [](P& r) { r.FtpSessionLimitOn = 1; }, 10, bytes({ 1 })),
        row<P>(
            "P.FtpAuthOn", [](P& r) { r.FtpAuthOn = 1; }, 11, bytes({ 1 })),
        row<P>(
            "P.RawPort1", [](P& r) { r.RawPort1 = 9100; }, 12, le32(9100)),
        row<P>(
            "P.RawPort2", [](P& r) { r.RawPort2 = 9101; }, 16, le32(9101)),
        row<P>(
            "P.FtpPort", [](P& r) { r.FtpPort = 2121; }, 20, le32(2121)),
        row<P>(
            "P.SanePort", [](P& r) { r.SanePort = 6566; }, 24, le32(6566)),
        row<P>(
            "P.FtpMaxSessions", [](P& r) { r.FtpMaxSessions = 4; }, 28, le32(4)),
        row<P>(
            "P.InternetAccessOn", [](P& r) { r.InternetAccessOn = 1; }, 32, bytes({ 1 })),
        row<P>(
            "P.FileAuthOn", [](P& r) { r.FileAuthOn = 1; }, 33, bytes({ 1 })),
        row<P>(
            "P.FtpAnonymousOn", [](P& r) { r.FtpAnonymousOn = 1; }, 40, bytes({ 1 })),
        row<P>(
            "P.UpnpOn", [](P& r) { r.UpnpOn = 1; }, 48, bytes({ 1 })),
        row<P>(
            "P.StorageMode", [](P& r) { r.StorageMode = STORAGE_TETHRA_MODE; }, 52, le32(1)),
        row<P>(
            "P.PrintDataTimeout", [](P& r) { r.PrintDataTimeout = 65535; }, 56, le32(65535)),
        row<P>(
            "P.WirelessLink", [](P& r) { r.WirelessLink = 1; }, 60, le32(1)),
        row<P>(
            "P.EthernetPriority", [](P& r) { r.EthernetPriority = 1; }, 64, le32(1)),
        row<S>(
            "S.AuthCommunity", [&](S& r) { r.AuthCommunity = s16; }, 0, text(s16, 16)),
        row<S>(
            "S.TrapCommunity", [](S& r) { r.TrapCommunity = "trap"; }, 16, text("trap", 16)),
        row<S>(
            "S.TrapIp",
            [](S& r) {
                // TrapIp comes directly after the two 16-byte community strings, at 32 to 35.
                r.TrapIp = { 10, 9, 8, 7 };
            },
            32, bytes({ 10, 9, 8, 7 })),
        row<S>(
            "S.SysContact", [](S& r) { r.SysContact = "admin"; }, 36, text("admin", 64)),
        row<S>(
            "S.SysName", [](S& r) { r.SysName = "board"; }, 100, text("board", 64)),
        row<S>(
            "S.SysLocation", [](S& r) { r.SysLocation = std::string(128, 'L'); }, 164,
            text(std::string(128, 'L'), 128)),
        row<S>(
            "S.V3Name", [](S& r) { r.V3Name = "v3"; }, 292, text("v3", 16)),
        row<S>(
            "S.V3AuthPassword", [](S& r) { r.V3AuthPassword = "authpw"; }, 308, text("authpw", 16)),
        row<S>(
            "S.V3PrivPassword", [](S& r) { r.V3PrivPassword = "privpw"; }, 324, text("privpw", 16)),
        row<S>(
            "S.V3On", [](S& r) { r.V3On = 1; }, 340, le32(1)),
        row<S>(
            "S.EnableTrap", [](S& r) { r.EnableTrap = 2; }, 344, le32(2)),
        row<E>(
            "E.Subject", [](E& r) { r.Subject = "Alert"; }, 0, text("Alert", 78)),
        row<E>(
            "E.From", [](E& r) { r.From = "a@b"; }, 78, text("a@b", 78)),
        row<E>(
            "E.To", [](E& r) { r.To = "c@d"; }, 156, text("c@d", 78)),
        row<E>(
            "E.Cc", [](E& r) { r.Cc = "e@f"; }, 234, text("e@f", 78)),
        row<E>(
            "E.SmtpServer", [](E& r) { r.SmtpServer = "smtp.example"; }, 312, text("smtp.example", 24)),
        row<E>(
            "E.Port", [](E& r) { r.Port = 25; }, 336, le32(25)),
        row<E>(
            "E.Enabled", [](E& r) { r.Enabled = 1; }, 340, le32(1)),
        row<E>(
            "E.Authentication", [](E& r) { r.Authentication = 1; }, 344, le32(1)),
        row<E>(
            "E.Account", [](E& r) { r.Account = "acct"; }, 348, text("acct", 16)),
        row<E>(
            "E.Password", [](E& r) { r.Password = "pw"; }, 364, text("pw", 16)),
        row<W>(
            "W.Region", [](W& r) { r.Region = 2; }, 0, le32(2)),
        row<W>(
            "W.StationName", [](W& r) { r.StationName = "station"; }, 4, text("station", 20)),
        row<W>(
            "W.NetworkMode", [](W& r) { r.NetworkMode = 1; }, 24, le32(1)),
        row<W>(
            "W.Ssid", [](W& r) { r.Ssid = "home-net"; }, 28, text("home-net", 36)),
        row<W>(
            "W.Bssid", [](W& r) { r.Bssid = "00:11:22:33:44:55"; }, 64, text("00:11:22:33:44:55", 36)),
        row<W>(
            "W.Channel", [](W& r) { r.Channel = 11; }, 100, le32(11)),
        row<W>(
            "W.Security", [](W& r) { r.Security = 4; }, 104, le32(4)),
        row<W>(
            "W.WepAuth", [](W& r) { r.WepAuth = 1; }, 108, le32(1)),
        row<W>(
            "W.WepKeySize", [](W& r) { r.WepKeySize = 3; }, 112, le32(3)),
        row<W>(
            "W.WepDefaultKey", [](W& r) { r.WepDefaultKey = 2; }, 116, le32(2)),
        row<W>(
            "W.WepKeys[0]", [](W& r) { r.WepKeys[0] = "key0"; }, 120, text("key0", 28)),
        row<W>(
            "W.WepKeys[1]", [](W& r) { r.WepKeys[1] = "key1"; }, 148, text("key1", 28)),
        row<W>(
            "W.WepKeys[3] full", [&](W& r) { r.WepKeys[3] = s28; }, 204, text(s28, 28)),
        row<W>(
            "W.KeyFormat", [](W& r) { r.KeyFormat = 1; }, 232, le32(1)),
        row<W>(
            "W.Psk", [](W& r) { r.Psk = "passphrase"; }, 236, text("passphrase", 68)),
        row<W>(
            "W.Encryption", [](W& r) { r.Encryption = 2; }, 304, le32(2)),
        row<W>(
            "W.LinkQuality", [](W& r) { r.LinkQuality = 77; }, 308, le32(77)),
        row<W>(
            "W.SignalStrength", [](W& r) { r.SignalStrength = 66; }, 312, le32(66)),
        row<W>(
            "W.CurrentChannel", [](W& r) { r.CurrentChannel = 6; }, 316, le32(6)),
        row<UE>(
            "UE.UserName", [&](UE& r) { r.UserName = s16; }, 0, text(s16, 16)),
        row<UE>(
            "UE.Password", [](UE& r) { r.Password = "secret"; }, 16, text("secret", 16)),
        row<UE>(
            "UE.Permission", [](UE& r) { r.Permission = 2; }, 32, le32(2)),
        row<UT>(
            "UT.Entries[0].UserName", [](UT& r) { r.Entries[0].UserName = "first"; }, 0, text("first", 16)),
        row<UT>(
            "UT.Entries[1].Password", [](UT& r) { r.Entries[1].Password = "pw1"; }, 52, text("pw1", 16)),
        row<UT>(
            "UT.Entries[24].Permission", [](UT& r) { r.Entries[24].Permission = 1; }, 896, le32(1)),
        row<UR>(
            "UR.Command", [](UR& r) { r.Command = "Delete"; }, 0, text("Delete", 36)),
        row<UR>(
            "UR.UserName", [](UR& r) { r.UserName = "guest"; }, 36, text("guest", 16)),
        row<UR>(
            "UR.Password", [](UR& r) { r.Password = "guestpw"; }, 52, text("guestpw", 16)),
        row<UR>(
            "UR.Permission", [](UR& r) { r.Permission = 2; }, 68, le32(2)),
        row<TM>(
            "TM.NtpServerIndex", [](TM& r) { r.NtpServerIndex = 100; }, 0, le32(100)),
        row<TM>(
            "TM.TimeZoneCode", [](TM& r) { r.TimeZoneCode = -5; }, 4, le32(0xFFFFFFFB)),
        row<TM>(
            "TM.Daylight", [](TM& r) { r.Daylight = 1; }, 8, le32(1)),
        row<TM>(
            "TM.CurrentTime", [](TM& r) { r.CurrentTime = "2024/03/05 14:07:09"; }, 12,
            text("2024/03/05 14:07:09", 64)),
        row<TM>(
            "TM.CustomNtpServer", [](TM& r) { r.CustomNtpServer = "ntp.example"; }, 76,
            text("ntp.example", 40)),
        row<PS>(
            "PS.Usb1ShareName", [](PS& r) { r.Usb1ShareName = "Quillprint"; }, 0, text("Quillprint", 96)),
        row<PS>(
            "PS.Usb2ShareName", [](PS& r) { r.Usb2ShareName = "Inkjet"; }, 96, text("Inkjet", 96)),
        row<FB>(
            "FB.Marker", [](FB& r) { r.Marker = 1300; }, 0, le32(1300)),
        row<FB>(
            "FB.Offset", [](FB& r) { r.Offset = 1024; }, 4, le32(1024)),
        row<FB>(
            "FB.Length", [](FB& r) { r.Length = 276; }, 8, le32(276)),
        row<FB>(
            "FB.Data first and last", [](FB& r) { r.Data[0] = 0xAB, r.Data[511] = 0xCD; }, 12,
            [] {
                // Data is 512 bytes starting at 12, so it ends at byte 523, the last byte of the
                // 524-byte block. Setting only the first and last byte checks both ends of the
                // span.
                std::vector<uint8_t> d(512, 0);
                d.front() = 0xAB;
                d.back() = 0xCD;
                return d;
            }()),
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.field);
        // ASSERT, so a field that would run past the packed buffer stops the test before the
        // out-of-range slice below is built.
        ASSERT_LE(c.offset + c.expected.size(), c.packed.size());
        EXPECT_EQ(std::vector<uint8_t>(
                      c.packed.begin() + c.offset, c.packed.begin() + c.offset + c.expected.size()),
            c.expected);
        // Every byte outside the field must still be zero. This catches a field written at the
        // wrong offset or too wide.
        for (std::size_t i = 0; i < c.packed.size(); ++i) {
            if (i < c.offset || i >= c.offset + c.expected.size()) {
                // ASSERT ends the test at the first stray byte instead of reporting the rest of
                // the record.
                ASSERT_EQ(c.packed[i], 0) << "stray byte at " << i;
            }
        }
        // Round trip: the bytes just checked must unpack to a record equal to the one packed.
        EXPECT_TRUE(c.unpacksToSame(c.packed)) << "unpack does not give the packed record back";
    }
}

TEST(ConfigRecordTest, RecordsHaveTheirWireSizes)
{
    // The sizes peers expect; a record packed into a buffer one byte short is refused.
    const std::pair<const char*, std::size_t> sizes[] = { { "TRequestHeader", 52 }, { "TReplyHeader", 22 },
        { "TGeneralConfig", 220 }, { "TTcpIpConfig", 96 }, { "TProtocolConfig", 200 }, { "TSnmpConfig", 348 },
        { "TEmailConfig", 540 }, { "TWirelessConfig", 468 }, { "TUserAccountEntry", 36 },
        { "TUserAccountTable", 900 }, { "TUserAccountRequest", 900 }, { "TTimeConfig", 116 },
        { "TPrinterShareInfo", 848 }, { "TFirmwareBlock", 524 } };
    // i walks the size table in step with forEachRecord; the ASSERT_STREQ fails when the two
    // orders differ.
    std::size_t i = 0;
    forEachRecord([&](auto type, const char* name) {
        using R = typename decltype(type)::type;
        R record {};
        SCOPED_TRACE(name);
        ASSERT_STREQ(sizes[i].first, name);
        EXPECT_EQ(R::kSize, sizes[i].second);
        // The buffer is filled with 0xEE, so any byte a refused pack writes shows up as a changed
        // byte.
        std::vector<uint8_t> tooSmall(R::kSize - 1, 0xEE);
        EXPECT_FALSE(record.pack(tooSmall));
        EXPECT_EQ(tooSmall, std::vector<uint8_t>(R::kSize - 1, 0xEE)) << "a refused pack writes nothing";
        ++i;
    });
}

// For every record, unpack must refuse anything shorter than kSize and leave the target untouched.
// From a longer buffer it reads only the first kSize bytes.
TEST(ConfigRecordTest, ShortReplyIsNotUnpackedAndLongReplyIsCutAtTheRecord)
{
    forEachRecord([](auto type, const char* name) {
        using R = typename decltype(type)::type;
        R record {};
        SCOPED_TRACE(name);
        // A recognisable record to see whether a refused unpack touched it.
        std::vector<uint8_t> marked(R::kSize, 0x31);
        ASSERT_TRUE(record.unpack(marked));
        const R before = record;
        // The sizes cover empty input, a single byte, and the case one byte short of a full
        // record.
        for (std::size_t size : { std::size_t { 0 }, std::size_t { 1 }, R::kSize - 1 }) {
            std::vector<uint8_t> shortReply(size, 0x42);
            EXPECT_FALSE(record.unpack(shortReply)) << size << " bytes";
            // A refused unpack must leave the record exactly as it was.
            EXPECT_TRUE(record == before) << "a refused unpack changed the record";
        }
        // The 100 bytes after the record are 0x99. The result must equal the record read from
        // exactly kSize bytes of 0x31, so nothing past kSize is read.
        std::vector<uint8_t> longer(R::kSize + 100, 0x31);
        std::fill(longer.begin() + R::kSize, longer.end(), 0x99);
        R fromLonger {};
        EXPECT_TRUE(fromLonger.unpack(longer));
        EXPECT_TRUE(fromLonger == before) << "bytes beyond the record leaked into it";
    });
}

TEST(ConfigRecordTest, UnnamedBytesAreSentAsZero)
{
    // Every byte of the received record set; after unpack and pack only the named bytes
    // come back, and the bytes no field names go out as zero.
    struct Case {
        const char* record;
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> repack;
        std::size_t size;
        // Each pair is an inclusive range of byte offsets that no field covers.
        std::vector<std::pair<std::size_t, std::size_t>> unnamed; // [first, last]
    };
    // The template lambda takes a record value only to fix R. It returns a function that unpacks
    // the input into a fresh R and packs it again.
    auto repack = []<class R>(R) {
        return [](const std::vector<uint8_t>& in) {
            // Pre-filling with 0xEE means a byte that pack skips would come back as 0xEE rather
            // than zero, so the unnamed ranges prove pack writes zeros.
            std::vector<uint8_t> out(R::kSize, 0xEE); // a reused send buffer
            EXPECT_TRUE(unpacked<R>(in).pack(out));
            return out;
        };
    };
    // The ranges follow the layouts above. TReplyHeader's Status ends at 17, so 18 to 21 are
    // unnamed. TProtocolConfig has gaps at 8–9, 34–39, 41–47 and 49–51, and everything after
    // EthernetPriority (64–67). An empty list means the fields cover every byte; for example,
    // TGeneralConfig's MacAddress ends at 219.
    const Case cases[] = {
        { "TReplyHeader", repack(TReplyHeader {}), 22, { { 18, 21 } } },
        { "TTcpIpConfig", repack(TTcpIpConfig {}), 96, { { 36, 95 } } },
        { "TProtocolConfig", repack(TProtocolConfig {}), 200,
            { { 8, 9 }, { 34, 39 }, { 41, 47 }, { 49, 51 }, { 68, 199 } } },
        { "TEmailConfig", repack(TEmailConfig {}), 540, { { 380, 539 } } },
        { "TWirelessConfig", repack(TWirelessConfig {}), 468, { { 320, 467 } } },
        { "TUserAccountRequest", repack(TUserAccountRequest {}), 900, { { 72, 899 } } },
        { "TPrinterShareInfo", repack(TPrinterShareInfo {}), 848, { { 192, 847 } } },
        { "TGeneralConfig", repack(TGeneralConfig {}), 220, {} },
        { "TSnmpConfig", repack(TSnmpConfig {}), 348, {} },
        { "TUserAccountTable", repack(TUserAccountTable {}), 900, {} },
        { "TTimeConfig", repack(TTimeConfig {}), 116, {} },
        { "TFirmwareBlock", repack(TFirmwareBlock {}), 524, {} },
        { "TRequestHeader", repack(TRequestHeader {}), 52, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // Every byte is 0x5A, which is not a valid switch value. The expected output keeps 0x5A in
        // every named byte, so unpack and pack alone do no cleaning; normalise does that
        // separately.
        const std::vector<uint8_t> in(c.size, 0x5A);
        std::vector<uint8_t> expected = in;
        for (auto [first, last] : c.unnamed)
            std::fill(expected.begin() + first, expected.begin() + last + 1, 0);
        EXPECT_EQ(c.repack(in), expected);
    }
}

TEST(ConfigRecordTest, SixteenByteTextsWithoutTerminatorStopAtTheirField)
{
    // UserName gets 16 'U' bytes with no zero, and Password follows at once. Reading the name must
    // stop at its 16-byte width rather than running on into the password.
    std::vector<uint8_t> entryBytes(TUserAccountEntry::kSize, 0);
    std::fill_n(entryBytes.begin(), 16, 'U');
    std::fill_n(entryBytes.begin() + 16, 16, 'P');
    entryBytes[32] = 2;
    const auto entry = unpacked<TUserAccountEntry>(entryBytes);
    EXPECT_EQ(entry.UserName, std::string(16, 'U'));
    EXPECT_EQ(entry.Password, std::string(16, 'P'));
    EXPECT_EQ(entry.Permission, 2);

    // With no zero byte anywhere, every text field reads to its full width.
    std::vector<uint8_t> general(TGeneralConfig::kSize, 'x'); // no zero byte anywhere
    const auto g = unpacked<TGeneralConfig>(general);
    EXPECT_EQ(g.ServerName, std::string(16, 'x'));
    // MacAddress spans 144 to 219, so its read is bounded by the end of the 220-byte record.
    EXPECT_EQ(g.MacAddress, std::string(76, 'x')) << "the last field ends at the record's end";

    // A text longer than its field is cut when packed; it never spills into the next one.
    TUserAccountEntry longName;
    // A 20-character name in a 16-byte field. Only the first 16 characters are packed, and
    // Password still begins at 16.
    longName.UserName = std::string(20, 'N');
    longName.Password = "pw";
    const auto packed = longName.packed();
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 16), std::string(16, 'N'));
    EXPECT_EQ(std::string(packed.begin() + 16, packed.begin() + 18), "pw");
}

TEST(ConfigRecordTest, LoginParamsCarryUserAndPasswordWithoutTerminatorWhenFull)
{
    // The arguments are server ID, opcode and direction.
    TRequestHeader header = MakeRequestHeader({ '1', 'A', '2', 'B', 'C', '3' }, OPCODE_LOGIN, 0);
    // The user name goes into Params bytes 20 to 35 and the password into 36 to 51. Both are
    // exactly 16 characters, so neither has a terminator, and the readers must still return all
    // 16.
    SetLoginParams(header, "administrator-16", "password-sixteen");
    const auto b = header.packed();
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 36), "administrator-16") << "no terminator";
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 52), "password-sixteen");
    EXPECT_EQ(LoginUserName(header), "administrator-16");
    EXPECT_EQ(LoginPassword(header), "password-sixteen");

    // A second call overwrites the first. The shorter name must be padded with zeros over what the
    // previous name left, and the longer password is cut to its first 16 bytes.
    SetLoginParams(header, "admin", "a-password-longer-than-16");
    const auto c = header.packed();
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 20, c.begin() + 36), text("admin", 16)) << "padded with zeros";
    EXPECT_EQ(LoginPassword(header), "a-password-longe") << "cut at 16 bytes";
    // SetLoginParams must leave the ServerId bytes as MakeRequestHeader set them.
    EXPECT_EQ(std::string(c.begin(), c.begin() + 6), "1A2BC3");
}

TEST(ConfigRecordTest, ReplyMatchesOnlyItsOwnRequestFromAnotherHost)
{
    // The request carries a ClientMac so that a reply whose bytes 14 to 19 repeat it can be told
    // apart from a real reply.
    TRequestHeader request = MakeRequestHeader({ '1', 'A', '2', 'B', 'C', '3' }, OPCODE_TCPIP, kDirectionGet);
    request.ClientMac = { 0x02, 0, 0, 0, 0, 0x01 };
    // The packed bytes let every case be checked against both the record and the byte form of the
    // request.
    const auto req = request.packed();

    // A reply mirrors the request's ServerId, Opcode and Direction. Its Status is not part of the
    // match, as the non-zero status case below shows.
    TReplyHeader good;
    good.ServerId = request.ServerId;
    good.Opcode = OPCODE_TCPIP;
    good.Direction = kDirectionGet;
    good.Status = CONFIG_OK;
    const auto goodBytes = good.packed();

    struct Case {
        const char* fault;
        std::vector<uint8_t> reply;
        bool matches;
    };
    // Copies the good reply with one byte changed. Byte 5 is the last ServerId character, byte 6
    // the low Opcode byte, byte 10 the low Direction byte, and byte 14 the low Status byte.
    auto withByte = [&](std::size_t at, uint8_t value) {
        std::vector<uint8_t> r(goodBytes.begin(), goodBytes.end());
        r[at] = value;
        return r;
    };
    std::vector<uint8_t> withPayload(goodBytes.begin(), goodBytes.end());
    // A TTcpIpConfig-sized payload after the 22-byte header must not stop the match; only the
    // header bytes are compared.
    withPayload.resize(22 + TTcpIpConfig::kSize, 0x01);
    // Status bytes that happen to equal the ClientMac: the reply is dropped as an echo.
    TReplyHeader echoLike = good;
    // Status 2 packs as 02 00 00 00. Copying the ClientMac 02 00 00 00 00 01 over bytes 14 to 19
    // leaves Status at 2 and sets the unnamed bytes 18 and 19 to 00 01. ServerId, Opcode and
    // Direction still match, so only the ClientMac comparison rejects this reply.
    echoLike.Status = 0x00000002;
    auto echoBytes = echoLike.packed();
    std::copy(request.ClientMac.begin(), request.ClientMac.end(), echoBytes.begin() + 14);

    // The echoed request matches on bytes 0 to 13, because both headers share those offsets. Its
    // bytes 14 to 19 are the ClientMac, so it is rejected like the echo-like reply. Replies under
    // 22 bytes, and the empty one, are rejected.
    const Case cases[] = {
        { "matching reply header", std::vector<uint8_t>(goodBytes.begin(), goodBytes.end()), true },
        { "matching reply with payload", withPayload, true },
        { "matching reply with a non-zero status", withByte(14, 5), true },
        { "another server's ID", withByte(5, '4'), false },
        { "another opcode", withByte(6, OPCODE_TCPIP_STATUS), false },
        { "another direction", withByte(10, 1), false },
        { "the program's own request echoed", std::vector<uint8_t>(req.begin(), req.end()), false },
        { "bytes 14 to 19 equal to the ClientMac", std::vector<uint8_t>(echoBytes.begin(), echoBytes.end()),
            false },
        { "shorter than a reply header", std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 21),
            false },
        { "empty", {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(ReplyMatchesRequest(request, c.reply), c.matches);
        // The byte-span form of the request must give the same answer as the record form for every
        // case.
        EXPECT_EQ(ReplyMatchesRequest(req, c.reply), c.matches);
    }
    // The ClientMac needs bytes 14 to 19, so a 19-byte request lacks its last byte and no reply
    // matches it.
    EXPECT_FALSE(ReplyMatchesRequest(std::span<const uint8_t>(req).first(19), goodBytes))
        << "a request cut before its ClientMac cannot be matched";
}

TEST(ConfigRecordTest, ProtocolReadCleansPortsSwitchesAndStorageMode)
{
    std::vector<uint8_t> in(TProtocolConfig::kSize, 0);
    // These are the byte offsets of all fourteen one-byte protocol switches, each given 2.
    for (std::size_t at : { 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 32, 33, 40, 48 })
        in[at] = 2;
    in[5] = 1; // LprOn stays on
    // The rest of the buffer is zero, so both ports read as 0; unpack itself changes nothing.
    auto p = unpacked<TProtocolConfig>(in); // FtpPort and SanePort are 0
    p.normalise();
    // After normalise, a zero FTP port becomes 21 and a zero SANE port becomes 6566.
    EXPECT_EQ(p.FtpPort, 21);
    EXPECT_EQ(p.SanePort, 6566);
    // Each switch read as 2 is 0 after normalise, while LprOn, read as 1, is kept.
    for (uint8_t v : { p.IppOn, p.InternetOn, p.FtpOn, p.SaneOn, p.FtpPassiveOn, p.RawOn, p.SmbOn,
             p.FtpSessionLimitOn, p.FtpAuthOn, p.InternetAccessOn, p.FileAuthOn, p.FtpAnonymousOn, p.UpnpOn })
        EXPECT_EQ(v, 0) << "a switch byte of 2 reads as off";
    EXPECT_EQ(p.LprOn, 1);

    // Non-zero FTP and SANE ports are kept, and a zero RawPort1 gets no default.
    TProtocolConfig ports;
    ports.FtpPort = 2121;
    ports.SanePort = 7000;
    ports.RawPort1 = 0;
    ports.normalise();
    EXPECT_EQ(ports.FtpPort, 2121);
    EXPECT_EQ(ports.SanePort, 7000);
    EXPECT_EQ(ports.RawPort1, 0) << "only the FTP and SANE ports have a default";

    // StorageMode lies in bytes 52 to 55, which are cleaned byte by byte.
    const std::pair<int32_t, int32_t> storage[] = { { 0, 0 }, { 1, 1 }, { 2, 0 }, { -1, 0 },
        { 0x0101, 0x0101 }, { 0x0201, 1 }, { 0x01000000, 0x01000000 } };
    // In these cases each byte of StorageMode that is 2 or 0xFF becomes 0, and bytes of 0 or 1 are
    // kept. For example, 0x0201 has bytes 01 02 00 00; the 02 clears, leaving 1. And -1 (FF FF FF
    // FF) becomes 0.
    for (auto [read, cleaned] : storage) {
        SCOPED_TRACE(read);
        TProtocolConfig s;
        s.StorageMode = read;
        s.normalise();
        EXPECT_EQ(s.StorageMode, cleaned);
    }
}

TEST(ConfigRecordTest, GeneralTcpIpSnmpAndEmailReadsAreCleaned)
{
    struct Case {
        const char* fault;
        int32_t value;
        int32_t cleaned;
    };
    // GeneralFlag keeps 1 and 0, while 2 and -1 become 0.
    const Case generalFlag[]
        = { { "1 stays", 1, 1 }, { "0 stays", 0, 0 }, { "2 off", 2, 0 }, { "-1 off", -1, 0 } };
    for (const Case& c : generalFlag) {
        SCOPED_TRACE(std::string("GeneralFlag ") + c.fault);
        TGeneralConfig g;
        g.GeneralFlag = c.value;
        g.normalise();
        EXPECT_EQ(g.GeneralFlag, c.cleaned);
    }
    // CodePage keeps values at both ends of 0 to 9, while 10 and -1 become 0.
    const Case codePage[] = { { "0 stays", 0, 0 }, { "9 stays", 9, 9 }, { "10 out of range", 10, 0 },
        { "-1 out of range", -1, 0 } };
    for (const Case& c : codePage) {
        SCOPED_TRACE(std::string("CodePage ") + c.fault);
        TGeneralConfig g;
        g.CodePage = c.value;
        g.normalise();
        EXPECT_EQ(g.CodePage, c.cleaned);
    }

    // Bytes 24 to 27 are DhcpOn, ManualDnsOn, DhcpFailed and the byte-27 flag. The 1 is kept, and
    // the 2, 0xFF and 2 become 0.
    std::vector<uint8_t> tcpBytes(TTcpIpConfig::kSize, 0);
    tcpBytes[24] = 1;
    tcpBytes[25] = 2;
    tcpBytes[26] = 0xFF;
    tcpBytes[27] = 2;
    auto tcp = unpacked<TTcpIpConfig>(tcpBytes);
    tcp.normalise();
    EXPECT_EQ(tcp.DhcpOn, 1);
    EXPECT_EQ(tcp.ManualDnsOn, 0);
    EXPECT_EQ(tcp.DhcpFailed, 0);
    EXPECT_EQ(tcp.Flag27, 0);

    // V3On keeps 0 and 1, and 2 becomes 0.
    const Case v3On[] = { { "1 stays", 1, 1 }, { "2 off", 2, 0 }, { "0 stays", 0, 0 } };
    for (const Case& c : v3On) {
        SCOPED_TRACE(std::string("V3On ") + c.fault);
        TSnmpConfig s;
        s.V3On = c.value;
        s.normalise();
        EXPECT_EQ(s.V3On, c.cleaned);
    }
    // EnableTrap treats 2 as its off value. 1 and 2 are kept, and 0 and 3 become 2, not 0.
    const Case trap[]
        = { { "1 on", 1, 1 }, { "2 off", 2, 2 }, { "0 means off", 0, 2 }, { "3 means off", 3, 2 } };
    for (const Case& c : trap) {
        SCOPED_TRACE(std::string("EnableTrap ") + c.fault);
        TSnmpConfig s;
        s.EnableTrap = c.value;
        s.normalise();
        EXPECT_EQ(s.EnableTrap, c.cleaned);
    }

    // Enabled and Authentication read as 2 and -1 become 0, while the port keeps even 99999.
    TEmailConfig e;
    e.Enabled = 2;
    e.Authentication = -1;
    e.Port = 99999;
    e.normalise();
    EXPECT_EQ(e.Enabled, 0);
    EXPECT_EQ(e.Authentication, 0);
    EXPECT_EQ(e.Port, 99999) << "the port is not cleaned";
    // A second normalise on valid values leaves them as they are.
    e.Enabled = 1;
    e.Authentication = 1;
    e.normalise();
    EXPECT_EQ(e.Enabled, 1);
    EXPECT_EQ(e.Authentication, 1);
}

TEST(ConfigRecordTest, WirelessReadOutOfRangeBecomesZero)
{
    struct Case {
        const char* field;
        // A pointer to member lets one loop set and check a different int32_t field of
        // TWirelessConfig for each row.
        int32_t TWirelessConfig::*member;
        int32_t value;
        int32_t cleaned;
    };
    using W = TWirelessConfig;
    // Each row sits at the edge of a field's range. Security keeps 3 and 4 but clears 5 and -1.
    // LinkQuality keeps 100 and clears 101, and Region keeps 3 and clears 4. Channel and
    // CurrentChannel keep any value.
    const Case cases[] = {
        { "Security 5", &W::Security, 5, 0 },
        { "Security 4 (WPA2-PSK)", &W::Security, 4, 4 },
        { "Security 3", &W::Security, 3, 3 },
        { "Security -1", &W::Security, -1, 0 },
        { "LinkQuality 101", &W::LinkQuality, 101, 0 },
        { "LinkQuality 100", &W::LinkQuality, 100, 100 },
        { "SignalStrength 101", &W::SignalStrength, 101, 0 },
        { "Region 4", &W::Region, 4, 0 },
        { "Region 3", &W::Region, 3, 3 },
        { "NetworkMode 2", &W::NetworkMode, 2, 0 },
        { "WepAuth 2", &W::WepAuth, 2, 0 },
        { "WepKeySize 4", &W::WepKeySize, 4, 0 },
        { "WepDefaultKey 4", &W::WepDefaultKey, 4, 0 },
        { "WepDefaultKey 3", &W::WepDefaultKey, 3, 3 },
        { "KeyFormat 2", &W::KeyFormat, 2, 0 },
        { "Encryption 3", &W::Encryption, 3, 0 },
        { "Channel is not ranged", &W::Channel, 99, 99 },
        { "CurrentChannel is not ranged", &W::CurrentChannel, -5, -5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        W w;
        // `.*` applies the member pointer to this record, so the write and the check below touch
        // the same field.
        w.*c.member = c.value;
        w.normalise();
        EXPECT_EQ(w.*c.member, c.cleaned);
    }
}

TEST(ConfigRecordTest, TimeReadWithoutCurrentTimeSaysServerUnreachable)
{
    // An all-zero record reads CurrentTime as empty. Only normalise replaces the empty text with
    // the message.
    TTimeConfig empty = unpacked<TTimeConfig>(std::vector<uint8_t>(TTimeConfig::kSize, 0));
    EXPECT_EQ(empty.CurrentTime, "");
    empty.normalise();
    EXPECT_EQ(empty.CurrentTime, "Can't connect to server!");

    // A CurrentTime that is set passes through normalise unchanged.
    TTimeConfig set;
    set.CurrentTime = "2024/03/05 14:07:09";
    set.normalise();
    EXPECT_EQ(set.CurrentTime, "2024/03/05 14:07:09");
}

TEST(ConfigRecordTest, FirmwareChunkNeverExceedsData)
{
    struct Case {
        const char* fault;
        uint32_t length;
        std::size_t chunk;
    };
    // The chunk holds Length bytes up to 512, the size of Data. Any larger Length gives an empty
    // chunk rather than one clamped to 512, so 513 yields 0 bytes.
    const Case cases[] = {
        { "Length 0 carries nothing", 0, 0 },
        { "Length 1", 1, 1 },
        { "Length 276 of a last chunk", 276, 276 },
        { "Length 512", 512, 512 },
        { "Length 513 is refused", 513, 0 },
        { "Length 0xFFFFFFFF is refused", 0xFFFFFFFFu, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TFirmwareBlock block;
        block.Length = c.length;
        const auto chunk = block.chunk();
        EXPECT_EQ(chunk.size(), c.chunk);
        if (!chunk.empty()) {
            // The chunk must view Data itself, starting at its first byte, not another buffer.
            EXPECT_EQ(chunk.data(), block.Data.data());
        }
    }
}

// The field lists name the fields of every set payload for logs: every field once in wire
// order, an address as dotted text, and a secret (password, key, community string) without
// its value.
TEST(ConfigRecordTest, SetPayloadFieldsAreNamedInWireOrderAndSecretsCarryNoValue)
{
    // Ssid, all four WEP keys and Psk get values, so a secret field that leaked its value would
    // show up.
    TWirelessConfig wireless;
    wireless.Ssid = "office";
    wireless.WepKeys = { "k1", "k2", "k3", "k4" };
    wireless.Psk = "psk-value";
    // The result carries known (the opcode is recognised), complete (the payload was long enough)
    // and the field list.
    const auto fields = NamedFieldsOfSetPayload(OPCODE_WIRELESS, wireless.packed());
    ASSERT_TRUE(fields.known && fields.complete);
    std::vector<std::string> names;
    // Collects each field's name while checking that every Secret field has empty text and a zero
    // number.
    for (const NamedField& f : fields.fields) {
        names.emplace_back(f.name);
        if (f.kind == NamedField::Kind::Secret) {
            EXPECT_TRUE(f.text.empty() && f.number == 0) << f.name << " carries its value";
        }
    }
    // Seventeen names in wire order. WepKeys appears once for all four key slots.
    EXPECT_EQ(names,
        (std::vector<std::string> { "Region", "StationName", "NetworkMode", "Ssid", "Bssid", "Channel", "Security",
            "WepAuth", "WepKeySize", "WepDefaultKey", "WepKeys", "KeyFormat", "Psk", "Encryption", "LinkQuality",
            "SignalStrength", "CurrentChannel" }));
    // Entry 3 is Ssid, a plain text field, so it carries its value.
    EXPECT_EQ(fields.fields[3].text, "office");

    TTcpIpConfig tcpIp;
    tcpIp.Ip = { 10, 0, 0, 20 };
    // Ip is the first field of the TCP/IP payload; it is reported as an Address with its four
    // bytes as dotted text.
    const auto addresses = NamedFieldsOfSetPayload(OPCODE_TCPIP_EX, tcpIp.packed());
    ASSERT_TRUE(addresses.complete);
    EXPECT_EQ(addresses.fields[0].kind, NamedField::Kind::Address);
    EXPECT_EQ(addresses.fields[0].text, "10.0.0.20");

    // One byte short of a TTimeConfig. The opcode is still known, but the result is incomplete and
    // lists no fields at all, not a partial list.
    const std::vector<uint8_t> shortPayload(TTimeConfig::kSize - 1);
    const auto cut = NamedFieldsOfSetPayload(OPCODE_TIME, shortPayload);
    EXPECT_TRUE(cut.known);
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(cut.fields.empty());
    // OPCODE_RESTART with an empty payload is reported as not known.
    EXPECT_FALSE(NamedFieldsOfSetPayload(OPCODE_RESTART, {}).known);
}
