#pragma once
// The link layer's trace and log: DebugPrint sends a formatted trace line to the
// debugger output; WriteDebugLog is the sink of the detailed log lines, which it
// discards.

#include <cstddef>
#include <functional>
#include <string>

namespace veltrane::link {

// The longest trace line with its terminating zero, and the formatted text it holds
// after the "VL:" prefix.
inline constexpr std::size_t kTraceLineSize = 1024;
inline constexpr std::size_t kTraceTextMax = kTraceLineSize - 4;

// Builds "VL:" + the formatted text, cut to kTraceTextMax characters of text, and sends
// it to the debugger output. Safe from any thread: the line is built on the caller's
// stack.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log sink: takes the text and discards it.
void WriteDebugLog(const std::string& text);

// For tests: a function that sees each text handed to WriteDebugLog; an empty function
// removes it. Returns the one it replaces.
using DebugLogHook = std::function<void(const std::string& text)>;
DebugLogHook SetDebugLogHook(DebugLogHook hook);

// Scratch text for composing a log line. One per thread, so that the threads that
// compose log lines at the same time (GUI, discovery, print threads) never share it.
extern thread_local std::string LogText;

} // namespace veltrane::link
