// The TCP port self-test against a firewall that drops connections to port 7305, over the
// in-memory network: it gives up when the connection's 2-second limit runs out on the
// virtual clock, with no wait of its own on top.

#include "link/Netsocket.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::link;

namespace {

class SelfTestOnFakeNet : public test::LinkOnFakeNet { };

} // namespace

TEST_F(SelfTestOnFakeNet, TcpSelfTestBlockedByAFirewallFailsAfterTheTwoSecondConnectLimit)
{
    openAdapters();
    net.addTcpListener(platform::SockAddrIn { test::kPcIp0, kServerTcpPort }, platform::FakeConnectMode::Drop);
    const uint64_t start = net.nowMs();
    EXPECT_FALSE(CheckTCPSocket());
    EXPECT_EQ(net.nowMs() - start, 2000u);
    EXPECT_EQ(net.openSockets().size(), static_cast<std::size_t>(AdapterCount.load()))
        << "a self-test socket was left open";
}
