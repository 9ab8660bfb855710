#include "platform/Net.h"

#include "platform/PosixNet.h"

#include <atomic>

namespace veltrane::platform {

namespace {
    std::atomic<NetApi*> g_installed { nullptr };
} // namespace

NetApi& Net()
{
    static PosixNet real;
    NetApi* installed = g_installed.load();
    return installed ? *installed : real;
}

void InstallNet(NetApi* net)
{
    g_installed.store(net);
}

} // namespace veltrane::platform
