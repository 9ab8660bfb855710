#pragma once
// Records every URL the program would open instead of opening it, for its own life,
// then puts the previous opener back.

#include "platform/Shell.h"

#include <mutex>
#include <string>
#include <vector>

namespace veltrane::platform {

class UrlRecorder {
public:
    UrlRecorder();
    ~UrlRecorder();
    UrlRecorder(const UrlRecorder&) = delete;
    UrlRecorder& operator=(const UrlRecorder&) = delete;

    std::vector<std::string> Urls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    UrlOpener previous_;
};

} // namespace veltrane::platform
