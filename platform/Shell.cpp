#include "platform/Shell.h"

#include <mutex>
#include <utility>

namespace veltrane::platform {

namespace {

    std::mutex openerMutex;
    UrlOpener installedOpener;

} // namespace

UrlOpener SetUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(openerMutex);
    return std::exchange(installedOpener, std::move(opener));
}

bool HasUrlOpener()
{
    std::lock_guard lock(openerMutex);
    return static_cast<bool>(installedOpener);
}

bool OpenUrl(const std::string& url)
{
    UrlOpener opener;
    {
        // A copy, so that the opener runs without the lock (it may take its time).
        std::lock_guard lock(openerMutex);
        opener = installedOpener;
    }
    return opener ? opener(url) : false;
}

} // namespace veltrane::platform
