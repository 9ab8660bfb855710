/*
 * DebugPrint builds a prefixed trace line on the caller's stack, and only while debugger output is
 * wanted. WriteDebugLog hands its text to the installed hook, or drops it when none is installed.
 * SetDebugLogHook swaps that hook under a mutex. The hook is held through a shared pointer, so
 * WriteDebugLog can call it outside the lock and it stays alive even if it is replaced during the
 * call.
 */
#include "link/Debugprint.h"

#include "platform/DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace veltrane::link {

thread_local std::string LogText;

namespace {

    constexpr char kPrefix[] = "VL:";
    constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    // 3 prefix characters + 1020 text characters + 1 terminating zero = 1024.
    static_assert(kPrefixLength + kTraceTextMax + 1 == kTraceLineSize);

    std::mutex g_hookMutex;
    std::shared_ptr<const DebugLogHook> g_installedHook;

} // namespace

void DebugPrint(const char* format, ...)
{
    // Unread lines are not formatted: some are traced for every chunk of an upload.
    if (!platform::DebugOutputWanted())
        return;
    char line[kTraceLineSize];
    std::memcpy(line, kPrefix, kPrefixLength);
    // Terminated here so that a null format still sends the bare prefix "VL:".
    line[kPrefixLength] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // vsnprintf cuts the text so that it and its terminating zero fit what is left.
        const int written = std::vsnprintf(line + kPrefixLength, sizeof line - kPrefixLength, format, args);
        va_end(args);
        // A negative result leaves the buffer's contents unspecified, so the line falls back to
        // the bare prefix.
        if (written < 0)
            line[kPrefixLength] = '\0';
    }
    platform::OutputDebugLine(line);
}

void WriteDebugLog(const std::string& text)
{
    std::shared_ptr<const DebugLogHook> hook;
    {
        std::lock_guard lock(g_hookMutex);
        // Copied under the lock and called outside it, so a hook that calls SetDebugLogHook cannot
        // deadlock.
        hook = g_installedHook;
    }
    if (hook)
        (*hook)(text);
}

DebugLogHook SetDebugLogHook(DebugLogHook hook)
{
    std::shared_ptr<const DebugLogHook> next;
    // An empty function is stored as a null pointer, which makes WriteDebugLog discard the text.
    if (hook)
        next = std::make_shared<const DebugLogHook>(std::move(hook));
    std::lock_guard lock(g_hookMutex);
    std::shared_ptr<const DebugLogHook> previous = std::exchange(g_installedHook, std::move(next));
    return previous ? *previous : DebugLogHook();
}

} // namespace veltrane::link
