#include "console/Serverdata.h"

#include <QString>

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

bool VersionAtLeast(const std::string& version, std::string_view minimum)
{
    const QString left = QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size()));
    const QString right = QString::fromUtf8(minimum.data(), static_cast<qsizetype>(minimum.size()));
    return QString::localeAwareCompare(left, right) >= 0;
}

bool TcpAllowed(const ServerData& server)
{
    return (server.Location == LOCATION_LOCAL || server.Location == LOCATION_WAN)
        && VersionAtLeast(server.ConfigdVersion, kTcpConfigdVersion);
}

std::string DiscoveredCaption(const ServerData& server)
{
    std::string caption = server.Name + " - " + server.Ip;
    if (server.Location == LOCATION_REMOTE || (server.Location == LOCATION_NONE && !server.Model.empty()))
        caption += " [ Model : " + server.Model + " ]";
    return caption;
}

} // namespace veltrane::console
