#include "console/Devicedata.h"
#include "console/Serverdata.h"

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

using console::MacToText;

TEST(ServerDataTest, MacTextIsUpperCaseHexPairsJoinedByColons)
{
    EXPECT_EQ(MacToText({ 0x00, 0x01, 0x0B, 0xA0, 0xFF, 0x7E }), "00:01:0B:A0:FF:7E");
    EXPECT_EQ(MacToText({}), "00:00:00:00:00:00");
}

TEST(ServerDataTest, ARecordSaysWhichKindItIs)
{
    const console::ServerData server;
    const console::DeviceData device;
    const console::NodeRecord& asServer = server;
    const console::NodeRecord& asDevice = device;
    EXPECT_EQ(asServer.kind(), console::NodeRecord::Kind::Server);
    EXPECT_EQ(asDevice.kind(), console::NodeRecord::Kind::Device);
}

} // namespace
} // namespace veltrane::testing
