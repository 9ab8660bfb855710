#include "console/Serverdata.h"

#include "link/Versiontext.h"

#include <cstdio>

namespace veltrane::console {

std::string MacToText(const link::MacBytes& mac)
{
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", mac[i]);
        if (i > 0)
            text += ':';
        text += digits;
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
