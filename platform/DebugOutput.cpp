#include "platform/DebugOutput.h"

#include "platform/Fdio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace veltrane::platform {

namespace {

    std::mutex g_captureMutex;
    // Held by shared pointer so that a line in flight keeps its capture alive while
    // another thread replaces it.
    std::shared_ptr<const DebugCapture> g_installedCapture;

    // Whether a capture is installed, readable without the lock.
    std::atomic<bool> g_captureInstalled { false };

    // Serialises the writes to standard error so that lines of several threads never mix.
    std::mutex g_stderrMutex;

} // namespace

bool DebugOutputWanted()
{
    return g_captureInstalled.load() || DebugOutputEnabled();
}

bool DebugOutputEnabled()
{
    const char* value = std::getenv("VELTRANE_DEBUG");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void OutputDebugLine(std::string_view line)
{
    std::shared_ptr<const DebugCapture> capture;
    {
        std::lock_guard lock(g_captureMutex);
        capture = g_installedCapture;
    }
    if (capture) {
        (*capture)(line);
        return;
    }
    if (!DebugOutputEnabled())
        return;
    // VELTRANE_DEBUG_ONLY keeps the lines that contain its text: one kind of line can be
    // followed without the cost and the noise of all the others.
    const char* only = std::getenv("VELTRANE_DEBUG_ONLY");
    if (only != nullptr && only[0] != '\0' && line.find(only) == std::string_view::npos)
        return;
    // One write per line keeps each line whole even when other processes share the stream.
    // Many trace formats end in their own newline; a second one would print a blank line.
    std::string text(line);
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    std::lock_guard lock(g_stderrMutex);
    // Nowhere to report a failing trace.
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

DebugCapture SetDebugCapture(DebugCapture capture)
{
    std::shared_ptr<const DebugCapture> next;
    if (capture)
        next = std::make_shared<const DebugCapture>(std::move(capture));
    std::lock_guard lock(g_captureMutex);
    g_captureInstalled.store(next != nullptr);
    std::shared_ptr<const DebugCapture> previous = std::exchange(g_installedCapture, std::move(next));
    return previous ? *previous : DebugCapture();
}

} // namespace veltrane::platform
