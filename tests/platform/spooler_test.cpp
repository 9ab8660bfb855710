// The spooler layer's own texts: the monitors' UTF-16 names, the Standard TCP/IP port
// record, the names that may reach a port, and the CUPS back end's mapping of ports to
// device URIs.

#include "platform/CupsSpooler.h"
#include "platform/Spooler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    // Reads four bytes as a little-endian number, lowest byte first: the bytes 03 02 00 00 give 3
    // + 2*256 = 515. The top byte is widened to uint32_t before it is shifted by 24, because a
    // byte of 0x80 or more, promoted to int and shifted that far, would overflow int.
    uint32_t U32At(const std::array<uint8_t, kPortData1Size>& bytes, std::size_t offset)
    {
        return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16)
            | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
    }

    // units counts UTF-16 code units, so the span is units*2 bytes long. For example, 64 units at
    // offset 0 cover bytes 0 to 127 and end exactly where the field at 128 begins.
    std::string TextAt(
        const std::array<uint8_t, kPortData1Size>& bytes, std::size_t offset, std::size_t units)
    {
        return TextFromUtf16Bytes(std::span<const uint8_t>(bytes).subspan(offset, units * 2));
    }

    TEST(SpoolerTextTest, Utf16BytesRoundTripAndEndAtTheFirstZero)
    {
        // The texts cover empty, ASCII, backslashes, a Japanese text and a four-byte UTF-8
        // character, so single-unit and two-unit encodings are both round-tripped.
        for (const std::string text :
            { "", "LPT1:", "\\\\LB1\\LP", "プリンタ", "\xF0\x9F\x96\xA8 printer" }) {
            const std::vector<uint8_t> bytes = Utf16Bytes(text);
            // Two bytes per unit plus one zero unit as a terminator: "LPT1:" has 5 units, which
            // gives 12 bytes.
            ASSERT_EQ(bytes.size(), 2 * (Utf16Length(text) + 1)) << text;
            EXPECT_EQ(bytes[bytes.size() - 1], 0);
            EXPECT_EQ(bytes[bytes.size() - 2], 0);
            EXPECT_EQ(TextFromUtf16Bytes(bytes), text) << text;
        }
        EXPECT_EQ(Utf16Length("\xF0\x9F\x96\xA8"), 2u) << "a character past U+FFFF takes two units";
        // A lone 0xFF byte is not UTF-8, so it becomes U+FFFD on the way in, and that comes back
        // out as the UTF-8 bytes EF BF BD.
        EXPECT_EQ(TextFromUtf16Bytes(Utf16Bytes("a\xFF")), "a\xEF\xBF\xBD") << "no UTF-8: U+FFFD";
        // 'A' and 0 form one whole unit; the trailing 'B' is a lone byte, so it is dropped.
        const std::vector<uint8_t> odd { 'A', 0, 'B' };
        EXPECT_EQ(TextFromUtf16Bytes(odd), "A") << "half a unit at the end is not read";
    }

    TEST(SpoolerTextTest, PortRecordPutsEveryFieldAtItsPublishedOffset)
    {
        PortData1 data;
        // Every field gets a distinct value, so a field written to the wrong offset shows up as a
        // mismatch.
        data.PortName = "LB1_USB2_LPR";
        data.Version = 1;
        data.Protocol = PROTOCOL_LPR_TYPE;
        data.Reserved = 0x11223344;
        data.HostAddress = "LB1";
        data.SnmpCommunity = "community";
        data.DoubleSpool = 5;
        data.Queue = "USB2_LQ";
        data.IpAddress = "192.168.0.9";
        data.PortNumber = 515;
        data.SnmpEnabled = 6;
        data.SnmpDevIndex = 7;
        const auto bytes = EncodePortData1(data);
        ASSERT_TRUE(bytes);
        // The monitor's published layout, written out apart from the encoder's own table.
        EXPECT_EQ(TextAt(*bytes, 0, 64), "LB1_USB2_LPR");
        EXPECT_EQ(U32At(*bytes, 128), 1u);
        EXPECT_EQ(U32At(*bytes, 132), 2u);
        // data never set this field, so the encoder fills it in by itself.
        EXPECT_EQ(U32At(*bytes, 136), 964u);
        EXPECT_EQ(U32At(*bytes, 140), 0x11223344u);
        // Each text field ends where the next begins: 144 + 49*2 = 242, 242 + 33*2 = 308 and 312 +
        // 33*2 = 378.
        EXPECT_EQ(TextAt(*bytes, 144, 49), "LB1");
        EXPECT_EQ(TextAt(*bytes, 242, 33), "community");
        EXPECT_EQ(U32At(*bytes, 308), 5u);
        EXPECT_EQ(TextAt(*bytes, 312, 33), "USB2_LQ");
        EXPECT_EQ(TextAt(*bytes, 378, 16), "192.168.0.9");
        // The span from the end of the address field (378 + 16*2 = 410) up to byte 950 must be all
        // zero.
        for (std::size_t i = 410; i < 950; ++i)
            ASSERT_EQ((*bytes)[i], 0) << "reserved byte " << i;
        EXPECT_EQ(U32At(*bytes, 952), 515u);
        EXPECT_EQ(U32At(*bytes, 956), 6u);
        EXPECT_EQ(U32At(*bytes, 960), 7u);
        // Decoding the encoded bytes must give back a record equal to the original in every field.
        EXPECT_EQ(DecodePortData1(*bytes), data);
    }

    TEST(SpoolerTextTest, PortRecordRefusesATextThatDoesNotFitItsFieldAndReadsNoFurtherThanAField)
    {
        struct Case {
            const char* fault;
            // The pointer to a member lets one loop set each text field of a fresh record in turn.
            std::string PortData1::*field;
            std::size_t units;
        };
        const Case cases[] = {
            { "port name of 64 units", &PortData1::PortName, kPortNameUnits },
            { "host of 49 units", &PortData1::HostAddress, kHostAddressUnits },
            { "community of 33 units", &PortData1::SnmpCommunity, kSnmpCommunityUnits },
            { "queue of 33 units", &PortData1::Queue, kQueueUnits },
            { "address of 16 units", &PortData1::IpAddress, kIpAddressUnits },
        };
        for (const Case& c : cases) {
            PortData1 data;
            // units - 1 ASCII characters still leave room for the terminating zero unit; units
            // characters leave none. For the port name, that means 63 characters are accepted and
            // 64 are refused.
            data.*c.field = std::string(c.units - 1, 'h');
            EXPECT_TRUE(EncodePortData1(data)) << c.fault << " less one";
            data.*c.field = std::string(c.units, 'h');
            EXPECT_FALSE(EncodePortData1(data)) << c.fault;
        }
        // A record whose texts have no terminating zero: each is read to its field's end.
        std::array<uint8_t, kPortData1Size> bytes {};
        // Every even byte from 0 to 408 is 'x' and every odd byte is zero, so each unit through
        // the address field is 'x' with no terminator. The numeric fields in between are
        // overwritten too.
        for (std::size_t i = 0; i < 410; i += 2)
            bytes[i] = 'x';
        const auto data = DecodePortData1(bytes);
        ASSERT_TRUE(data);
        // Exactly 64 characters shows the decoder stopped at the field's end instead of running on
        // into the numbers at 128.
        EXPECT_EQ(data->PortName, std::string(64, 'x'));
        EXPECT_EQ(data->IpAddress, std::string(16, 'x'));
        // The test reads U32At at offset 960 and expects this short span to be refused, so 963
        // bytes falls below the record length the decoder accepts.
        EXPECT_FALSE(DecodePortData1(std::span<const uint8_t>(bytes).first(963))) << "a record cut short";
    }

    TEST(SpoolerTextTest, OnlyHostNamesAndShareNamesThatStayInTheirPlaceReachAPort)
    {
        for (const std::string& host : std::vector<std::string> {
                 "LB1", "lan-board.example", "192.168.0.9", "a1", std::string(63, 'a') })
            EXPECT_TRUE(IsPortHostName(host)) << host;
        for (const std::string& host : std::vector<std::string> { "", "LB1/x", "LB1\\LP", "..", "a..b", "-lb",
                 "lb-", "LB_1", "lb 1", "192.168.0.300", "1.2.3", "x@y", std::string(64, 'a') })
            EXPECT_FALSE(IsPortHostName(host)) << host;
        for (const std::string& share :
            std::vector<std::string> { "LP", "Printer1", "printer share", "プリンタ", "a.b" })
            EXPECT_TRUE(IsPrinterShareName(share)) << share;
        // Refused share names include path separators, wildcards, a percent escape, leading or
        // trailing spaces, a newline, the invalid byte 0xFF and 81 characters.
        for (const std::string& share :
            std::vector<std::string> { "", ".", "..", "a/b", "a\\b", "..\\..\\x", "a:b", "a*", "a?", "a\"b",
                "a<b", "a|b", "a%2F", "a#b", " LP", "LP ", "a\nb", "\xFF", std::string(81, 's') })
            EXPECT_FALSE(IsPrinterShareName(share)) << share;
    }

    TEST(CupsPortTest, DeviceUrisFollowThePortThatWasMade)
    {
        EXPECT_EQ(SmbUriOfPortName("\\\\LB1\\LP"), "smb://LB1/LP");
        // The space in the share name is percent-encoded as %20 in the URI.
        EXPECT_EQ(SmbUriOfPortName("\\\\192.168.0.9\\printer share"), "smb://192.168.0.9/printer%20share");
        // Rejected: ".." as the share, a nested path, no share at all, a space in the host, a
        // missing leading pair of backslashes and a plain port name.
        for (const char* bad :
            { "\\\\LB1\\..", "\\\\LB1\\a\\b", "\\\\LB1", "\\\\LB 1\\LP", "LB1\\LP", "TEMP_PORT" })
            EXPECT_FALSE(SmbUriOfPortName(bad)) << bad;

        PortData1 raw;
        raw.HostAddress = "10.42.0.11";
        raw.Protocol = PROTOCOL_RAWTCP_TYPE;
        raw.PortNumber = 9101;
        EXPECT_EQ(DeviceUriOfPortData(raw), "socket://10.42.0.11:9101");
        // 0 and 65536 fall just outside the TCP port range of 1 to 65535, so neither gives a URI.
        raw.PortNumber = 0;
        EXPECT_FALSE(DeviceUriOfPortData(raw)) << "no port number";
        raw.PortNumber = 65536;
        EXPECT_FALSE(DeviceUriOfPortData(raw));
        PortData1 lpr;
        lpr.HostAddress = "LB1";
        lpr.Protocol = PROTOCOL_LPR_TYPE;
        lpr.Queue = "USB1_LQ";
        lpr.PortNumber = 515;
        // The LPD port 515 is left out of the URI; any other port, such as 1515, is written after
        // a colon.
        EXPECT_EQ(DeviceUriOfPortData(lpr), "lpd://LB1/USB1_LQ");
        lpr.PortNumber = 1515;
        EXPECT_EQ(DeviceUriOfPortData(lpr), "lpd://LB1:1515/USB1_LQ");
        lpr.Queue = "../x";
        EXPECT_FALSE(DeviceUriOfPortData(lpr)) << "a queue that leaves its place";
        lpr.Queue = "USB1_LQ";
        lpr.HostAddress = "LB1/evil";
        EXPECT_FALSE(DeviceUriOfPortData(lpr));

        const std::pair<const char*, const char*> descriptions[] = {
            { "usb://Ostrander/Laser%205?serial=COM1", "USB Printer Port" },
            { "socket://10.0.0.1:9100", "Standard TCP/IP Port" },
            { "lpd://LB1/USB1_LQ", "Standard TCP/IP Port" },
            { "ipp://host/printers/x", "Standard TCP/IP Port" },
            { "dnssd://Quill%20Q10._ipp._tcp.local/?uuid=1e2f", "Standard TCP/IP Port" },
            { "smb://LB1/LP", "Local Port" },
            { "file:///dev/null", "Local Port" },
            { "parallel:/dev/lp0", "Local Port" },
            { "serial:/dev/ttyS0", "Local Port" },
            { "cups-pdf:/", "cups-pdf Port" },
        };
        // The scheme alone decides the description. smb, file, parallel and serial all count as
        // local ports, and every network scheme gives the TCP/IP description.
        for (const auto& [uri, description] : descriptions)
            EXPECT_EQ(CupsPortDescription(uri), description) << uri;
    }

} // namespace
} // namespace veltrane::testing
