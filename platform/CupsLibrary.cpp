/*
 * Holds the table of libcups functions and fills it from the system library once, at the first
 * call of CupsLoaded, from whichever thread makes it.
 */
#include "platform/CupsLibrary.h"

#include "platform/DebugOutput.h"
#include "platform/Sharedlibrary.h"

#include <mutex>
#include <string>

namespace veltrane::platform::cupsclient {

CupsCalls cups;

namespace {

    // The soname of the CUPS 2 library the spooler is built against.
    constexpr const char* kCupsLibrary = "libcups.so.2";

} // namespace

bool CupsLoaded()
{
    static std::once_flag once;
    static bool loaded = false;
    // Threads that call at once wait here until the first has loaded; a failed load is never tried
    // again.
    std::call_once(once, [] {
        std::string error;
// Each name in the list becomes a slot pairing its symbol text with its pointer in cups.
#define VELTRANE_CUPS_SLOT(name) FunctionSlot(#name, cups.name),
        loaded = SharedLibrary::OpenSystemFunctions(
            kCupsLibrary, { VELTRANE_CUPS_CALLS(VELTRANE_CUPS_SLOT) }, error);
#undef VELTRANE_CUPS_SLOT
        if (!loaded)
            OutputDebugLine("VL:CUPS: " + error + ": printing is not available");
    });
    return loaded;
}

} // namespace veltrane::platform::cupsclient
