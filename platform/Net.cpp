/*
 * Default forms of two NetApi members, built only on the virtual primitives: a batch receive that
 * loops over recvFromQueued, and a pause that is a socket-less selectOrWake.
 */
#include "platform/Net.h"

#include "platform/Wakeevent.h"

#include <vector>

namespace veltrane::platform {

int NetApi::recvFromQueuedBatch(SocketHandle s, uint8_t* buffers, int capacity, std::span<ReceivedDatagram> out)
{
    int taken = 0;
    for (ReceivedDatagram& datagram : out) {
        // Datagram i lands at buffers + i * capacity; with capacity 1500 the third one goes to
        // offset 3000.
        uint8_t* buffer = buffers + static_cast<std::ptrdiff_t>(taken) * capacity;
        const int n = recvFromQueued(s, buffer, capacity, &datagram.from);
        if (n == kNothingQueued)
            break;
        // An oversized datagram still counts as taken, with kSocketError and WSAEMSGSIZE, so the
        // caller learns it was dropped.
        if (n < 0 && lastError() != WSAEMSGSIZE) {
            // A failure after datagrams were taken waits for the next call.
            if (taken == 0)
                return kSocketError;
            break;
        }
        datagram.length = n < 0 ? kSocketError : n;
        datagram.error = n < 0 ? WSAEMSGSIZE : 0;
        ++taken;
    }
    return taken;
}

bool NetApi::sleepUnless(int ms, std::span<const WakeEvent* const> wake)
{
    std::vector<SocketHandle> readable;
    selectOrWake({}, ms, readable, wake);
    // The wait's own result is ignored: only whether an event is set once it ends matters.
    return !AnySet(wake);
}

} // namespace veltrane::platform
