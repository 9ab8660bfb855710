#pragma once
// The information panel below the server tree (InfoTreeView): what the selected server
// reports about itself, in up to three groups (board information, TCP/IP status, and
// the wireless status of a wireless server). The panel's handlers are members of the
// main window (Infopanel.cpp); this header holds the texts and rules they use.

#include "link/Configrecords.h"

#include <array>
#include <string>

namespace veltrane::console {

// The labels of the panel in the user-interface language. Each child's text is its
// label followed directly by the value.
struct InfoLabels {
    std::string general; // group 1
    std::array<std::string, 4> generalChildren; // model, firmware, serial, MAC
    std::string tcpIp; // group 2
    std::array<std::string, 5> tcpIpChildren; // address, mask, gateway, DHCP server, lease
    std::string wireless; // group 3
    // SSID, BSSID, channel, network type, link quality, signal strength, security
    std::array<std::string, 7> wirelessChildren;
    std::string seconds; // the unit of a lease time other than 0
    std::string infrastructure;
    std::string adHoc;
    std::string noSecurity;
};
InfoLabels InfoLabelsForLanguage();

// Positions of the wireless children.
inline constexpr int kLinkQualityChild = 4;
inline constexpr int kSignalStrengthChild = 5;

// The level (0 to 4) of a signal value: 0 for 0, else v / 26 + 1. Values outside 0 to
// 100 are taken as their nearest end, so the level always names a signal word.
int SignalLevel(int value);

// Values as the panel shows them.
std::string IpStatusText(const link::TTcpIpConfig& status); // "10.0.0.5 (DHCP)"
std::string LeaseTimeText(int32_t seconds, const InfoLabels& labels); // "86400 seconds", "0 second"
std::string NetworkModeText(int32_t mode, const InfoLabels& labels);
std::string SecurityText(int32_t security, const InfoLabels& labels);

// The server tree's height that the shown panel leaves it: 20 per node and 40 more, at
// least 100.
int InfoTreeNeededHeight(int nodeCount);

} // namespace veltrane::console
