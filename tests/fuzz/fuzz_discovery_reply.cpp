// Fuzzes the discovery reply parser (and the request decoder the simulated board uses)
// with arbitrary datagrams, sender addresses, adapter slots and filters.
//
// Input: byte 0 the filter (a signed byte), bytes 1 to 4 the sender's address, byte 5
// the adapter slot, the rest the received datagram.
#include "fuzz_require.h"
#include "link/Discoveryrecords.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace veltrane::link;

namespace {

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const int filter = static_cast<int8_t>(data[0]);
    const Ipv4Address sender { data[1], data[2], data[3], data[4] };
    const uint32_t adapterIndex = data[5];
    const std::span<const uint8_t> datagram(data + 6, size - 6);

    if (const auto server = ParseDiscoveryReply(datagram, filter, sender, adapterIndex)) {
        require(datagram.size() == TDiscoveryReply::kSize);
        require(ConfigdTypePassesFilter(server->ConfigdType, filter));
        require(server->Id == ServerIdFromMac(server->Mac));
        for (char c : server->Id)
            require(isUpperHex(c));
        require(server->ipText() == Ipv4ToText(sender));
        require(server->AdapterIndex == adapterIndex);
        require(!server->modelText().empty());
        require(server->nameText().size() <= 16 && server->modelText().size() <= 20 + 4
            && server->text32().size() <= 32 && server->firmwareVersionText().size() <= 8
            && server->configdVersionText().size() <= 4);
    }

    TDiscoveryRequest request;
    if (request.unpack(datagram)) {
        require(datagram.size() >= TDiscoveryRequest::kSize);
        TDiscoveryRequest again;
        require(again.unpack(request.packed()) && again == request);
    }
    return 0;
}
