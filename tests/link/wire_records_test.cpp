// Little-endian numbers, fixed-width texts and IPv4 helpers of the wire records.
#include "link/Wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace veltrane::link;

namespace {

// The bytes are copied by size, so zero bytes inside a string built with an explicit length are
// kept.
std::vector<uint8_t> bytesOf(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(WireRecordTest, NumbersAreLittleEndianAtTheirOffset)
{
    // The 0xEE fill shows that bytes 0 and 11, outside the three writes, stay untouched.
    std::vector<uint8_t> buf(12, 0xEE);
    ASSERT_TRUE(WriteU16(buf, 1, 0x1234));
    ASSERT_TRUE(WriteU32(buf, 3, 0xA1B2C3D4));
    // -2 in two's complement is written as FE FF FF FF, least significant byte first.
    ASSERT_TRUE(WriteI32(buf, 7, -2));
    EXPECT_EQ(buf,
        (std::vector<uint8_t> { 0xEE, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF, 0xEE }));
    EXPECT_EQ(ReadU16(buf, 1), 0x1234);
    EXPECT_EQ(ReadU32(buf, 3), 0xA1B2C3D4u);
    EXPECT_EQ(ReadI32(buf, 7), -2);
    EXPECT_EQ(ReadU8(buf, 11), 0xEE);
}

TEST(WireRecordTest, NumberPastTheEndIsNotReadNorWritten)
{
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* fault;
        std::size_t offset;
    };
    // With an 8-byte buffer, a 4-byte value at offset 6 needs bytes 6 to 9. Offset huge-1 plus 4
    // wraps past zero, so a bounds check based on offset+size alone would pass.
    const Case cases[] = {
        { "value straddles the end", 6 },
        { "value starts at the end", 8 },
        { "offset far beyond the end", 100 },
        { "offset + size wraps around", huge - 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<uint8_t> buf(8, 0x55);
        EXPECT_FALSE(ReadU32(buf, c.offset).has_value());
        EXPECT_FALSE(ReadI32(buf, c.offset).has_value());
        EXPECT_FALSE(WriteU32(buf, c.offset, 0));
        EXPECT_FALSE(WriteI32(buf, c.offset, 0));
        // The 16-bit write starts one byte later, at 7, 9 and 101, and at huge, where adding 2
        // wraps.
        EXPECT_FALSE(WriteU16(buf, c.offset + 1, 0));
        EXPECT_EQ(buf, std::vector<uint8_t>(8, 0x55)) << "a refused write must leave the buffer alone";
    }
    const std::vector<uint8_t> empty;
    EXPECT_FALSE(ReadU8(empty, 0).has_value());
}

TEST(WireRecordTest, TextReadStopsAtZeroWidthOrEndOfReceivedBytes)
{
    struct Case {
        const char* fault;
        std::string bytes;
        std::size_t offset;
        std::size_t width;
        std::string expected;
    };
    // The read stops at the first zero, at the field width, or at the end of the received bytes,
    // whichever comes first. An offset at or past the end gives an empty text.
    const Case cases[] = {
        { "stops at the first zero", std::string("ab\0cd", 5), 0, 5, "ab" },
        { "full field without terminator reads no further", "ABCDEFGHxyz", 0, 8, "ABCDEFGH" },
        { "field at an offset", std::string("..hello\0..", 10), 2, 6, "hello" },
        { "field cut short by the end of the datagram", "..abc", 2, 16, "abc" },
        { "field starting at the end", "abc", 3, 4, "" },
        { "field starting past the end", "abc", 10, 4, "" },
        { "empty field", std::string("\0abc", 4), 0, 4, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(ReadText(bytesOf(c.bytes), c.offset, c.width), c.expected);
    }
}

TEST(WireRecordTest, TextWriteCutsAtWidthAndPadsWithZeros)
{
    struct Case {
        const char* fault;
        std::string text;
        std::string expected; // bytes 1..8 after writing a 6-byte field at offset 1
    };
    const Case cases[] = {
        { "short text is zero-padded", "ab", std::string("ab\0\0\0\0", 6) },
        { "text filling the field has no terminator", "abcdef", "abcdef" },
        { "long text is cut at the width", "abcdefghij", "abcdef" },
        { "empty text clears the field", "", std::string(6, '\0') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The 6-byte field spans bytes 1 to 6 of an 8-byte buffer, so bytes 0 and 7 act as
        // sentinels.
        std::vector<uint8_t> buf(8, 'x');
        ASSERT_TRUE(WriteText(buf, 1, 6, c.text));
        EXPECT_EQ(buf[0], 'x');
        EXPECT_EQ(buf[7], 'x') << "the byte after the field must be untouched";
        EXPECT_EQ(std::string(buf.begin() + 1, buf.begin() + 7), c.expected);
    }
    // A field spanning bytes 1 to 6 cannot fit in 4 bytes, so the write is refused and the buffer
    // is unchanged.
    std::vector<uint8_t> small(4, 'x');
    EXPECT_FALSE(WriteText(small, 1, 6, "ab"));
    EXPECT_EQ(small, std::vector<uint8_t>(4, 'x'));
}

TEST(WireRecordTest, FixedCharArrayTextsStopAtTheirWidth)
{
    std::array<char, 4> field {};
    // "1.524" is cut to four chars with no terminator. TextOf then reads the full width, and a
    // shorter text is padded with zeros.
    SetText(field, "1.524");
    EXPECT_EQ(field, (std::array<char, 4> { '1', '.', '5', '2' }));
    EXPECT_EQ(TextOf(field), "1.52");
    SetText(field, "1");
    EXPECT_EQ(field, (std::array<char, 4> { '1', 0, 0, 0 }));
    EXPECT_EQ(TextOf(field), "1");
}

TEST(WireRecordTest, Ipv4TravelsInNetworkOrder)
{
    const Ipv4Address a { 192, 168, 1, 20 };
    std::vector<uint8_t> buf(6, 0);
    ASSERT_TRUE(WriteIpv4(buf, 1, a));
    EXPECT_EQ(buf, (std::vector<uint8_t> { 0, 192, 168, 1, 20, 0 })) << "network order on the wire";
    EXPECT_EQ(ReadIpv4(buf, 1), a);
    // Offset 3 needs bytes 3 to 6, one past the 6-byte buffer.
    EXPECT_FALSE(ReadIpv4(buf, 3).has_value());
}

