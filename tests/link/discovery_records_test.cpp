// Discovery datagrams and the checks that turn a reply into a server record.
#include "link/Discoveryrecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace veltrane::link;

namespace {

// The last three bytes, 1A 2B C3, are what goodReply's Id spells in upper-case hexadecimal, so
// replies built from goodReply pass the Id check. The first byte is zero, which is why the echo
// cases below swap in a MAC without a zero byte.
const MacBytes kServerMac { 0x00, 0x80, 0x92, 0x1A, 0x2B, 0xC3 };
const Ipv4Address kSender { 10, 1, 0, 7 };

// A reply that ParseDiscoveryReply accepts under filter 0. Each test copies it and changes only
// the field it examines, so a rejection points at that one field.
TDiscoveryReply goodReply()
{
    TDiscoveryReply r;
    r.Mac = kServerMac;
    r.Name = "LANBOARD";
    r.Model = "RX-302";
    r.Text32 = "opaque";
    r.FirmwareVersion = "2.10";
    r.ConfigdVersion = "1.52";
    r.Id = "1A2BC3";
    r.NetworkType = 1;
    r.SoftwareBus = 1;
    r.ConfigdType = CONFIGD_RX302;
    r.UsbPortCount = 2;
    return r;
}

// Copies a span into a vector so EXPECT_EQ can compare byte sequences and print them on failure.
std::vector<uint8_t> toVector(std::span<const uint8_t> bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Least significant byte first: 0x01020304 gives 04 03 02 01, the order the packed records use for
// every 32-bit word.
std::vector<uint8_t> Le32Bytes(uint32_t v)
{
    return { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
        static_cast<uint8_t>(v >> 24) };
}

// There is no bounds check, so offset + size must not pass bytes.size().
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t size)
{
    return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + size);
}

// Writes text at the start of a zeroed field of width bytes. The text must be no longer than
// width, and a text exactly width long ends without a terminator.
std::vector<uint8_t> textBytes(std::string_view text, std::size_t width)
{
    std::vector<uint8_t> out(width, 0);
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

} // namespace

TEST(DiscoveryRecordTest, ClockStampOfFifthMarch2024HoldsValuesAndSum)
{
    // The sum is the plain total of the six values: 2024 + 3 + 5 + 14 + 7 + 9 = 2062, which is
    // 0x080E in the last slot.
    const TClockStamp stamp = MakeClockStamp(LocalDateTime { 2024, 3, 5, 14, 7, 9 });
    EXPECT_EQ(stamp.Sum, 2062u);
    // Every byte is prefilled with 0xAA, so any byte that pack leaves untouched, such as the high
    // half of a slot, shows up as a mismatch.
    std::vector<uint8_t> bytes(TClockStamp::kSize, 0xAA);
    ASSERT_TRUE(stamp.pack(bytes));
    // Each value in the low 16 bits of its slot, the high 16 bits zero, then the sum.
    const std::vector<uint8_t> expected { 0xE8, 0x07, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 14, 0, 0, 0, 7, 0, 0, 0,
        9, 0, 0, 0, 0x0E, 0x08, 0, 0 };
    EXPECT_EQ(bytes, expected);
    // Unpacking the packed bytes must give back an equal stamp, sum included.
    TClockStamp back;
    ASSERT_TRUE(back.unpack(bytes));
    EXPECT_EQ(back, stamp);
}

TEST(DiscoveryRecordTest, RequestLayoutIsByteExact)
{
    const MacBytes clientMac { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
    const TClockStamp stamp = MakeClockStamp(LocalDateTime { 2024, 3, 5, 14, 7, 9 });
    // The sequence 0x01020304 has four distinct bytes, so a wrong byte order in the last word
    // would be caught.
    const auto bytes = toVector(BuildDiscoveryRequest(clientMac, stamp, 0x01020304));
    // 19 signature bytes + 6 MAC bytes + 28 clock-stamp bytes + 4 sequence bytes = 57.
    ASSERT_EQ(bytes.size(), 57u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 19), "WHERE ARE YOU RX300") << "no terminator";
    EXPECT_EQ(slice(bytes, 19, 6), toVector(clientMac));
    EXPECT_EQ(slice(bytes, 25, 28), toVector(stamp.packed()));
    EXPECT_EQ(slice(bytes, 53, 4), Le32Bytes(0x01020304));

    TDiscoveryRequest back;
    ASSERT_TRUE(back.unpack(bytes));
    EXPECT_EQ(back.ClientMac, clientMac);
    EXPECT_EQ(back.ClockStamp, stamp);
    EXPECT_EQ(back.Sequence, 0x01020304u);
}

TEST(DiscoveryRecordTest, RequestUnpackRefusesShortOrForeignDatagrams)
{
    // Zero MAC and default stamp: the payload values play no part in these cases, only the length
    // and the first byte do.
    auto bytes = toVector(BuildDiscoveryRequest({}, {}, 1));
    TDiscoveryRequest r;
    // Only 56 of the 57 bytes are given.
    EXPECT_FALSE(r.unpack(std::span<const uint8_t>(bytes).first(56))) << "one byte short";
    auto foreign = bytes;
    // A lower-case first letter is enough to refuse the datagram, so the signature comparison is
    // case-sensitive.
    foreign[0] = 'w';
    EXPECT_FALSE(r.unpack(foreign)) << "signature differs";
    bytes.push_back(0x77);
    EXPECT_TRUE(r.unpack(bytes)) << "trailing bytes are ignored";
}

TEST(DiscoveryRecordTest, ReplyLayoutIsByteExact)
{
    TDiscoveryReply r = goodReply();
    // Sixteen characters fill the Name field exactly, so Model must begin straight after it with
    // no terminator in between.
    r.Name = "NAME-SIXTEEN-CHR"; // fills its field
    // Four distinct bytes make the little-endian order of the word visible.
    r.NetworkType = 0x11223344;
    r.SoftwareBus = 5;
    // This value packs as the word 2, as the ConfigdType row of the table below expects.
    r.ConfigdType = CONFIGD_UDS_STORAGE;
    r.UsbPortCount = 4;
    // 173 bytes is the whole reply. Because every byte starts as 0xEE, pack must write the padding
    // and the 52-byte tail as zeros instead of leaving the old contents.
    std::vector<uint8_t> bytes(173, 0xEE); // a reused send buffer
    ASSERT_TRUE(r.pack(bytes));
    struct Field {
        const char* name;
        std::size_t offset;
        std::vector<uint8_t> expected;
    };
    // Fields follow each other without gaps. Texts and MAC take 13 + 6 + 16 + 20 + 32 + 8 + 4 + 6
    // = 105 bytes, four 32-bit words reach 121, and 52 zero bytes reach 173.
    const Field fields[] = {
        { "Signature", 0, textBytes("THIS IS RX300", 13) },
        { "Mac", 13, toVector(kServerMac) },
        { "Name", 19, textBytes("NAME-SIXTEEN-CHR", 16) },
        { "Model", 35, textBytes("RX-302", 20) },
        { "Text32", 55, textBytes("opaque", 32) },
        { "FirmwareVersion", 87, textBytes("2.10", 8) },
        { "ConfigdVersion", 95, textBytes("1.52", 4) },
        { "Id", 99, textBytes("1A2BC3", 6) },
        { "NetworkType", 105, Le32Bytes(0x11223344) },
        { "SoftwareBus", 109, Le32Bytes(5) },
        { "ConfigdType", 113, Le32Bytes(2) },
        { "UsbPortCount", 117, Le32Bytes(4) },
        { "unexamined tail is zero", 121, std::vector<uint8_t>(52, 0) },
    };
    for (const Field& f : fields) {
        // Names the field in any failure reported by the comparison in this iteration.
        SCOPED_TRACE(f.name);
        EXPECT_EQ(slice(bytes, f.offset, f.expected.size()), f.expected);
    }
    // The round trip must restore every field, including the 16-character Name that had no
    // terminator.
    TDiscoveryReply back;
    ASSERT_TRUE(back.unpack(bytes));
    EXPECT_EQ(back, r);
}

TEST(DiscoveryRecordTest, ServerIdIsUpperCaseHexOfLastThreeMacBytes)
{
    // Only the last three bytes count: 0a, bc and f0 become "0ABCF0", with the leading zero kept
    // and the letters in upper case.
    EXPECT_EQ(
        ServerIdFromMac({ 0, 0, 0, 0x0a, 0xbc, 0xf0 }), (ServerIdChars { '0', 'A', 'B', 'C', 'F', '0' }));
}

TEST(DiscoveryRecordTest, ValidReplyBecomesServerRecord)
{
    const auto datagram = BuildDiscoveryReply(goodReply());
    // Filter 0 keeps this reply's ConfigdType, and the adapter index 3 is copied into the record
    // unchanged.
    const auto server = ParseDiscoveryReply(datagram, 0, kSender, 3);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->nameText(), "LANBOARD");
    EXPECT_EQ(server->ipText(), "10.1.0.7");
    EXPECT_EQ(server->Mac, kServerMac);
    EXPECT_EQ(server->idText(), "1A2BC3");
    EXPECT_EQ(server->modelText(), "RX-302");
    EXPECT_EQ(server->text32(), "opaque");
    EXPECT_EQ(server->firmwareVersionText(), "2.10");
    EXPECT_EQ(server->configdVersionText(), "1.52");
    EXPECT_EQ(server->NetworkType, 1u);
    EXPECT_EQ(server->SoftwareBus, 1u);
    EXPECT_EQ(server->AdapterIndex, 3u);
    EXPECT_EQ(server->ConfigdType, CONFIGD_RX302);
    EXPECT_EQ(server->UsbPortCount, 2u);
    // The record is cleared before it is filled: nothing after a text but zeros.
    EXPECT_TRUE(std::all_of(server->Model.begin() + 6, server->Model.end(), [](char c) { return c == 0; }));
}

TEST(DiscoveryRecordTest, InvalidDatagramsAreDropped)
{
    struct Case {
        const char* fault;
        std::vector<uint8_t> datagram;
    };
    const auto good = toVector(BuildDiscoveryReply(goodReply()));
    // A reply must be exactly 173 bytes long: both one byte fewer and one byte more are refused.
    const std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    auto longer = good;
    longer.push_back(0);
    TDiscoveryReply lower = goodReply();
    // These are the MAC's digits but in lower case, so the Id check compares characters, not
    // numeric values.
    lower.Id = "1a2bc3";
    TDiscoveryReply otherId = goodReply();
    otherId.Id = "1A2BC4";
    TDiscoveryReply shortId = goodReply();
    shortId.Id = "1A2BC";
    // The program's own broadcast comes back to its socket. Both the 57-byte datagram and a copy
    // padded to the reply length must be refused.
    auto ownRequest
        = toVector(BuildDiscoveryRequest({ 2, 0, 0, 0, 0, 1 }, MakeClockStamp({ 2024, 3, 5, 14, 7, 9 }), 9));
    auto ownRequestPadded = ownRequest;
    ownRequestPadded.resize(173, 0);
    // A reply whose leading text (up to its first zero) runs on into the request's words.
    TDiscoveryReply echoText = goodReply();
    // This MAC has no zero byte, so the leading text runs from the signature through the MAC and
    // the full 16-character Name into Model, where "WHERE ARE YOU RX" followed by "300" spells the
    // request's signature.
    echoText.Mac = { 0x01, 0x02, 0x03, 0x1A, 0x2B, 0xC3 };
    echoText.Name = "WHERE ARE YOU RX";
    echoText.Model = "300";
    // The reply's words appear in the leading text, but later than its first byte.
    TDiscoveryReply laterWords = goodReply();
    // Again there is no zero in the MAC, so the leading text reaches a Name holding the reply
    // signature. The first byte is then changed so the datagram itself does not start with it.
    laterWords.Mac = { 0x01, 0x02, 0x03, 0x1A, 0x2B, 0xC3 };
    laterWords.Name = "THIS IS RX300";
    auto notAtStart = toVector(BuildDiscoveryReply(laterWords));
    notAtStart[0] = 't';
    auto badSignature = good;
    // Index 12 is the last byte of the 13-byte signature.
    badSignature[12] = '1'; // "THIS IS RX301"

    // Every case must make ParseDiscoveryReply return no record; SCOPED_TRACE names any case that
    // does not.
    const Case cases[] = {
        { "172 bytes", shorter },
        { "174 bytes", longer },
        { "Id in lower-case hexadecimal", toVector(BuildDiscoveryReply(lower)) },
        { "Id not matching the last three Mac bytes", toVector(BuildDiscoveryReply(otherId)) },
        { "Id shorter than six characters", toVector(BuildDiscoveryReply(shortId)) },
        { "program's own 57-byte request", ownRequest },
        { "own request padded to 173 bytes", ownRequestPadded },
        { "leading text contains the request's words", toVector(BuildDiscoveryReply(echoText)) },
        { "reply words not at the start", notAtStart },
        { "other signature", badSignature },
        { "empty datagram", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_FALSE(ParseDiscoveryReply(c.datagram, 0, kSender, 0).has_value());
    }
}

TEST(DiscoveryRecordTest, ConfigdTypeFilterKeepsOnlyMatchingServers)
{
    struct Case {
        int filter;
        uint32_t configdType;
        bool kept;
    };
    // Filter 0 keeps type 0 only, 1 keeps type 1 only, 2 keeps types 1 and 2, 3 keeps any type
    // including 77, and -1 keeps type 2.
    const Case cases[] = {
        { 0, 0, true },
        { 0, 1, false },
        { 0, 2, false },
        { 0, 3, false },
        { 1, 1, true },
        { 1, 0, false },
        { 1, 2, false },
        { 2, 1, true },
        { 2, 2, true },
        { 2, 0, false },
        { 3, 0, true },
        { 3, 77, true },
        { -1, 2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("filter " + std::to_string(c.filter) + " type " + std::to_string(c.configdType));
        TDiscoveryReply r = goodReply();
        r.ConfigdType = c.configdType;
        // The same case is run through the full parse and through the filter function alone.
        EXPECT_EQ(ParseDiscoveryReply(BuildDiscoveryReply(r), c.filter, kSender, 0).has_value(), c.kept);
        // Both must give the same answer for every row.
        EXPECT_EQ(ConfigdTypePassesFilter(c.configdType, c.filter), c.kept);
    }
}

TEST(DiscoveryRecordTest, EmptyOrCutOffModelIsStoredAsDefaultModel)
{
    struct Case {
        const char* model;
        const char* stored;
    };
    // In these cases the model is stored as "USB Multifunction Server" when it is empty or a
    // leading part of that name. The 20-byte field can carry at most "USB Multifunction Se". A
    // change in any letter, including its case, keeps the model as sent.
    const Case cases[] = {
        { "", "USB Multifunction Server" },
        { "USB Multifunction Se", "USB Multifunction Server" }, // the 20 characters that fit
        { "USB", "USB Multifunction Server" },
        { "USB Multifunction Sx", "USB Multifunction Sx" },
        { "usb Multifunction Se", "usb Multifunction Se" },
        { "MFP Server 2000", "MFP Server 2000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        TDiscoveryReply r = goodReply();
        r.Model = c.model;
        const auto server = ParseDiscoveryReply(BuildDiscoveryReply(r), 0, kSender, 0);
        ASSERT_TRUE(server.has_value());
        EXPECT_EQ(server->modelText(), c.stored);
    }
}

TEST(DiscoveryRecordTest, TextsFillingTheirFieldsAreReadNoFurther)
{
    // No zero byte anywhere in the texts: each must stop at its own width.
    auto bytes = toVector(BuildDiscoveryReply(goodReply()));
    // Bytes 19 to 98 cover Name, Model, Text32, FirmwareVersion and ConfigdVersion. Id at 99 is
    // left alone, so the Id check still passes.
    std::fill(bytes.begin() + 19, bytes.begin() + 99, 'Z');
    const auto server = ParseDiscoveryReply(bytes, 0, kSender, 0);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->nameText(), std::string(16, 'Z'));
    EXPECT_EQ(server->modelText(), std::string(20, 'Z'));
    EXPECT_EQ(server->text32(), std::string(32, 'Z'));
    EXPECT_EQ(server->firmwareVersionText(), std::string(8, 'Z'));
    // Four Z's and no more: the text stops at the field's width even though the next byte, the
    // Id's first character, is not zero.
    EXPECT_EQ(server->configdVersionText(), "ZZZZ");
    // The record keeps ConfigdVersion as exactly four characters, so configdVersionText must be
    // bounded by the array size and not by a terminator.
    EXPECT_EQ(server->ConfigdVersion, (std::array<char, 4> { 'Z', 'Z', 'Z', 'Z' }))
        << "four characters, no terminator";
    EXPECT_EQ(server->idText(), "1A2BC3");
}
