#pragma once
// The shell's part that the program uses: open a URL with the user's default handler
// (the browser for "http://"). No shell runs and no command line is built from text: the
// console installs an opener that hands the URL to the desktop (QDesktopServices), and
// without one nothing opens.

#include <functional>
#include <string>

namespace veltrane::platform {

// Opens one URL; true when the desktop took it.
using UrlOpener = std::function<bool(const std::string& url)>;

// Installs the opener; an empty function removes it. Returns the one it replaces.
UrlOpener SetUrlOpener(UrlOpener opener);
bool HasUrlOpener();

// Hands the URL to the installed opener. False when none is installed or it refused.
// Safe from any thread; the opener runs on the calling thread.
bool OpenUrl(const std::string& url);

} // namespace veltrane::platform
