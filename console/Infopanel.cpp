// The server information panel of the main window: its labels and values, and its
// contents from a server's replies. See Infopanel.h.

#include "console/Infopanel.h"

#include "console/Appglobals.h"
#include "console/Displaytext.h"
#include "console/Reconst.h"
#include "console/Servertree.h"
#include "console/Statusform.h"
#include "console/Treeimages.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "link/Versiontext.h"

#include <QProgressBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace veltrane::console {

namespace {

    using link::WriteDebugLog;

    // InfoTreeNeededHeight uses these three: 3 nodes need 3*20+40 = 100, and 2 nodes need 80,
    // which is raised to the least 100.
    constexpr int kHeightPerNode = 20;
    constexpr int kNodeHeightExtra = 40;
    constexpr int kLeastTreeNeed = 100;
    // Connect timeout given to OpenSocketTCPIP when ShowDetail has to open a TCP connection to a
    // server that has none.
    constexpr int kTcpConnectSeconds = 2;


    // Picks the Japanese or English text number through UiText and returns a std::string, so
    // labels can be joined with + and compared.
    std::string uiText(int japanese, int english)
    {
        return std::string(UiText(japanese, english));
    }

    // A null node is ignored because FindNode returns null for a missing group or child, and
    // callers pass its result straight in.
    void setText(QTreeWidgetItem* node, const std::string& text)
    {
        if (node != nullptr)
            node->setText(0, ToDisplayText(text));
    }

    // The six ID characters of a server as the configuration protocol addresses it.
    link::ServerIdChars serverIdOf(const std::string& id)
    {
        // Zero-filled first: a shorter ID leaves trailing zero characters (e.g. "AB" gives 'A','B'
        // and four zeros), and a longer one is cut to the array's size.
        link::ServerIdChars chars {};
        std::copy_n(id.begin(), std::min(id.size(), chars.size()), chars.begin());
        return chars;
    }

    // Does nothing while there is no status form, so queries run the same with or without a
    // progress window.
    void setProgress(int value)
    {
        if (StatusForm != nullptr)
            StatusForm->ProgressBar->setValue(value);
    }

    void closeProgress()
    {
        if (StatusForm == nullptr)
            return;
        // The bar is filled to its maximum before closing, also when a query stops early.
        StatusForm->ProgressBar->setValue(StatusForm->ProgressBar->maximum());
        StatusForm->close();
    }



} // namespace

// --- Texts and rules ---

InfoLabels InfoLabelsForLanguage()
{
    // Only the network-mode words depend on this: Japanese uses one text number for both
    // languages, while English uses resource strings.
    const bool japanese = UiLanguage == "Japanese";
    InfoLabels labels;
    labels.general = uiText(202, 482);
    labels.generalChildren = { uiText(203, 483), uiText(204, 484), uiText(205, 485), uiText(206, 486) };
    labels.tcpIp = uiText(207, 487);
    labels.tcpIpChildren
        = { uiText(208, 488), uiText(209, 489), uiText(210, 490), uiText(211, 491), uiText(212, 492) };
    labels.wireless = uiText(213, 493);
    // This order fixes the child positions: link quality must stay 5th and signal strength 6th to
    // match kLinkQualityChild and kSignalStrengthChild.
    labels.wirelessChildren = { LoadResourceString(SSsid), LoadResourceString(SBssid), uiText(216, 496),
        uiText(217, 497), uiText(220, 498), uiText(221, 499), uiText(222, 500) };
    labels.seconds = uiText(223, 501);
    labels.infrastructure = japanese ? uiText(218, 218) : LoadResourceString(SInfrastructure);
    labels.adHoc = japanese ? uiText(219, 219) : LoadResourceString(SAdHoc);
    labels.noSecurity = uiText(263, 537);
    return labels;
}

int SignalLevel(int value)
{
    // Zero and negative values are level 0.
    if (value <= 0)
        return 0;
    // Clamped to 100 before dividing: 25 gives 1, 26 gives 2, 100 and 150 give 4. The result
    // indexes SignalLevelNames and offsets the signal images, so it must stay within 0 to 4.
    return std::min(value, 100) / 26 + 1;
}

std::string IpStatusText(const link::TTcpIpConfig& status)
{
    // Any DhcpOn other than 1 counts as static. With DHCP on, DhcpFailed 1 selects the failed
    // text, and any other value plain DHCP.
    const ResourceString& how = status.DhcpOn != 1 ? SIp_Static
        : status.DhcpFailed == 1                   ? SIp_DhcpFailed
                                                   : SIp_Dhcp;
    return link::Ipv4ToText(status.Ip) + " " + LoadResourceString(how);
}

std::string LeaseTimeText(int32_t seconds, const InfoLabels& labels)
{
    // Zero takes the singular unit from the resource strings instead of labels.seconds.
    if (seconds == 0)
        return "0 " + LoadResourceString(SSecond);
    return std::to_string(seconds) + " " + labels.seconds;
}

std::string NetworkModeText(int32_t mode, const InfoLabels& labels)
{
    // Mode 0 is infrastructure; every other value is shown as ad hoc.
    return mode == 0 ? labels.infrastructure : labels.adHoc;
}

std::string SecurityText(int32_t security, const InfoLabels& labels)
{
    // Only codes 1, 2 and 4 name a security; 0, 3 and any other value fall to the no-security
    // label.
    switch (security) {
    case 1:
        return LoadResourceString(SSec_Wep);
    case 2:
        return LoadResourceString(SSec_WpaPsk);
    case 4:
        return LoadResourceString(SSec_Wpa2Psk);
    default:
        return labels.noSecurity;
    }
}

int InfoTreeNeededHeight(int nodeCount)
{
    return std::max(nodeCount * kHeightPerNode + kNodeHeightExtra, kLeastTreeNeed);
}

// --- The panel's contents ---

TInfoPanel::TInfoPanel(QWidget* parent)
    : view_(new QTreeWidget(parent))
{
    view_->setObjectName("InfoTreeView");
    view_->setHeaderHidden(true);
    view_->setColumnCount(1);
    // Same indentation as the server tree, so both trees line up.
    view_->setIndentation(TServerTree::kIndent);
    // Read-only: the panel only displays values.
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TInfoPanel::Reset()
{
    // Build(-1) leaves only the titled root, and SetImages(-1) gives it its image.
    Build(-1);
    SetImages(-1);
    view_->collapseAll();
}


void TInfoPanel::Build(int configType)
{
    // Deletes every item, so node pointers taken earlier from FindNode are invalid afterwards. The
    // wireless group is never built here; ShowDetail adds it on demand.
    view_->clear();
    auto* root = new QTreeWidgetItem(view_);
    root->setText(0, ToQString(ApplicationTitle()));
    if (configType == -1)
        return;
    const InfoLabels labels = InfoLabelsForLanguage();
    auto* general = new QTreeWidgetItem(root);
    general->setText(0, ToQString(labels.general));
    for (const std::string& label : labels.generalChildren)
        new QTreeWidgetItem(general, QStringList { ToQString(label) });
    auto* tcpIp = new QTreeWidgetItem(root);
    tcpIp->setText(0, ToQString(labels.tcpIp));
    for (const std::string& label : labels.tcpIpChildren)
        new QTreeWidgetItem(tcpIp, QStringList { ToQString(label) });
}

void TInfoPanel::SetImages(int configType)
{
    QTreeWidgetItem* root = view_->topLevelItem(0);
    if (root == nullptr)
        return;
    SetNodeImage(root, TreeImageList(), kInfoRootImage);
    if (configType == -1)
        return;
    // Relies on Build's order: general is the first child and TCP/IP the second.
    SetNodeImage(root->child(0), TreeImageList(), kInfoGeneralImage);
    SetNodeImage(root->child(1), TreeImageList(), kInfoTcpIpImage);
}

QTreeWidgetItem* TInfoPanel::FindNode(const std::string& groupText, int childIndex) const
{
    QTreeWidgetItem* root = view_->topLevelItem(0);
    if (root == nullptr)
        return nullptr;
    const QString text = ToQString(groupText);
    // Groups are matched by their displayed text, and the first match wins; an out-of-range
    // childIndex gives null.
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* group = root->child(i);
        if (group->text(0) != text)
            continue;
        if (childIndex == -1)
            return group;
        return childIndex >= 0 && childIndex < group->childCount() ? group->child(childIndex) : nullptr;
    }
    return nullptr;
}

// Replaces each child's text with its bare label plus "?", dropping the old value. A missing group
// or a text that matches no group does nothing.
void TInfoPanel::MarkUnknown(int /*configType*/, const std::string& groupText)
{
    const InfoLabels labels = InfoLabelsForLanguage();
    auto mark = [this, &groupText](const auto& childLabels) {
        QTreeWidgetItem* group = FindNode(groupText, -1);
        if (group == nullptr)
            return;
        const int count = std::min(group->childCount(), static_cast<int>(childLabels.size()));
        for (int i = 0; i < count; ++i)
            setText(group->child(i), childLabels[static_cast<std::size_t>(i)] + "?");
    };
    if (groupText == labels.general)
        mark(labels.generalChildren);
    else if (groupText == labels.tcpIp)
        mark(labels.tcpIpChildren);
    else if (groupText == labels.wireless)
        mark(labels.wirelessChildren);
}

void TInfoPanel::ShowDetail(QTreeWidgetItem* serverNode, bool showProgress)
{
    // Reads the node's server data, then guards against running twice.
    ServerData* server = ServerOf(serverNode);
    // One query at a time: the waits below run the event loop.
    if (server == nullptr || queryRunning_)
        return;
    // The flag is reset by QueryDone's destructor on every return, including the early and abandon
    // paths.
    queryRunning_ = true;
    struct QueryDone {
        bool& running;
        ~QueryDone() { running = false; }
    } done { queryRunning_ };

    // The discovery's refresh may delete the node during any wait below: its values are
    // copied now, and the node is reached afterwards only through its life token.
    const std::weak_ptr<const int> life = static_cast<TUdsNode*>(serverNode)->LifeToken();
    // The server data is copied and the pointer dropped, so nothing after a wait reads possibly
    // freed data; liveServer gives null once the token has expired.
    const ServerData copy = *server;
    server = nullptr;
    auto liveServer = [&life, serverNode]() { return life.expired() ? nullptr : ServerOf(serverNode); };

    const InfoLabels labels = InfoLabelsForLanguage();
    if (StatusForm != nullptr) {
        StatusForm->setWindowTitle(ToQString("Getting " + ApplicationTitle() + " Status ..."));
        StatusForm->ProgressBar->setValue(0);
        // Changing a window's flags hides it: only a hidden window is changed.
        if (!StatusForm->isVisible())
            StatusForm->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (showProgress)
            StatusForm->show();
    }

    // Whether the server can be asked, and over which transport.
    bool ask = true;
    int tcp = copy.TcpSocket;
    // Local and WAN servers need a configd version of at least kTcpConfigdVersion. Without an open
    // TCP socket, one is opened and recorded on the node if it still exists. Other locations are
    // always asked.
    if (copy.Location == LOCATION_LOCAL || copy.Location == LOCATION_WAN) {
        if (!link::VersionAtLeast(copy.ConfigdVersion, kTcpConfigdVersion)) {
            ask = false;
        } else if (tcp <= 0) {
            const int result = link::OpenSocketTCPIP(copy.Address, kTcpConnectSeconds);
            if (result > 0) {
                tcp = result;
                if (ServerData* live = liveServer())
                    live->TcpSocket = result;
            } else {
                WriteDebugLog("OpenSocketTCPIP Fail " + copy.Ip + " : " + link::IntToText(result));
                ask = false;
            }
        }
    }
    // Chooses the socket, as the debug log records: the server's UDP index when there is no TCP
    // socket, otherwise the TCP socket placed in the configuration slot.
    if (tcp <= 0) {
        link::ConfigSocketIndex.store(copy.UdpSocketIndex);
        WriteDebugLog(copy.Ip + " : Use UDP to ShowInfoDetail sk=" + link::IntToText(copy.UdpSocketIndex));
    } else {
        link::ConfigSocketIndex.store(link::kConfigSocketSlot);
        link::AdapterSocket[link::kConfigSocketSlot].store(tcp);
        WriteDebugLog(copy.Ip + " : Use TCP to ShowInfoDetail sk=" + link::IntToText(tcp));
    }
    // The panel keeps what it showed.
    if (!ask) {
        closeProgress();
        return;
    }

    // A deletion of the node during the queries leaves the connection to this query.
    std::optional<ConnectionInUse> inUse;
    if (tcp > 0)
        inUse.emplace(tcp);
    // The node went away during a wait: the panel was reset with it; the connection this
    // query used is closed and nothing more is shown.
    auto abandon = [&] {
        inUse.reset();
        if (tcp > 0) {
            CloseServerConnection(tcp, copy.UdpSocketIndex);
            link::ConfigSocketIndex.store(copy.UdpSocketIndex);
        }
        closeProgress();
        link::DebugPrint("[%d] ShowInfoDetail: the server's node was deleted during the query", __LINE__);
    };

    const link::ServerIdChars id = serverIdOf(copy.Id);
    const bool wireless = copy.NetworkType != 0;
    QTreeWidgetItem* root = view_->topLevelItem(0);
    // The tree is rebuilt only when the root shows another name or is empty. Example: after Reset
    // the root holds the application title, so the first query of a server rebuilds; a repeat
    // query of the same server overwrites the shown values in place.
    if (root == nullptr || root->text(0) != ToDisplayText(copy.Name) || root->childCount() == 0) {
        Build(copy.ConfigdType);
        SetImages(copy.ConfigdType);
        root = view_->topLevelItem(0);
    }
    root->setText(0, ToDisplayText(copy.Name));
    setProgress(20);

    // General.
    bool failed = false;
    link::TGeneralConfig general;
    const int generalStatus = link::GetGeneral(id, &general);
    if (life.expired())
        return abandon();
    // Status 0 means the reply arrived; the values follow generalChildren's order.
    if (generalStatus == 0) {
        const std::string values[]
            = { general.ModelName, general.FirmwareVersion, general.SerialName, general.MacAddress };
        for (int i = 0; i < 4; ++i)
            setText(FindNode(labels.general, i),
                labels.generalChildren[static_cast<std::size_t>(i)] + values[i]);
    } else {
        failed = true;
        MarkUnknown(copy.ConfigdType, labels.general);
    }
    setProgress(40);

    // TCP/IP.
    if (!failed) {
        link::TTcpIpConfig status;
        const int tcpIpStatus = link::GetTcpIpConfig(id, &status, true);
        if (life.expired())
            return abandon();
        if (tcpIpStatus == 0) {
            const std::string values[] = { IpStatusText(status), link::Ipv4ToText(status.SubnetMask),
                link::Ipv4ToText(status.Gateway), link::Ipv4ToText(status.DhcpServer),
                LeaseTimeText(status.LeaseTime, labels) };
            for (int i = 0; i < 5; ++i)
                setText(FindNode(labels.tcpIp, i),
                    labels.tcpIpChildren[static_cast<std::size_t>(i)] + values[i]);
        } else {
            failed = true;
        }
    }
    if (failed)
        MarkUnknown(copy.ConfigdType, labels.tcpIp);

    // The wireless group is created only for a wireless server, inserted right after TCP/IP (or
    // appended if that is missing). A non-wired server's existing group is deleted, which also
    // removes it from the tree.
    QTreeWidgetItem* wirelessGroup = FindNode(labels.wireless, -1);
    if (wireless) {
        // Wireless.
        setProgress(100);
        if (wirelessGroup == nullptr) {
            wirelessGroup = new QTreeWidgetItem(QStringList { ToQString(labels.wireless) });
            QTreeWidgetItem* tcpIpGroup = FindNode(labels.tcpIp, -1);
            const int after = tcpIpGroup != nullptr ? root->indexOfChild(tcpIpGroup) : -1;
            if (after >= 0)
                root->insertChild(after + 1, wirelessGroup);
            else
                root->addChild(wirelessGroup);
            SetNodeImage(wirelessGroup, TreeImageList(), kInfoWirelessImage);
            for (const std::string& label : labels.wirelessChildren)
                new QTreeWidgetItem(wirelessGroup, QStringList { ToQString(label) });
        }
        if (!failed) {
            link::TWirelessConfig status;
            const int wirelessStatus = link::GetWirelessConfig(id, &status);
            if (life.expired())
                return abandon();
            if (wirelessStatus == 0) {
                const int linkLevel = SignalLevel(status.LinkQuality);
                const int signalLevel = SignalLevel(status.SignalStrength);
                const std::string values[] = { status.Ssid, status.Bssid,
                    std::to_string(status.CurrentChannel), NetworkModeText(status.NetworkMode, labels),
                    SignalLevelNames[static_cast<std::size_t>(linkLevel)],
                    SignalLevelNames[static_cast<std::size_t>(signalLevel)],
                    SecurityText(status.Security, labels) };
                for (int i = 0; i < 7; ++i)
                    setText(FindNode(labels.wireless, i),
                        labels.wirelessChildren[static_cast<std::size_t>(i)] + values[i]);
                // Signal images are kInfoSignalImageFirst plus the level 0 to 4.
                SetNodeImage(FindNode(labels.wireless, kLinkQualityChild), TreeImageList(),
                    kInfoSignalImageFirst + linkLevel);
                SetNodeImage(FindNode(labels.wireless, kSignalStrengthChild), TreeImageList(),
                    kInfoSignalImageFirst + signalLevel);
            } else {
                failed = true;
            }
        }
        if (failed)
            MarkUnknown(copy.ConfigdType, labels.wireless);
    } else {
        delete wirelessGroup;
    }

    // The root is read again because the steps above may have rebuilt the tree.
    root = view_->topLevelItem(0);
    if (root != nullptr) {
        root->setExpanded(true);
        for (const std::string* group : { &labels.general, &labels.tcpIp })
            if (QTreeWidgetItem* node = FindNode(*group, -1))
                node->setExpanded(true);
        if (QTreeWidgetItem* node = wireless ? FindNode(labels.wireless, -1) : nullptr) {
            node->setExpanded(true);
            for (int i = 0; i < node->childCount(); ++i)
                node->child(i)->setExpanded(true);
        }
        view_->scrollToItem(root);
    }
    closeProgress();

    // The connection lives only for the query.
    inUse.reset();
    // The TCP connection is closed only when TcpAllowed permits it. The live node's socket is then
    // cleared so the next query opens a new one, and configuration traffic goes back to the
    // server's UDP index.
    if (TcpAllowed(copy) && tcp > 0) {
        CloseServerConnection(tcp, copy.UdpSocketIndex);
        if (ServerData* live = liveServer())
            live->TcpSocket = 0;
        link::ConfigSocketIndex.store(copy.UdpSocketIndex);
    }
}

} // namespace veltrane::console
