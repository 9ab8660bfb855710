#include "console/Serverdata.h"

#include "console/Mainwindowlink.h"
#include "link/Versiontext.h"

#include <cstdio>

namespace veltrane::console {

ServerIdentity IdentityOf(const ServerData& server)
{
    return { server.Name, server.Ip, server.MacText, server.Id, server.Location, server.Model,
        server.FirmwareVersion, server.ConfigdVersion, server.NetworkType, server.UdpSocketIndex,
        server.TcpSocket, server.ConfigdType, server.UsbPortCount, server.Online };
}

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

bool TcpAllowed(const ServerData& server)
{
    return (server.Location == LOCATION_LOCAL || server.Location == LOCATION_WAN)
        && link::VersionAtLeast(server.ConfigdVersion, kTcpConfigdVersion);
}

std::string DiscoveredCaption(const ServerData& server)
{
    std::string caption = server.Name + " - " + server.Ip;
    if (server.Location == LOCATION_REMOTE || (server.Location == LOCATION_NONE && !server.Model.empty()))
        caption += " [ Model : " + server.Model + " ]";
    return caption;
}

} // namespace veltrane::console
