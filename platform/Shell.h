#pragma once
// The shell's part that the program uses: open a URL with the user's default handler
// (the browser for "http://"). No shell runs and no command line is built from text: the
// console installs an opener that hands the URL to the desktop (QDesktopServices), and
// without one nothing opens.

#include <functional>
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

// Starts a program of the desktop (argv[0] looked up in PATH, the rest its arguments as
// they are: no shell reads them) and does not wait for it. False when it cannot be found
// or started. Tests install a starter that records instead; an empty function goes back
// to the real start.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv)>;
ProgramStarter SetProgramStarter(ProgramStarter starter);
bool StartProgram(const std::vector<std::string>& argv);

} // namespace veltrane::platform
