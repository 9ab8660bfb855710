/*
 * Builds the texts and checks read from a server record: its address as text, its caption, and
 * whether its configuration service is reached over TCP.
 */
#include "console/Serverdata.h"

#include "link/Versiontext.h"

namespace veltrane::console {

std::string MacToText(const link::MacBytes& mac)
{
    // Formatted by hand: every discovery pass formats every server's address.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Three characters per byte less the last separator, all set to colons first; the loop writes
    // only the digit pairs, so byte 0xAB at index 1 fills positions 3 and 4 with 'A' and 'B'.
    std::string text(mac.size() * 3 - 1, ':');
    for (std::size_t i = 0; i < mac.size(); ++i) {
        text[i * 3] = kDigits[mac[i] >> 4];
        text[i * 3 + 1] = kDigits[mac[i] & 0x0F];
    }
    return text;
}

bool TcpAllowed(std::string_view location, std::string_view configdVersion)
{
    return (location == LOCATION_LOCAL || location == LOCATION_WAN)
        && link::VersionAtLeast(configdVersion, kTcpConfigdVersion);
}

bool TcpAllowed(const ServerData& server)
{
    return TcpAllowed(server.Location, server.ConfigdVersion);
}

std::string DiscoveredCaption(const ServerData& server)
{
    std::string caption = server.Name + " - " + server.Ip;
    if (server.Location == LOCATION_REMOTE || (server.Location == LOCATION_NONE && !server.Model.empty()))
        caption += " [ Model : " + server.Model + " ]";
    return caption;
}

} // namespace veltrane::console
