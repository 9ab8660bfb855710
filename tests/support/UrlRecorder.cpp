/*
 * Swaps in a URL opener that only stores each URL under a lock and returns true, then puts the
 * saved opener back on destruction.
 */
#include "tests/support/UrlRecorder.h"

#include <utility>

namespace veltrane::platform {

UrlRecorder::UrlRecorder()
{
    previous_ = SetUrlOpener([this](const std::string& url) {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        return true;
    });
}

UrlRecorder::~UrlRecorder()
{
    SetUrlOpener(std::move(previous_));
}

std::vector<std::string> UrlRecorder::Urls() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a caller's list cannot change while the opener
    // appends from another thread.
    return urls_;
}

} // namespace veltrane::platform
