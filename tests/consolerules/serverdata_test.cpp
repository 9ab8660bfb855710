/*
 * Checks two record helpers. MacToText writes six bytes as colon-joined upper-case hex pairs.
 * RecordAs uses NodeRecord's kind tag to turn a base pointer into the asked type only when the
 * kind matches.
 */
#include "console/Devicedata.h"
#include "console/Serverdata.h"

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

using console::MacToText;

TEST(ServerDataTest, MacTextIsUpperCaseHexPairsJoinedByColons)
{
    EXPECT_EQ(MacToText({ 0x00, 0x01, 0x0B, 0xA0, 0xFF, 0x7E }), "00:01:0B:A0:FF:7E");
    // An empty byte list still yields six "00" pairs.
    EXPECT_EQ(MacToText({}), "00:00:00:00:00:00");
}

TEST(ServerDataTest, ARecordSaysWhichKindItIs)
{
    console::ServerData server;
    console::DeviceData device;
    EXPECT_EQ(static_cast<const console::NodeRecord&>(server).kind(), console::NodeRecord::Kind::Server);
    EXPECT_EQ(static_cast<const console::NodeRecord&>(device).kind(), console::NodeRecord::Kind::Device);
    EXPECT_EQ(console::RecordAs<console::ServerData>(&server), &server);
    EXPECT_EQ(console::RecordAs<console::DeviceData>(&device), &device);
    // A kind mismatch or a null pointer gives nullptr instead of a wrong cast.
    EXPECT_EQ(console::RecordAs<console::DeviceData>(&server), nullptr);
    EXPECT_EQ(console::RecordAs<console::ServerData>(&device), nullptr);
    EXPECT_EQ(console::RecordAs<console::ServerData>(nullptr), nullptr);
}

} // namespace
} // namespace veltrane::testing
