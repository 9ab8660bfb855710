#pragma once
// The link layer's part of the main window's shutdown, in the order that is safe here:
// the threads that use the adapter sockets end first, and only then are the sockets
// closed. Closing a descriptor that another thread still sends or waits on is a race:
// the number can be handed to the next socket or file opened meanwhile, which the
// thread would then use, and a close does not even wake a wait on that descriptor.

#include <functional>

namespace veltrane::link {

class TFindTarvelThread;
class TNotifyAddrChangeThread;

enum class LinkThread { Discovery, AddrChange };

// Run on the calling thread around each thread's stop, for the console's trace lines
// and the repaint of its closing notice. Either may be empty.
struct LinkShutdownHooks {
    std::function<void(LinkThread)> stopping; // before the thread is asked to end
    std::function<void(LinkThread)> stopped; // once it has ended
};

// Stops the link layer for good, in this order:
// sets DiscoveryStopFlag: running broadcasts, collections of replies and adapter
//    re-enumerations end at once (the flag's event wakes their waits);
// the discovery thread, when given: Terminate, then wait until it has ended;
//    FindTarvelThread is cleared when it points to it;
// the address-change watcher, when given: Terminate, CancelAddrWatch, then wait until
//    it has ended; NotifyAddrChangeThread is cleared when it points to it;
// the discovery calls of other threads (the restart wait's search): waits until none
//    runs, serving synchronised calls meanwhile;
// CloseAllSockets (the configuration connections in slots 10 and 29 included) and
//    CleanupWinsock.
// Either thread may be null or never started; the objects are not freed. Call it on the
// GUI thread, after the console has set its Closing flag: its waits serve the threads'
// synchronised calls, so a thread blocked in one still ends, and a closing console keeps
// the watcher from starting another re-initialisation. With both threads in any state it
// returns within a few tenths of a second. Calling it again does no harm.
void ShutDownLinkLayer(
    TFindTarvelThread* discovery, TNotifyAddrChangeThread* watcher, const LinkShutdownHooks& hooks = {});

} // namespace veltrane::link
