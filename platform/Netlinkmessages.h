#pragma once
// Walks the netlink messages of one received datagram, never past the bytes that arrived.
// (The kernel's NLMSG_OK and NLMSG_NEXT compare its unsigned lengths with a signed count.)

#include <linux/netlink.h>

#include <algorithm>
#include <cstddef>

namespace veltrane::platform {

// Calls visit(header) for each whole message in order; stops at the first message that
// does not fit what is left, or when visit returns false.
template <class Visit> void ForEachNetlinkMessage(const void* data, std::size_t size, Visit&& visit)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(bytes + offset);
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - offset)
            return;
        if (!visit(*header))
            return;
        offset += std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), size - offset);
    }
}

} // namespace veltrane::platform
