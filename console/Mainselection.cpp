// The main window's selection handler and the showing and hiding of the information
// panel with the window's size.

#include "console/Main.h"

#include "console/Appglobals.h"
#include "console/Debugpanel.h"
#include "console/Devicedata.h"
#include "console/Guibridge.h"
#include "console/Infopanel.h"
#include "console/Reconst.h"
#include "console/Servertree.h"
#include "console/Uitexts.h"
#include "link/Discovery.h"

#include <QAction>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace veltrane::console {

namespace {

    int allNodes(QTreeWidget* tree)
    {
        int count = 0;
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
            ++count;
        return count;
    }

    // The main window disabled and the tree's cursor busy while a server is asked.
    // Disabling takes the keyboard focus away; the control that had it gets it back.
    class BusyWindow {
    public:
        explicit BusyWindow(TMainFm& form)
            : form_(form)
            , focus_(form.focusWidget())
        {
            form_.UDSTreeView->setCursor(Qt::WaitCursor);
            form_.setEnabled(false);
        }
        ~BusyWindow()
        {
            form_.setEnabled(true);
            form_.UDSTreeView->unsetCursor();
            if (focus_ != nullptr && focus_->isVisible() && focus_->isEnabled())
                focus_->setFocus();
        }
        BusyWindow(const BusyWindow&) = delete;
        BusyWindow& operator=(const BusyWindow&) = delete;

    private:
        TMainFm& form_;
        QPointer<QWidget> focus_;
    };

} // namespace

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

void TMainFm::growTreeToItsNodes()
{
    if (!infoShown_)
        return;
    const int frames = 2 * UDSTreeView->frameWidth();
    const int treeNeeds = InfoTreeNeededHeight(allNodes(UDSTreeView)) + frames;
    if (treeNeeds <= treeHeight_)
        return;
    const int panelNeeds = InfoTreeNeededHeight(allNodes(InfoTreeView)) + 2 * InfoTreeView->frameWidth();
    const int room = MainPanel->height() - kSplitterHeight - panelNeeds;
    const int grown = std::min(treeNeeds, room);
    if (grown <= treeHeight_)
        return;
    treeHeight_ = grown;
    layoutMainPanel();
}

// --- The selection handler ---

void TMainFm::Action_UDSClickExecute()
{
    // Every change of the tree's nodes comes here: the tree takes the room its nodes need.
    growTreeToItsNodes();
    // The selection decides again which actions can run.
    Action_Connect->setEnabled(true);
    Action_Disconnect->setEnabled(true);
    Action_Request->setEnabled(true);
    SBtn_Connect->setEnabled(false);
    SBtn_Disconnect->setEnabled(false);
    SBtn_Request->setEnabled(false);
    Action_Goto->setEnabled(false);
    Action_Configure->setEnabled(false);
    component<QAction>("Action_SetPrinter")->setEnabled(false);
    Action_NetDisk->setEnabled(false);
    // Copies now: showing the panel waits for the server, and the tree may change meanwhile.
    const WindowSelection selection = currentSelection();
    applyClaimedEnabling(selection);
    applySelection(SelectedNode());
    announceSelection(selection);
}

void TMainFm::applySelection(QTreeWidgetItem* node)
{
    if (node == nullptr)
        return;
    try {
        const int level = NodeLevel(node);
        if (level == 1) {
            // A device: storage of a server that shares it, and Connect or Disconnect by
            // whether this PC holds it. Its menu items follow the buttons and actions.
            const ServerData* server = ServerOf(node->parent());
            const DeviceData* device = DeviceOf(node);
            if (DebugMode && device != nullptr)
                DebugPanel->ShowSummary(DeviceSummaryLines(*device));
            if (server != nullptr && device != nullptr) {
                if ((server->ConfigdType == 0 || server->ConfigdType == 2)
                    && IsMassStorage(device->DeviceType))
                    Action_NetDisk->setEnabled(true);
                if (device->Owner == ComputerName)
                    SBtn_Disconnect->setEnabled(true);
                else
                    SBtn_Connect->setEnabled(true);
            }
            MItem_Connect->setVisible(SBtn_Connect->isEnabled());
            MItem_Disconnect->setVisible(SBtn_Disconnect->isEnabled());
            MItem_Request->setVisible(SBtn_Request->isEnabled());
            for (const auto& [item, action] : { std::pair { "MItem_AConnectScan", "Action_AConnectScan" },
                     std::pair { "MItem_AConnectPrintSet", "Action_AConnectPrintSet" },
                     std::pair { "MItem_AConnectPrintDel", "Action_AConnectPrintDel" } })
                component<QAction>(item)->setVisible(component<QAction>(action)->isEnabled());
            return;
        }
        const ServerData* server = level == 0 ? ServerOf(node) : nullptr;
        if (server == nullptr)
            return;
        if (DebugMode)
            DebugPanel->ShowSummary(ServerSummaryLines(*server));
        Action_Goto->setEnabled(true);
        Action_Configure->setEnabled(true);
        if (HideInformation)
            return;
        const BusyWindow busy(*this);
        ShowInfoDetail(node, false);
    } catch (const std::exception& error) {
        ShowAccessViolation("00000003", error.what());
    }
}

// --- What later subsystems may do to the window ---

std::optional<ServerIdentity> TMainFm::SelectedServerIdentity() const
{
    return serverTree_->SelectedIdentity();
}

std::optional<DeviceCopy> TMainFm::SelectedDevice() const
{
    return currentSelection().Device;
}

bool TMainFm::SetServerTcpSocket(const std::string& macText, int32_t socket)
{
    ServerData* server = serverTree_->ServerWithMac(macText);
    if (server == nullptr)
        return false;
    server->TcpSocket = socket;
    return true;
}

void TMainFm::RefreshServerList()
{
    UDSTreeView->clearSelection();
    searchWithTreeDisabled();
}

void TMainFm::searchWithTreeDisabled()
{
    // Disabling the tree takes the keyboard focus from it (also while a dialog above has
    // it); the tree gets it back.
    const bool treeHadFocus = focusWidget() == UDSTreeView;
    UDSTreeView->setEnabled(false);
    sendDiscoveryRequests();
    UpdateServerTree();
    UDSTreeView->setEnabled(true);
    if (treeHadFocus)
        UDSTreeView->setFocus();
}

void TMainFm::sendDiscoveryRequests()
{
    // The requests go out 500 ms apart from a thread of their own while this one runs a
    // loop that paints the window and runs its timers. What the user types or clicks, and
    // a close request of the desktop, waits until they are out, as it waited while this
    // thread sent them itself; so does the discovery thread's tree refresh, which would
    // enable the tree that stays disabled meanwhile.
    ++discoveryWaits_;
    {
        const SynchronizedCallsHeld held;
        QEventLoop loop;
        std::thread sender([&loop] {
            link::FindTarvelSend();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        sender.join();
    }
    --discoveryWaits_;
}

bool TMainFm::ReselectServer(const std::string& macText)
{
    return serverTree_->Reselect(macText);
}

bool TMainFm::ReselectDevice(const DeviceCopy& device)
{
    return serverTree_->ReselectDevice(device);
}

void TMainFm::ReapplySelection()
{
    Action_UDSClickExecute();
}

void TMainFm::SetWindowEnabled(bool enabled)
{
    setEnabled(enabled);
}

void TMainFm::SetServerTreeEnabled(bool enabled)
{
    UDSTreeView->setEnabled(enabled);
}

void TMainFm::SetToolBarsEnabled(bool enabled)
{
    ControlBar1->setEnabled(enabled);
}

QWidget* TMainFm::DialogParent()
{
    return this;
}

bool TMainFm::IsClosing() const
{
    return Closing.load();
}

std::string TMainFm::ComputerNameText() const
{
    return ComputerName;
}

std::vector<ServerIdentity> TMainFm::ServerNodes() const
{
    std::vector<ServerIdentity> servers;
    for (const ServerData& server : ServerDataSnapshot())
        servers.push_back(IdentityOf(server));
    return servers;
}

std::vector<ServerIdentity> TMainFm::ServerRecords() const
{
    std::vector<ServerIdentity> servers;
    for (int i = 0; i < UDSTreeView->topLevelItemCount(); ++i)
        if (const ServerData* server = ServerOf(UDSTreeView->topLevelItem(i)))
            servers.push_back(IdentityOf(*server));
    return servers;
}

std::vector<DeviceNodeInfo> TMainFm::DeviceNodes() const
{
    return serverTree_->DeviceNodes();
}

std::vector<DeviceCopy> TMainFm::DeviceRecords() const
{
    return serverTree_->DeviceRecords();
}

bool TMainFm::InformationHidden() const
{
    return HideInformation;
}

void TMainFm::SetInformationHidden(bool hidden)
{
    HideInformation = hidden;
}

void TMainFm::ShowOrHideInformation()
{
    Action_InfoDetailExecute();
}

std::string TMainFm::InstalledProductVersion() const
{
    return ProductVersion;
}

MainWindowLink* MainWindow()
{
    return MainFm;
}

} // namespace veltrane::console
