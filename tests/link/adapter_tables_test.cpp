// The adapter and address tables rewritten by the address-change watcher's
// re-initialisation while a transaction and discovery on other threads read them.
// Under ThreadSanitizer (make tsan-threads) any unsynchronised overlap fails the run;
// in the ordinary run every row a reader takes must be one that was published whole.

#include "link/Consolelink.h"
#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

using namespace veltrane;
using namespace veltrane::link;

namespace {

class AdapterTablesTest : public test::LinkOnFakeNet { };

} // namespace

TEST_F(AdapterTablesTest, WatcherRewritingTheTablesWhileOtherThreadsReadThemIsNoDataRace)
{
    constexpr int kRounds = 150;
    openAdapters(2);
    // Each round the second adapter comes back with the other of two addresses.
    const std::set<std::string> published { "", "10.1.0.1", "10.1.77.201" };
    std::atomic<bool> done { false };
    std::thread watcher([&] {
        for (int round = 0; round < kRounds; ++round) {
            net.setAdapters({});
            net.addAdapter("eth0", "10.0.0.1", "255.255.255.0", test::kPcMac0);
            net.addAdapter("eth1", round % 2 ? "10.1.77.201" : "10.1.0.1", "255.255.0.0", test::kPcMac1);
            InitNetwork();
            CloseAllSockets();
            OpenSocket(false);
            RefillLocalAddresses();
        }
        done = true;
    });
    std::thread reader([&] {
        ConfigSocketIndex = 1;
        while (!done) {
            QueryConfig(MakeRequestHeader(ServerIdChars { '0', '0', '0', '0', 'C', '7' }, OPCODE_SNMP, 0), nullptr, {});
            FindTarvelSend();
            EXPECT_TRUE(published.contains(TextOf(AdapterIp[1]))) << "a row read half written";
            EXPECT_TRUE(published.contains(TextOf(LocalIpTable[1]))) << "a row read half written";
            const platform::SockAddrIn bound = BoundAddr[1];
            EXPECT_TRUE(published.contains(bound.ip == 0 ? "" : platform::IpToText(bound.ip)));
        }
    });
    watcher.join();
    reader.join();
}
