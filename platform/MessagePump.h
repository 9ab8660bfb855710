#pragma once
// Waits of the link layer process the calling thread's pending messages, so that a
// window stays alive while the GUI thread waits for a server. The console installs
// the pump for its GUI thread; on every other thread ProcessMessages does nothing.

#include <functional>

namespace veltrane::platform {

// Installs the pump for the calling thread (the GUI thread); an empty function removes it.
void SetMessagePump(std::function<void()> pump);

// Runs the pump when called on the thread that installed it.
void ProcessMessages();

// True while the calling thread runs the pump: whatever it handles now (a close request,
// say) interrupts a wait of the link layer further down the stack, which goes on with
// its sockets and records once the handler returns.
bool InsideMessagePump();

} // namespace veltrane::platform
