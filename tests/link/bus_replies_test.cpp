// The parsers of the bus driver's replies, against bytes laid out by hand: the offsets
// of each field, the records' own sizes, and the replies refused whole.
#include "link/Uds_function.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veltrane::link;

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, std::initializer_list<uint8_t> bytes)
{
    out.insert(out.end(), bytes);
}

void appendText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Writes the length as four bytes, lowest first; for example, 0x107 becomes 07 01 00 00.
void appendLength(Bytes& out, uint32_t length)
{
    append(out, { static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                    static_cast<uint8_t>(length >> 24) });
}

// A record by hand: number 5, VID 0x04B8, PID 0x085C, lock kind 2, count 1, five texts
// and the interface entries given.
Bytes record(const std::vector<std::string>& texts, const std::vector<std::pair<std::string, std::string>>& entries = {},
    const std::vector<uint32_t>& lengths = {})
{
    // The record's head: the number, then VID and PID each as two bytes lowest first (0xB8, 0x04
    // is 0x04B8), then lock kind and count. After it come five four-byte lengths, the five texts,
    // one byte counting the interface entries, and per entry two lengths and then its two texts.
    Bytes r { 5, 0xB8, 0x04, 0x5C, 0x08, 2, 1 };
    for (std::size_t i = 0; i < 5; ++i)
        appendLength(r, lengths.empty() ? static_cast<uint32_t>(texts[i].size()) : lengths[i]);
    for (const std::string& text : texts)
        appendText(r, text);
    r.push_back(static_cast<uint8_t>(entries.size()));
    for (const auto& [a, b] : entries) {
        appendLength(r, static_cast<uint32_t>(a.size()));
        appendLength(r, static_cast<uint32_t>(b.size()));
        appendText(r, a);
        appendText(r, b);
    }
    return r;
}

// An eight-byte head: the valid flag at byte 0 and the record count at byte 4, with 0xEE filling
// the rest. A negative count takes the number of records given, while a given count can claim
// records that never follow.
Bytes list(const std::vector<Bytes>& records, uint8_t valid = 1, int count = -1)
{
    Bytes out { valid, 0xEE, 0xEE, 0xEE, static_cast<uint8_t>(count < 0 ? records.size() : count), 0xEE, 0xEE, 0xEE };
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

const std::vector<std::string> kPrinterTexts { "PRINTER", "OFFICE-PC", "ORVANTE", "OP-105", "X3Q0001" };

TEST(BusRepliesTest, DeviceRecordFieldsSitAtTheirOffsets)
{
    const Bytes reply = list({ record(kPrinterTexts, { { "07/01/02", "usbprint" } }),
        record({ "UNKNOWN", "", "ACME", "Gadget", "" }) });
    const auto parsed = ParseDeviceList(reply);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->Valid);
    ASSERT_EQ(parsed->Devices.size(), 2u);
    // The fields compare in the order the record lays them out: number, VID, PID, lock kind,
    // count, then the five texts.
    EXPECT_EQ(parsed->Devices[0], (BusDevice { 5, 0x04B8, 0x085C, 2, 1, "PRINTER", "OFFICE-PC", "ORVANTE", "OP-105", "X3Q0001" }));
    // The second record starts right after the first one's interface entry.
    EXPECT_EQ(parsed->Devices[1].DeviceType, "UNKNOWN");
    EXPECT_EQ(parsed->Devices[1].Owner, "");
    EXPECT_EQ(parsed->Devices[1].Product, "Gadget");
}

TEST(BusRepliesTest, TextWithAZeroByteEndsThere)
{
    // The third text is sent with all six bytes as its length, yet reads only as far as its zero
    // byte. The product after it still comes out right, so the next text starts from the stated
    // length, not from the zero byte.
    const auto parsed = ParseDeviceList(list({ record({ "PRINTER", "", std::string("EP\0SON", 6), "P", "S" }) }));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Devices[0].Manufacturer, "EP");
    EXPECT_EQ(parsed->Devices[0].Product, "P");
}

TEST(BusRepliesTest, NotValidListStillGivesItsRecords)
{
    const auto parsed = ParseDeviceList(list({ record(kPrinterTexts) }, 0));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->Valid);
    EXPECT_EQ(parsed->Devices.size(), 1u);
}

// The name becomes the instantiated test's name; taken says whether the parser must accept the
// whole reply.
struct ListCase {
    const char* name;
    Bytes reply;
    bool taken;
};

class DeviceListShapeTest : public ::testing::TestWithParam<ListCase> { };

TEST_P(DeviceListShapeTest, TakesOrRefusesTheWholeReply)
{
    EXPECT_EQ(ParseDeviceList(GetParam().reply).has_value(), GetParam().taken);
}

std::vector<ListCase> listCases()
{
    const Bytes printer = record(kPrinterTexts);
    // The full buffer is padded with zeros to kDeviceListSize, and the one past it has a single
    // byte more; the cut reply loses the last byte of its only record.
    Bytes fullBuffer = list({ printer });
    fullBuffer.resize(kDeviceListSize, 0);
    Bytes pastBuffer = fullBuffer;
    pastBuffer.push_back(0);
    Bytes cut = list({ printer });
    cut.pop_back();
    return {
        { "EmptyListIsTaken", list({}), true },
        { "TextOf63BytesIsTaken", list({ record({ std::string(63, 'T'), "", "", "", "" }) }), true },
        { "TextOf64BytesIsRefused", list({ record({ std::string(64, 'T'), "", "", "", "" }) }), false },
        { "LengthWithHighBytesIsRefused",
            list({ record({ "PRINTER", "", "", "", "" }, {}, { 0x100 + 7, 0, 0, 0, 0 }) }), false },
        { "TextLengthPastTheReplyIsRefused", list({ record({ "PRINTER", "", "", "", "" }, {}, { 7, 0, 0, 0, 40 }) }),
            false },
        { "CountPastTheRecordsIsRefused", list({ printer }, 1, 2), false },
        { "RecordCutShortIsRefused", cut, false },
        { "InterfaceEntryPastTheReplyIsRefused",
            [&] {
                // Dropping the last byte cuts the entry's second text, "B".
                Bytes r = list({ record(kPrinterTexts, { { "A", "B" } }) });
                r.pop_back();
                return r;
            }(),
            false },
        { "ReplyShorterThanItsHeadIsRefused", Bytes { 1, 0, 0, 0, 0, 0, 0 }, false },
        { "ReplyOf2048BytesIsTaken", fullBuffer, true },
        { "ReplyPast2048BytesIsRefused", pastBuffer, false },
    };
}

// Each instance takes the case's own name, so a failing shape is reported by name.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceListShapeTest, ::testing::ValuesIn(listCases()),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(BusRepliesTest, LockAndRequestRecordsByteByByte)
{
    // The number is one byte, the seconds four bytes lowest first (3600 is 0x0E10), and the kind
    // one byte. 259200 is 0x03F480, so it packs as 80 F4 03 00.
    EXPECT_EQ((TLockRecord { 12, 3600, LOCK_KIND_MANUAL }.packed()),
        (std::array<uint8_t, 6> { 0x0C, 0x10, 0x0E, 0x00, 0x00, 0x02 }));
    EXPECT_EQ((TLockRecord { 1, 259200, LOCK_KIND_MANUAL }.packed()),
        (std::array<uint8_t, 6> { 0x01, 0x80, 0xF4, 0x03, 0x00, 0x02 }));
    // The number, then the answer as one byte, then the address's four bytes in their written
    // order.
    EXPECT_EQ((TRequestRecord { 7, REQUEST_ANSWER_REJECT, { 192, 168, 1, 9 } }.packed()),
        (std::array<uint8_t, 6> { 0x07, 0x02, 192, 168, 1, 9 }));
    TLockRecord back;
    ASSERT_TRUE(back.unpack(std::array<uint8_t, 6> { 0x0C, 0x10, 0x0E, 0x00, 0x00, 0x02 }));
    EXPECT_EQ(back.Seconds, 3600u);
    // Five bytes are too few for a six-byte record, so unpack fails.
    EXPECT_FALSE(back.unpack(std::array<uint8_t, 5> {}));
}

TEST(BusRepliesTest, ControlCodesAreDeviceType22BufferedAnyAccess)
{
    // Each code is device type 0x22 shifted left by 16, with the function shifted left by 2,
    // buffered method and any access; for example, 0x222010 is 0x220000 plus 0x804 shifted left by
    // 2.
    EXPECT_EQ(IOCTL_BUILD_TCP_BUS, 0x222010u);
    EXPECT_EQ(IOCTL_ABORT, 0x222018u);
    EXPECT_EQ(IOCTL_DEL_WAN_SERVER, 0x222030u);
    EXPECT_EQ(IOCTL_GET_ID_STRING, 0x222040u);
    EXPECT_EQ(IOCTL_GET_DEVICE_LIST, 0x222044u);
    EXPECT_EQ(IOCTL_CLAIM_DEVICE, 0x222048u);
    EXPECT_EQ(IOCTL_RELEASE_DEVICE, 0x22204Cu);
    EXPECT_EQ(IOCTL_GET_BUS_VERSION, 0x22205Cu);
    EXPECT_EQ(IOCTL_LOCK_DEVICE, 0x222060u);
    EXPECT_EQ(IOCTL_UNLOCK_DEVICE, 0x222064u);
    EXPECT_EQ(IOCTL_REQUEST_DEVICE, 0x222068u);
}

} // namespace
