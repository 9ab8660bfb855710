#pragma once
// The debugger output: where trace lines end up. On Linux a line goes to standard
// error when VELTRANE_DEBUG is set (non-empty and not "0"), else nowhere; when
// VELTRANE_DEBUG_ONLY is set too (non-empty), only the lines that contain its text. Tests
// install a capture to see the lines instead (it gets every line). Safe to call from any
// thread.

#include <functional>
#include <string_view>

namespace veltrane::platform {

// Receives each trace line, without a line end.
using DebugCapture = std::function<void(std::string_view line)>;

// Sends one trace line to the debugger output (or to the installed capture).
void OutputDebugLine(std::string_view line);

// Installs a capture in place of standard error and returns the one it replaces; an
// empty function restores the ordinary output. A capture may run on any thread that
// traces, possibly on several at once, and may outlive its removal by one call.
DebugCapture SetDebugCapture(DebugCapture capture);

// Whether VELTRANE_DEBUG asks for trace lines on standard error.
bool DebugOutputEnabled();

// Whether a trace line would reach anyone now (a capture, or standard error): a line that
// would not need not be formatted.
bool DebugOutputWanted();

} // namespace veltrane::platform
