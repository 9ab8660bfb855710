#pragma once
// The shell's part that the program uses: open a URL with the user's default handler
// (the browser for "http://"). No shell runs and no command line is built from text: the
// console installs an opener that hands the URL to the desktop (QDesktopServices), and
// without one nothing opens. Tests put a recorder in its place.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace veltrane::platform {

// Opens one URL; true when the desktop took it.
using UrlOpener = std::function<bool(const std::string& url)>;

// Installs the opener; an empty function removes it. Returns the one it replaces.
UrlOpener SetUrlOpener(UrlOpener opener);
bool HasUrlOpener();

// Hands the URL to the installed opener. False when none is installed or it refused.
// Safe from any thread; the opener runs on the calling thread.
bool OpenUrl(const std::string& url);

// For tests: records every URL instead of opening it, for its own life, then puts the
// previous opener back.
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
