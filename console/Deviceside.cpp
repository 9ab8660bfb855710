/*
 * Carries out the device side of the server tree on the GUI thread. It reads a server's device
 * list into its child nodes, builds a server's TCP bus, runs the Connect, Disconnect and network
 * storage actions, and releases the devices this PC holds. Steps that wait (the bus build, the
 * mutex retries, the 2-s pause after an action) pump events through wait, so the tree can change
 * meanwhile. Each such path therefore keeps a weak life token and a ServerKey and finds its server
 * node again afterwards. ServerBusy marks a server in serversBusy_ while ConnectUDS or getDevList
 * works on it, and requests from subsystems for that server are skipped then.
 */
#include "console/Deviceside.h"

#include "console/Appglobals.h"
#include "console/Devicedata.h"
#include "console/Displaytext.h"
#include "console/Mainwindowlink.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Servertree.h"
#include "console/Treeimages.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Findtarvelthread.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Shell.h"
#include "platform/Workerthread.h"

#include <QAction>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace veltrane::console {

namespace {

    using link::DebugPrint;
    using link::WriteDebugLog;

    // The server node of a node: the node itself, or a device node's parent.
    QTreeWidgetItem* ServerNodeOf(QTreeWidgetItem* node)
    {
        // A top-level node is taken as a server; null stays null.
        return node != nullptr && node->parent() != nullptr ? node->parent() : node;
    }
    using platform::BusHandle;
    using platform::INVALID_BUS_HANDLE;

    // getDevList tries ServerListMutex this often, a wait of 200 ms after each failure,
    // and then merges without it.
    constexpr int kMutexTries = 31;
    constexpr int kMutexTryMs = 200;
    // ConnectUDS: the pause after the build request and the searches with their waits.
    constexpr int kBuildPauseMs = 300;
    constexpr int kBusSearches = 4;
    // The 2-s wait of Connect and Disconnect before the list is read again.
    constexpr int kActionWaitSteps = 10;
    constexpr int kActionWaitStepMs = 200;

    // What finds a server node again after a wait: its MAC, or for a server added by
    // hand (which has none) its address.
    struct ServerKey {
        std::string MacText;
        std::string Ip;
        bool Manual = false;
    };

    // Manual is set for servers whose Location is LOCATION_WAN.
    template <typename Server> ServerKey keyOf(const Server& server)
    {
        return { server.MacText, server.Ip, server.Location == LOCATION_WAN };
    }

    QTreeWidgetItem* findServer(QTreeWidget* tree, const ServerKey& key)
    {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* node = tree->topLevelItem(i);
            const ServerData* server = ServerOf(node);
            if (server == nullptr)
                continue;
            // A key with a MAC matches by MAC only. Without a MAC, only a WAN server with the same
            // Ip matches, so a non-manual key without a MAC matches nothing.
            if (!key.MacText.empty() ? server->MacText == key.MacText
                                     : key.Manual && server->Location == LOCATION_WAN && server->Ip == key.Ip)
                return node;
        }
        return nullptr;
    }

    // The node, when it still exists; else the server's node found again by its key
    // (null when the server is gone).
    QTreeWidgetItem* refind(QTreeWidget* tree, QTreeWidgetItem* node, const std::weak_ptr<const int>& life,
        const ServerKey& key)
    {
        // An expired token is taken to mean the node is gone: the pointer is not touched and the
        // tree is searched instead.
        return life.expired() ? findServer(tree, key) : node;
    }

    std::weak_ptr<const int> lifeOf(const QTreeWidgetItem* node)
    {
        // The cast takes every tree node to be a TUdsNode.
        return static_cast<const TUdsNode*>(node)->LifeToken();
    }

    // The selected device with its server, as values.
    struct DeviceWithServer {
        DeviceData device;
        ServerData server;
    };

    std::optional<DeviceWithServer> deviceWithServer(QTreeWidgetItem* node)
    {
        const DeviceData* device = DeviceOf(node);
        // A device's server is its parent. Both records are copied, so they stay usable if the
        // nodes are deleted during a later wait.
        const ServerData* server = device != nullptr ? ServerOf(node->parent()) : nullptr;
        if (server == nullptr)
            return std::nullopt;
        return DeviceWithServer { *device, *server };
    }

    // Text that is not hex, or too large, gives 0: stoul throws std::invalid_argument or
    // std::out_of_range.
    int hexValue(const std::string& text)
    {
        try {
            return static_cast<int>(std::stoul(text, nullptr, 16));
        } catch (const std::exception&) {
            return 0;
        }
    }

    int eject(const DeviceData& device)
    {
        return link::ejectDevice(hexValue(device.Vid), hexValue(device.Pid), device.Serial);
    }

    std::string busyKeyOf(const ServerKey& key)
    {
        // The "ip:" prefix keeps an address key apart from any MAC text.
        return key.MacText.empty() ? "ip:" + key.Ip : key.MacText;
    }

    std::string hexHandle(BusHandle handle)
    {
        // Eight hex digits of the handle's low 32 bits.
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(handle));
        return text;
    }

} // namespace

// MainBusHandle is passed to every BuildTcpBus. BusRebuildWaiting is true only during the waits
// between bus searches.
int MainBusHandle = -1;
bool BusRebuildWaiting = false;

TDeviceSide::TDeviceSide(TServerTree& tree, MainWindowLink& window, const Components& components,
    std::function<void(const std::string& address)> manualServerOnline,
    std::function<void(const std::string& version)> busVersionRead)
    : tree_(tree)
    , window_(window)
    , components_(components)
    , manualServerOnline_(std::move(manualServerOnline))
    , busVersionRead_(std::move(busVersionRead))
{
    // Each action is also the connection's context, so the connection ends when the action is
    // destroyed.
    QObject::connect(components_.Connect, &QAction::triggered, components_.Connect, [this] { Action_ConnectExecute(); });
    QObject::connect(
        components_.Disconnect, &QAction::triggered, components_.Disconnect, [this] { Action_DisconnectExecute(); });
    QObject::connect(components_.NetDisk, &QAction::triggered, components_.NetDisk, [this] { Action_NetDiskExecute(); });
    QObject::connect(components_.Request, &QAction::triggered, components_.Request, [this] { Action_RequestExecute(); });
}

// Marks a server busy while ConnectUDS or getDevList works on it.
class TDeviceSide::ServerBusy {
public:
    // The key is pushed when the mark is made, and one equal entry is removed when it ends.
    // Overlapping marks of one server therefore each count, and a mark ends on any return or
    // exception.
    ServerBusy(TDeviceSide& side, std::string key)
        : side_(side)
        , key_(std::move(key))
    {
        side_.serversBusy_.push_back(key_);
    }
    ~ServerBusy()
    {
        const auto found = std::find(side_.serversBusy_.begin(), side_.serversBusy_.end(), key_);
        if (found != side_.serversBusy_.end())
            side_.serversBusy_.erase(found);
    }
    ServerBusy(const ServerBusy&) = delete;
    ServerBusy& operator=(const ServerBusy&) = delete;

private:
    TDeviceSide& side_;
    std::string key_;
};

// Events are pumped before each sleep, and SleepForTests replaces the sleep when set. The wait
// returns false after the step in which the window starts closing; wait(10, 200) takes about 2 s.
bool TDeviceSide::wait(int steps, int stepMs)
{
    for (int step = 0; step < steps; ++step) {
        platform::ProcessMessages();
        if (SleepForTests != nullptr)
            SleepForTests(stepMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        if (window_.IsClosing())
            return false;
    }
    return true;
}

// --- The device list ---

void TDeviceSide::getDevList(QTreeWidgetItem* serverNode)
{
    if (!platform::IsGuiThread()) {
        DebugPrint("[%d] getDevList: not on the GUI thread", __LINE__);
        return;
    }
    const ServerData* server = ServerOf(serverNode);
    // A server without a bus has no list to read.
    if (server == nullptr || server->BusHandle == kNoBusHandle)
        return;
    const BusHandle bus = server->BusHandle;
    const ServerKey key = keyOf(*server);
    const std::string serverText = serverNode->text(0).toStdString();
    // The token, key and bus are taken before anything waits, so that the node can be found and
    // checked afterwards.
    const std::weak_ptr<const int> life = lifeOf(serverNode);
    const ServerBusy busy(*this, busyKeyOf(key));

    link::BusDeviceList list;
    switch (link::ReadDeviceList(bus, list)) {
    case link::DeviceListRead::Ok:
        break;
    case link::DeviceListRead::RequestFailed:
    case link::DeviceListRead::NotValid:
        // A failed request leaves the list empty: the server's device nodes go.
        WriteDebugLog("Get Device List Fail ! " + serverText);
        // The merge then runs with an empty list, which deletes all of the server's device nodes.
        break;
    case link::DeviceListRead::TooLong:
        // A list that is too long leaves the nodes unchanged.
        return;
    case link::DeviceListRead::Refused:
        // A malformed reply says nothing about the devices: the nodes stay as they are.
        WriteDebugLog("Get Device List refused (malformed) ! " + serverText);
        return;
    }

    // Bounded: the holder may be a thread that waits for this one.
    std::unique_lock lock(link::ServerListMutex, std::defer_lock);
    // Up to kMutexTries tries, 200 ms apart, about 6 s in all. After the last failure, or when the
    // window closes, the loop ends and the merge runs without the lock; unique_lock unlocks at
    // return only if it got the lock.
    for (int failed = 1; !lock.try_lock(); ++failed) {
        WriteDebugLog("getDevList(*_" + serverText + "_*) : WaitForSingleObject Fail !!!");
        if (!wait(1, kMutexTryMs) || failed >= kMutexTries)
            break;
    }
    serverNode = refind(tree_.View(), serverNode, life, key);
    // A node that is gone, or whose bus changed during the waits, does not take a list read from
    // the old bus.
    if (serverNode == nullptr || ServerOf(serverNode)->BusHandle != bus)
        return;

    // The identity comes from the node found again, not from the one passed in.
    const ServerIdentity identity = IdentityOf(*ServerOf(serverNode));
    const std::string manual = LoadResourceString(SManual_Connected_By);
    const std::string automatic = LoadResourceString(SAuto_Connected_By);
    std::vector<DeviceData> records;
    for (const link::BusDevice& found : list.Devices) {
        records.push_back(DeviceDataFrom(found, manual, automatic));
        // The auto-connect entries of the device, as the subsystem that keeps them knows them.
        for (WindowSubsystem* subsystem : InstalledSubsystems())
            subsystem->FillDeviceRecord(identity, records.back());
        WriteDebugLog("getDevList(" + records.back().DeviceNo + "/" + std::to_string(list.Devices.size())
            + ") : " + found.DeviceType + " - " + found.Manufacturer + " - " + found.Product + " (Owner:\""
            + found.Owner + "\") " + records.back().Vid + " " + records.back().Pid + " " + found.Serial
            + " (Lock:" + std::to_string(found.LockKind) + ", " + std::to_string(found.LockCount) + ")");
    }

    std::vector<QTreeWidgetItem*> nodes;
    std::vector<std::string> numbers;
    for (int i = 0; i < serverNode->childCount(); ++i) {
        nodes.push_back(serverNode->child(i));
        const DeviceData* device = DeviceOf(nodes.back());
        numbers.push_back(device != nullptr ? device->DeviceNo : std::string());
    }
    // Children without a device record get an empty number and are deleted below because their
    // record is null.
    const DeviceMergePlan plan = PlanDeviceMerge(numbers, records);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const int entry = plan.NodeEntry[i];
        DeviceData* device = DeviceOf(nodes[i]);
        if (entry < 0 || device == nullptr) {
            // Deleting an item removes it from its parent. The nodes were collected first, so the
            // deletions do not shift the indexes this loop uses.
            delete nodes[i];
            continue;
        }
        const std::string number = device->DeviceNo;
        *device = records[static_cast<std::size_t>(entry)];
        device->DeviceNo = number;
        // Only the text changes: the picture stays the one the node was made with.
        nodes[i]->setText(0, ToDisplayText(device->DisplayText));
    }
    // New nodes are appended after the existing ones, in list order.
    for (std::size_t index : plan.Added) {
        auto* node = new TUdsNode(std::make_unique<DeviceData>(records[index]));
        node->setText(0, ToDisplayText(records[index].DisplayText));
        serverNode->addChild(node);
        DebugPrint("line %d Dnode Text: %s\n", 3950, records[index].DisplayText.c_str());
        SetNodeImage(node, UDSImageList(), DeviceImageIndex(records[index].DeviceType));
    }
    if (!serverNode->isExpanded() && serverNode->childCount() > 0) {
        // ProgramExpanding is set before setExpanded, which marks this expansion as the program's.
        ProgramExpanding = true;
        serverNode->setExpanded(true);
    }
    tree_.View()->viewport()->update();
    // The records are gathered after the merge, so the subsystems see the final nodes in tree
    // order.
    std::vector<DeviceData> merged;
    for (int i = 0; i < serverNode->childCount(); ++i)
        if (const DeviceData* device = DeviceOf(serverNode->child(i)))
            merged.push_back(*device);
    for (WindowSubsystem* subsystem : InstalledSubsystems())
        subsystem->DeviceNodesMerged(window_, identity, merged);
}

// A null serverNode stands for every top-level server.
void TDeviceSide::DisconnectAllDevice(QTreeWidgetItem* serverNode)
{
    if (!platform::IsGuiThread())
        return;
    std::vector<QTreeWidgetItem*> servers;
    if (serverNode != nullptr) {
        if (const ServerData* server = ServerOf(serverNode))
            WriteDebugLog("Starting DisconnectAllDevice (" + server->Ip + ")~~~~~~~~~~~~~");
        servers.push_back(serverNode);
    } else {
        WriteDebugLog("Starting DisconnectAllDevice ~~~~~~~~~~~~~");
        for (int i = 0; i < tree_.View()->topLevelItemCount(); ++i)
            servers.push_back(tree_.View()->topLevelItem(i));
    }
    // Values first: nothing below waits, but the requests are the driver's business and
    // the nodes are not needed for them.
    struct Held {
        BusHandle bus;
        DeviceData device;
        std::string text;
    };
    std::vector<Held> held;
    const std::string computerName = window_.ComputerNameText();
    for (QTreeWidgetItem* node : servers) {
        const ServerData* server = ServerOf(node);
        if (server == nullptr || server->BusHandle == kNoBusHandle)
            continue;
        // Only devices whose Owner equals this computer's name are released.
        for (int i = 0; i < node->childCount(); ++i)
            if (const DeviceData* device = DeviceOf(node->child(i)); device != nullptr && device->Owner == computerName)
                held.push_back({ server->BusHandle, *device, node->child(i)->text(0).toStdString() });
    }
    for (const Held& one : held) {
        // Storage devices are ejected first, but the release is sent whatever the eject returned.
        if (IsMassStorage(one.device.DeviceType)) {
            const int result = eject(one.device);
            WriteDebugLog("Eject \"" + one.text + (EjectLetsGo(result) ? "\" OK ! return : " : "\"  Failed ! return : ")
                + std::to_string(result));
        }
        const bool released = link::ReleaseDevice(one.bus, one.device.DeviceNo);
        WriteDebugLog(std::string("=======> DisconnectAllDevice(") + (released ? "o" : "x") + ") : " + one.text);
    }
}

// --- On request of a subsystem, from any thread ---

bool TDeviceSide::serverBusy(const ServerIdentity& server) const
{
    const std::string key = busyKeyOf(keyOf(server));
    if (std::find(serversBusy_.begin(), serversBusy_.end(), key) == serversBusy_.end())
        return false;
    DebugPrint(
        "[%d] %s: its bus or device list is being read, the request is skipped", __LINE__, server.Ip.c_str());
    return true;
}

int TDeviceSide::ConnectServerBus(const ServerIdentity& server)
{
    // result stays 0 when the code runs off the GUI thread, when the server is busy, or when no
    // node matches.
    int result = 0;
    // Only the GUI thread reads the tree: with none registered, Synchronize runs this on
    // the caller's thread, which then finds nothing.
    const auto connect = [&] {
        if (!platform::IsGuiThread() || serverBusy(server))
            return;
        if (QTreeWidgetItem* node = findServer(tree_.View(), keyOf(server)))
            result = ConnectUDS(node);
    };
    if (platform::IsGuiThread())
        connect();
    else
        platform::Synchronize(connect);
    return result;
}

void TDeviceSide::ReadDeviceList(const ServerIdentity& server)
{
    const auto read = [&] {
        if (!platform::IsGuiThread() || serverBusy(server))
            return;
        if (QTreeWidgetItem* node = findServer(tree_.View(), keyOf(server)))
            getDevList(node);
    };
    if (platform::IsGuiThread())
        read();
    else
        platform::Synchronize(read);
}

// --- The server's bus ---

int TDeviceSide::ConnectUDS(QTreeWidgetItem* serverNode)
{
    // An exception can leave BusRebuildWaiting true from the search loop, so it is reset. The
    // error is reported and 0 is returned.
    try {
        return connectUDS(serverNode);
    } catch (const std::exception& error) {
        BusRebuildWaiting = false;
        ShowAccessViolation("00000005", error.what());
        return 0;
    }
}

int TDeviceSide::connectUDS(QTreeWidgetItem* serverNode)
{
    // A closing window returns 1 without building a bus.
    if (window_.IsClosing())
        return 1;
    const ServerData* server = ServerOf(serverNode);
    if (server == nullptr || !platform::IsGuiThread())
        return 0;
    const ServerKey key = keyOf(*server);
    const std::string ip = server->Ip;
    const std::weak_ptr<const int> life = lifeOf(serverNode);
    const ServerBusy busy(*this, busyKeyOf(key));
    DebugPrint("Line %d : %s ConnectUDS() Start\n", 4620, ip.c_str());
    WriteDebugLog("BuildTcpBus() : " + ip + "\n");

    // The build is requested, then a 300 ms pause pumps events before the first search.
    link::BuildTcpBus(MainBusHandle, ip);
    wait(1, kBuildPauseMs);

    BusHandle found = INVALID_BUS_HANDLE;
    std::string foundPath;
    // Up to four reads of the bus table. After each miss the code waits 10 × 100 ms with
    // BusRebuildWaiting true, so a server with no bus costs about 4.3 s. A closing window stops
    // the searches.
    for (int search = 0; search < kBusSearches && !window_.IsClosing(); ++search) {
        link::TcpBusSlots buses;
        const int count = link::GetTcpBus(buses);
        WriteDebugLog("BuildTcpBus(#" + std::to_string(search) + "th) : TcpBusCount " + std::to_string(count));
        // count is bounded by the table's slot count.
        for (int slot = 0; slot < count && slot < static_cast<int>(link::kBusSlotCount); ++slot) {
            const BusHandle handle = buses.handles[static_cast<std::size_t>(slot)];
            if (handle == INVALID_BUS_HANDLE)
                continue;
            // The first bus of the server is kept; every other bus is closed, a second
            // one of the same server included, so that no handle is left behind.
            if (found == INVALID_BUS_HANDLE && buses.ipTexts[static_cast<std::size_t>(slot)] == ip) {
                WriteDebugLog("BuildTcpBus(#" + std::to_string(search) + "th) : tcpBusHandle = " + hexHandle(handle)
                    + " - " + std::to_string(slot) + " - " + ip);
                found = handle;
                foundPath = buses.paths[static_cast<std::size_t>(slot)];
            } else {
                // Every valid handle except the first one of this server is closed, the buses of
                // other servers in the table included.
                platform::BusDriver().close(handle);
            }
        }
        if (found != INVALID_BUS_HANDLE)
            break;
        BusRebuildWaiting = true;
        wait(10, 100);
        BusRebuildWaiting = false;
    }
    if (found == INVALID_BUS_HANDLE) {
        WriteDebugLog("BuildTcpBus failed!");
        DebugPrint("Line %d : %s ConnectUDS() BuildTcpBus failed!\n", 4702, ip.c_str());
        return 0;
    }
    // The waits let the discovery's refresh run: the node may be gone, or replaced.
    serverNode = refind(tree_.View(), serverNode, life, key);
    ServerData* record = ServerOf(serverNode);
    if (record == nullptr) {
        // With no record left, the bus just found is closed so that no open handle remains.
        platform::BusDriver().close(found);
        DebugPrint("Line %d : %s ConnectUDS() server gone\n", __LINE__, ip.c_str());
        return 0;
    }
    // A bus the node held already is closed: the record keeps one handle only.
    if (record->BusHandle != kNoBusHandle && record->BusHandle != found)
        platform::BusDriver().close(record->BusHandle);
    record->BusHandle = found;
    record->BusPath = foundPath;
    WriteDebugLog("BuildTcpBus(O) : tcpBusHd = " + hexHandle(found));
    // The bus version is read once, on the first successful build; the callback runs only when
    // some text was read.
    if (busVersionText_.empty()) {
        std::string last;
        link::GetBusVersion(found, busVersionText_, last);
        if (!busVersionText_.empty() && busVersionRead_)
            busVersionRead_(busVersionText_);
    }
    // Only WAN servers are marked online and get the "[Online]" caption, and manualServerOnline_
    // is told their address.
    if (record->Location == LOCATION_WAN) {
        DebugPrint("Line %d : %s ConnectUDS()\n", 4730, ip.c_str());
        record->Online = 1;
        record->DisplayText = record->Name + " - " + record->Ip + " [Online]";
        if (manualServerOnline_)
            manualServerOnline_(record->Ip);
        serverNode->setText(0, ToDisplayText(record->DisplayText));
        tree_.View()->viewport()->update();
    } else {
        DebugPrint("Line %d : %s ConnectUDS() NOT WAN!!!!\n", 4738, ip.c_str());
    }
    return 1;
}

// --- The device actions ---

void TDeviceSide::Action_ConnectExecute()
{
    // The device and server are copies, so the waits below cannot leave them dangling.
    const std::optional<DeviceWithServer> selected = deviceWithServer(tree_.SelectedNode());
    if (!selected || selected->server.BusHandle == kNoBusHandle)
        return;
    const DeviceWithServer& one = *selected;
    // The button stays disabled while the action runs. Every failure path enables it again; on
    // success this function leaves it disabled.
    components_.ConnectButton->setEnabled(false);
    // The storage rule is checked before ClaimDevice, so a refused device is never claimed.
    if (StorageModeRefusesConnect(one.server, one.device.DeviceType)) {
        platform::ShowMessageBox(ProgramName, LoadResourceString(SStorage_ServerMode));
        components_.ConnectButton->setEnabled(true);
        return;
    }
    // ClaimDevice shows the driver's server-mode refusal (-30) itself.
    if (!link::ClaimDevice(one.server.BusHandle, one.device.DeviceNo)) {
        components_.ConnectButton->setEnabled(true);
        platform::ShowMessageBox(ProgramName, LoadResourceString(SFail_Connect));
        return;
    }
    WriteDebugLog(">>> Manual Connect device ok !");
    // 259200 s (three days) for storage, 3600 s for any other device.
    const uint32_t seconds = ConnectLockSeconds(one.device.DeviceType);
    WriteDebugLog(">>> Lock Timeout : " + std::to_string(seconds));
    if (!link::LockDevice(one.server.BusHandle, one.device.DeviceNo, link::LOCK_KIND_MANUAL, seconds)) {
        components_.ConnectButton->setEnabled(true);
        platform::ShowMessageBox(ProgramName, LoadResourceString(SFail_Connect));
        return;
    }
    // 10 × 200 ms, about 2 s; a closing window ends the action before the list is read.
    if (!wait(kActionWaitSteps, kActionWaitStepMs))
        return;
    // The user may have selected another node meanwhile: its server's list is read.
    getDevList(ServerNodeOf(tree_.SelectedNode()));
    window_.ReapplySelection();
}

void TDeviceSide::Action_DisconnectExecute()
{
    const std::optional<DeviceWithServer> selected = deviceWithServer(tree_.SelectedNode());
    if (!selected || selected->server.BusHandle == kNoBusHandle)
        return;
    const DeviceWithServer& one = *selected;
    components_.DisconnectButton->setEnabled(false);
    // The capture program's window of this scanner is closed first where it exists; no
    // such program runs on Linux, so there is nothing to end.
    if (IsMassStorage(one.device.DeviceType) && one.device.Product != kClipCapProduct) {
        const int result = eject(one.device);
        if (!EjectLetsGo(result)) {
            WriteDebugLog("Eject \"" + one.device.DisplayText + "\" Failed ! return : " + std::to_string(result));
            platform::ShowMessageBox(LoadResourceString(SEject_Fail_Caption), LoadResourceString(SEject_Fail),
                platform::MessageButtons::Ok, platform::MessageIcon::Error, true);
            components_.DisconnectButton->setEnabled(true);
            return;
        }
        WriteDebugLog("Eject \"" + one.device.DisplayText + "\" OK ! return : " + std::to_string(result));
    }
    // A failed unlock is only logged, and the release is still sent.
    if (!link::UnlockDevice(one.server.BusHandle, one.device.DeviceNo, link::LOCK_KIND_MANUAL, 0))
        WriteDebugLog("Unlock device failed !");
    if (!link::ReleaseDevice(one.server.BusHandle, one.device.DeviceNo)) {
        components_.DisconnectButton->setEnabled(true);
        platform::ShowMessageBox(ProgramName, LoadResourceString(SFail_Disconnect));
        return;
    }
    WriteDebugLog(">>> Manual Disconnect device ok !");
    if (!wait(kActionWaitSteps, kActionWaitStepMs))
        return;
    getDevList(ServerNodeOf(tree_.SelectedNode()));
    window_.ReapplySelection();
}

void TDeviceSide::Action_NetDiskExecute()
{
    const ServerData* server = ServerOf(ServerNodeOf(tree_.SelectedNode()));
    if (server == nullptr)
        return;
    // A server in Tethra mode gets a message, and no share is opened.
    if (server->StorageMode == STORAGE_TETHRA_MODE) {
        platform::ShowMessageBox(ProgramName, LoadResourceString(SStorage_TethraMode));
        return;
    }
    // The server's shares open in the desktop's file manager. The name comes from the
    // network: one that is no valid host name opens nothing.
    QUrl url;
    url.setScheme("smb");
    // An online server is reached by its Ip, any other one by its Name. StrictMode rejects a host
    // name that is not valid and leaves the URL invalid.
    url.setHost(ToQString(server->Online == 1 ? server->Ip : server->Name), QUrl::StrictMode);
    url.setPath("/");
    if (!url.isValid() || url.host().isEmpty()) {
        DebugPrint("[%d] Network Storage: no valid host name", __LINE__);
        return;
    }
    platform::OpenUrl(url.toString().toStdString());
}

// The Request action does nothing.
void TDeviceSide::Action_RequestExecute() { }

} // namespace veltrane::console
