/*
 * Returns the link layer's globals to their start between tests, and sends its debug log into a
 * LogCapture's lines while one exists.
 */
#include "tests/support/LinkState.h"

#include "link/Findtarvelthread.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Readthread.h"
#include "link/Stopscope.h"
#include "link/Transport.h"

#include <mutex>

namespace veltrane::test {

void ResetLinkState()
{
    link::DiscoveryStopFlag = false;
    link::CloseAllSockets();
    link::BoundAddr.clear();
    link::BroadcastAddr.clear();
    link::AdapterCount = 0;
    link::NetworkPresent = false;
    link::AdapterIp.clear();
    link::AdapterMask.clear();
    link::AdapterName.clear();
    link::AdapterMac.clear();
    link::LocalAddressCount = 0;
    link::LocalIpTable.clear();
    link::LocalMaskTable.clear();
    link::PreviousAddressCount = 0;
    link::ConfigSocketIndex = 0;
    link::LastChunkFlag = false;
    link::SetApplicationTitle(std::string(link::kDefaultApplicationTitle));
    // The server list is guarded by its own mutex, which is taken last and held only for the
    // clear.
    std::lock_guard lock(link::ServerListMutex);
    link::ServerInfoList.clear();
}

LogCapture::LogCapture()
{
    // The hook captures this, which is why copying is deleted and why the destructor clears the
    // hook before lines goes away.
    link::SetDebugLogHook([this](const std::string& text) { lines.push_back(text); });
}

LogCapture::~LogCapture()
{
    link::SetDebugLogHook({});
}

bool LogCapture::contains(const std::string& part) const
{
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace veltrane::test
