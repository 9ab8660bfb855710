#pragma once
// The information panel below the server tree (InfoTreeView): what the selected server
// reports about itself, in up to three groups (board information, TCP/IP status, and
// the wireless status of a wireless server). TInfoPanel owns the tree and fills it; the
// main window shows, hides and sizes it (Mainselection.cpp).

#include "link/Configrecords.h"

#include <array>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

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

// The panel's tree (InfoTreeView) and what it shows. GUI thread only.
class TInfoPanel {
public:
    // The tree goes into `parent`, which owns it.
    explicit TInfoPanel(QWidget* parent);
    TInfoPanel(const TInfoPanel&) = delete;
    TInfoPanel& operator=(const TInfoPanel&) = delete;

    QTreeWidget* View() const { return view_; }

    // Queries the server of a server node and shows its answers. The node is not trusted
    // after the queries' waits: the discovery's refresh may delete it meanwhile. A query
    // asked for while one runs does nothing.
    void ShowDetail(QTreeWidgetItem* serverNode, bool showProgress);
    // The root alone for configType -1, else the root with the general and TCP/IP groups.
    void Build(int configType);
    void SetImages(int configType);
    // The panel's empty shape, collapsed: what it shows with no server selected.
    void Reset();
    // The group of the root with this text (childIndex -1), or its child at childIndex;
    // null when there is none.
    QTreeWidgetItem* FindNode(const std::string& groupText, int childIndex) const;
    void MarkUnknown(int configType, const std::string& groupText);

private:
    QTreeWidget* view_;
    bool queryRunning_ = false;
};

} // namespace veltrane::console
