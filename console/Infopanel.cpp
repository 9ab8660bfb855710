// The server information panel of the main window: showing and hiding it with the
// window's size, the selection handler and the panel's contents from a server's replies.

#include "console/Infopanel.h"

#include "console/Appglobals.h"
#include "console/Forms.h"
#include "console/Main.h"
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
#include "platform/MessageBox.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

namespace veltrane::console {

namespace {

    using link::WriteDebugLog;

    constexpr int kHeightPerNode = 20;
    constexpr int kNodeHeightExtra = 40;
    constexpr int kLeastTreeNeed = 100;
    constexpr int kTcpConnectSeconds = 2;

    int allNodes(QTreeWidget* tree)
    {
        int count = 0;
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
            ++count;
        return count;
    }

    std::string uiText(int japanese, int english)
    {
        return std::string(UiText(japanese, english));
    }

    void setText(QTreeWidgetItem* node, const std::string& text)
    {
        if (node != nullptr)
            node->setText(0, ToQString(text));
    }

    // The six ID characters of a server as the configuration protocol addresses it.
    link::ServerIdChars serverIdOf(const std::string& id)
    {
        link::ServerIdChars chars {};
        std::copy_n(id.begin(), std::min(id.size(), chars.size()), chars.begin());
        return chars;
    }

    void setProgress(int value)
    {
        if (StatusForm != nullptr)
            StatusForm->ProgressBar->setValue(value);
    }

    void closeProgress()
    {
        if (StatusForm == nullptr)
            return;
        StatusForm->ProgressBar->setValue(StatusForm->ProgressBar->maximum());
        StatusForm->close();
    }

    // The main window disabled and the tree's cursor busy while a server is asked.
    class BusyWindow {
    public:
        explicit BusyWindow(TMainFm& form)
            : form_(form)
        {
            form_.UDSTreeView->setCursor(Qt::WaitCursor);
            form_.setEnabled(false);
        }
        ~BusyWindow()
        {
            form_.setEnabled(true);
            form_.UDSTreeView->unsetCursor();
        }
        BusyWindow(const BusyWindow&) = delete;
        BusyWindow& operator=(const BusyWindow&) = delete;

    private:
        TMainFm& form_;
    };

} // namespace

// --- Texts and rules ---

InfoLabels InfoLabelsForLanguage()
{
    const bool japanese = UiLanguage == "Japanese";
    InfoLabels labels;
    labels.general = uiText(202, 482);
    labels.generalChildren = { uiText(203, 483), uiText(204, 484), uiText(205, 485), uiText(206, 486) };
    labels.tcpIp = uiText(207, 487);
    labels.tcpIpChildren
        = { uiText(208, 488), uiText(209, 489), uiText(210, 490), uiText(211, 491), uiText(212, 492) };
    labels.wireless = uiText(213, 493);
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
    if (value <= 0)
        return 0;
    return std::min(value, 100) / 26 + 1;
}

std::string IpStatusText(const link::TTcpIpConfig& status)
{
    const ResourceString& how = status.DhcpOn != 1 ? SIp_Static
        : status.DhcpFailed == 1                   ? SIp_DhcpFailed
                                                   : SIp_Dhcp;
    return link::Ipv4ToText(status.Ip) + " " + LoadResourceString(how);
}

std::string LeaseTimeText(int32_t seconds, const InfoLabels& labels)
{
    if (seconds == 0)
        return "0 " + LoadResourceString(SSecond);
    return std::to_string(seconds) + " " + labels.seconds;
}

std::string NetworkModeText(int32_t mode, const InfoLabels& labels)
{
    return mode == 0 ? labels.infrastructure : labels.adHoc;
}

std::string SecurityText(int32_t security, const InfoLabels& labels)
{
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

// --- Showing and hiding the panel ---

void TMainFm::Action_InfoDetailExecute()
{
    if (HideInformation) {
        SavedInfoHeight = infoShown_ ? InfoTreeView->height() : SavedInfoHeight;
        const int treeHeight = UDSTreeViewHeight();
        infoShown_ = false;
        InfoTreeView->hide();
        Splitter->hide();
        resize(width(), treeHeight + ChromeHeight());
        LayoutForm();
        return;
    }
    // The tree comes back at the height it had while the panel was shown, not at the height
    // it took filling the window (which the window's minimum height may have padded):
    // otherwise every show would hand that padding to the panel and the window would grow.
    infoShown_ = true;
    InfoTreeView->show();
    Splitter->show();
    LayoutForm();
    fitShownInfoPanel();
    if (MsgMemo->isVisible())
        MsgMemo->resize(
            MsgMemo->width(), std::max(0, UDSTreeView->y() + UDSTreeViewHeight() - MsgMemo->y() - 8));
    Action_UDSClickExecute();
}

void TMainFm::fitShownInfoPanel()
{
    const int needed = InfoTreeNeededHeight(allNodes(UDSTreeView));
    const int clientHeight = UDSTreeViewHeight() - 2 * UDSTreeView->frameWidth();
    const int excess = clientHeight - needed;
    if (excess > 0) {
        const int shrunk = std::max(UDSTreeViewHeight() - excess, static_cast<int>(kMinTreeHeight));
        SavedInfoHeight += UDSTreeViewHeight() - shrunk;
        treeHeight_ = shrunk;
    }
    resize(width(), treeHeight_ + kSplitterHeight + SavedInfoHeight + ChromeHeight());
    LayoutForm();
}

// --- The selection handler ---

void TMainFm::Action_UDSClickExecute()
{
    // 1. The selection decides again which actions can run.
    Action_Connect->setEnabled(true);
    Action_Disconnect->setEnabled(true);
    Action_Request->setEnabled(true);
    SBtn_Connect->setEnabled(false);
    SBtn_Disconnect->setEnabled(false);
    SBtn_Request->setEnabled(false);
    Action_Goto->setEnabled(false);
    Action_Configure->setEnabled(false);
    Action_SetPrinter->setEnabled(false);
    Action_NetDisk->setEnabled(false);
    // 2.
    QTreeWidgetItem* node = SelectedNode();
    if (node == nullptr)
        return;
    try {
        const int level = NodeLevel(node);
        if (level == 1) {
            // 3. A device. What the device itself allows (storage, connect or disconnect)
            // comes with the device records of the device list, which this edition never
            // fills; its menu items follow the buttons and actions.
            MItem_Connect->setVisible(SBtn_Connect->isEnabled());
            MItem_Disconnect->setVisible(SBtn_Disconnect->isEnabled());
            MItem_Request->setVisible(SBtn_Request->isEnabled());
            MItem_AConnectScan->setVisible(Action_AConnectScan->isEnabled());
            MItem_AConnectPrintSet->setVisible(Action_AConnectPrintSet->isEnabled());
            MItem_AConnectPrintDel->setVisible(Action_AConnectPrintDel->isEnabled());
            return;
        }
        // 4.
        if (level != 0 || ServerOf(node) == nullptr)
            return;
        // 5.
        Action_Goto->setEnabled(true);
        Action_Configure->setEnabled(true);
        if (HideInformation)
            return;
        const BusyWindow busy(*this);
        ShowInfoDetail(node, false);
    } catch (const std::exception& error) {
        // 6.
        const std::string module = std::filesystem::path(ProgramFilePath()).filename().string();
        platform::ShowMessageBox(ProgramName,
            "Access violation in module '" + module + "'. Read of address 00000003 " + error.what(),
            platform::MessageButtons::Ok, platform::MessageIcon::Warning, true);
    }
}

// --- The panel's contents ---

void TMainFm::BuildInfoTree(int configType)
{
    InfoTreeView->clear();
    auto* root = new QTreeWidgetItem(InfoTreeView);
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

void TMainFm::SetInfoTreeImages(int configType)
{
    QTreeWidgetItem* root = InfoTreeView->topLevelItem(0);
    if (root == nullptr)
        return;
    SetNodeImage(root, TreeImageList(), kInfoRootImage);
    if (configType == -1)
        return;
    SetNodeImage(root->child(0), TreeImageList(), kInfoGeneralImage);
    SetNodeImage(root->child(1), TreeImageList(), kInfoTcpIpImage);
}

QTreeWidgetItem* TMainFm::FindInfoNode(const std::string& groupText, int childIndex) const
{
    QTreeWidgetItem* root = InfoTreeView->topLevelItem(0);
    if (root == nullptr)
        return nullptr;
    const QString text = ToQString(groupText);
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

void TMainFm::MarkInfoUnknown(int /*configType*/, const std::string& groupText)
{
    const InfoLabels labels = InfoLabelsForLanguage();
    auto mark = [this, &groupText](const auto& childLabels) {
        QTreeWidgetItem* group = FindInfoNode(groupText, -1);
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

void TMainFm::ShowInfoDetail(QTreeWidgetItem* serverNode, bool showProgress)
{
    ServerData* server = ServerOf(serverNode);
    // One query at a time: the waits below run the event loop.
    if (server == nullptr || infoQueryRunning_)
        return;
    infoQueryRunning_ = true;
    struct QueryDone {
        bool& running;
        ~QueryDone() { running = false; }
    } done { infoQueryRunning_ };

    // The discovery's refresh may delete the node during any wait below: its values are
    // copied now, and the node is reached afterwards only through its life token.
    const std::weak_ptr<const int> life = static_cast<TUdsNode*>(serverNode)->LifeToken();
    const ServerData copy = *server;
    server = nullptr;
    auto liveServer = [&life, serverNode]() { return life.expired() ? nullptr : ServerOf(serverNode); };

    // 1., 2.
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

    // 3. Whether the server can be asked, and over which transport.
    bool ask = true;
    int tcp = copy.TcpSocket;
    if (copy.Location == LOCATION_LOCAL || copy.Location == LOCATION_WAN) {
        if (!VersionAtLeast(copy.ConfigdVersion, kTcpConfigdVersion)) {
            ask = false;
        } else if (tcp <= 0) {
            const int result = link::OpenSocketTCPIP(copy.Ip, kTcpConnectSeconds);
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
    // 4.
    if (tcp <= 0) {
        link::ConfigSocketIndex.store(copy.UdpSocketIndex);
        WriteDebugLog(copy.Ip + " : Use UDP to ShowInfoDetail sk=" + link::IntToText(copy.UdpSocketIndex));
    } else {
        link::ConfigSocketIndex.store(link::kConfigSocketSlot);
        link::AdapterSocket[link::kConfigSocketSlot].store(tcp);
        WriteDebugLog(copy.Ip + " : Use TCP to ShowInfoDetail sk=" + link::IntToText(tcp));
    }
    // 5. The panel keeps what it showed.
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

    // 6., 7.
    const link::ServerIdChars id = serverIdOf(copy.Id);
    const bool wireless = copy.NetworkType != 0;
    QTreeWidgetItem* root = InfoTreeView->topLevelItem(0);
    if (root == nullptr || root->text(0) != ToQString(copy.Name) || root->childCount() == 0) {
        BuildInfoTree(copy.ConfigdType);
        SetInfoTreeImages(copy.ConfigdType);
        root = InfoTreeView->topLevelItem(0);
    }
    root->setText(0, ToQString(copy.Name));
    setProgress(20);

    // 8. General.
    bool failed = false;
    link::TGeneralConfig general;
    const int generalStatus = link::GetGeneral(id, &general);
    if (life.expired())
        return abandon();
    if (generalStatus == 0) {
        const std::string values[]
            = { general.ModelName, general.FirmwareVersion, general.SerialName, general.MacAddress };
        for (int i = 0; i < 4; ++i)
            setText(FindInfoNode(labels.general, i),
                labels.generalChildren[static_cast<std::size_t>(i)] + values[i]);
    } else {
        failed = true;
        MarkInfoUnknown(copy.ConfigdType, labels.general);
    }
    setProgress(40);

    // 9. TCP/IP.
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
                setText(FindInfoNode(labels.tcpIp, i),
                    labels.tcpIpChildren[static_cast<std::size_t>(i)] + values[i]);
        } else {
            failed = true;
        }
    }
    if (failed)
        MarkInfoUnknown(copy.ConfigdType, labels.tcpIp);

    QTreeWidgetItem* wirelessGroup = FindInfoNode(labels.wireless, -1);
    if (wireless) {
        // 10. Wireless.
        setProgress(100);
        if (wirelessGroup == nullptr) {
            wirelessGroup = new QTreeWidgetItem(QStringList { ToQString(labels.wireless) });
            QTreeWidgetItem* tcpIpGroup = FindInfoNode(labels.tcpIp, -1);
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
                    setText(FindInfoNode(labels.wireless, i),
                        labels.wirelessChildren[static_cast<std::size_t>(i)] + values[i]);
                SetNodeImage(FindInfoNode(labels.wireless, kLinkQualityChild), TreeImageList(),
                    kInfoSignalImageFirst + linkLevel);
                SetNodeImage(FindInfoNode(labels.wireless, kSignalStrengthChild), TreeImageList(),
                    kInfoSignalImageFirst + signalLevel);
            } else {
                failed = true;
            }
        }
        if (failed)
            MarkInfoUnknown(copy.ConfigdType, labels.wireless);
    } else {
        // 11.
        delete wirelessGroup;
    }

    // 12.
    root = InfoTreeView->topLevelItem(0);
    if (root != nullptr) {
        root->setExpanded(true);
        for (const std::string* group : { &labels.general, &labels.tcpIp })
            if (QTreeWidgetItem* node = FindInfoNode(*group, -1))
                node->setExpanded(true);
        if (QTreeWidgetItem* node = wireless ? FindInfoNode(labels.wireless, -1) : nullptr) {
            node->setExpanded(true);
            for (int i = 0; i < node->childCount(); ++i)
                node->child(i)->setExpanded(true);
        }
        InfoTreeView->scrollToItem(root);
    }
    closeProgress();

    // 13. The connection lives only for the query.
    inUse.reset();
    if (TcpAllowed(copy) && tcp > 0) {
        CloseServerConnection(tcp, copy.UdpSocketIndex);
        if (ServerData* live = liveServer())
            live->TcpSocket = 0;
        link::ConfigSocketIndex.store(copy.UdpSocketIndex);
    }
}

} // namespace veltrane::console
