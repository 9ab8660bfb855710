/*
 * Hands out the process's window list: the one installed last, or else a function-local host
 * instance whose CloseWindowTitled always answers that no window of that title was found.
 */
#include "platform/Toplevelwindows.h"

#include <atomic>

namespace veltrane::platform {

namespace {
    std::atomic<TopLevelWindowsApi*> g_installed { nullptr };
} // namespace

TopLevelWindowsApi& TopLevelWindows()
{
    static HostTopLevelWindows host;
    TopLevelWindowsApi* installed = g_installed.load();
    return installed ? *installed : host;
}

void InstallTopLevelWindows(TopLevelWindowsApi* windows)
{
    g_installed.store(windows);
}

bool HostTopLevelWindows::CloseWindowTitled(const std::string&)
{
    return false;
}

} // namespace veltrane::platform
