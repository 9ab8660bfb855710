#include "platform/Shell.h"

#include <mutex>
#include <utility>

namespace veltrane::platform {

namespace {

    std::mutex g_openerMutex;
    UrlOpener g_installedOpener;

} // namespace

UrlOpener SetUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(g_openerMutex);
    return std::exchange(g_installedOpener, std::move(opener));
}

bool HasUrlOpener()
{
    std::lock_guard lock(g_openerMutex);
    return static_cast<bool>(g_installedOpener);
}

bool OpenUrl(const std::string& url)
{
    UrlOpener opener;
    {
        // A copy, so that the opener runs without the lock (it may take its time).
        std::lock_guard lock(g_openerMutex);
        opener = g_installedOpener;
    }
    return opener ? opener(url) : false;
}

} // namespace veltrane::platform
