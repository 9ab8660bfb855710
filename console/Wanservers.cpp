// Servers added by hand: the Tools menu's "Manually Add Servers" and the server pop-up
// menu's "Delete Server", the address lists they keep and the registry values.

#include "console/Wanservers.h"

#include "console/Addwanserverdlg.h"
#include "console/Appglobals.h"
#include "console/Deviceside.h"
#include "console/Main.h"
#include "console/Servertree.h"
#include "console/Treeimages.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Findtarvelthread.h"
#include "link/Reg_function.h"
#include "link/Uds_function.h"
#include "platform/Ipv4.h"
#include "platform/Registry.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace veltrane::console {

namespace {

    std::string WanServerKey(const std::string& baseKey)
    {
        return baseKey + std::string(UiTexts[kWanServerSubKeyText]);
    }

    bool Contains(const std::vector<std::string>& list, const std::string& address)
    {
        return std::find(list.begin(), list.end(), address) != list.end();
    }

    // Removes the address; false when the list did not hold it.
    bool Remove(std::vector<std::string>& list, const std::string& address)
    {
        const auto it = std::find(list.begin(), list.end(), address);
        if (it == list.end())
            return false;
        list.erase(it);
        return true;
    }

    // WanBusy for one add or delete; cleared however the operation ends.
    class WanBusyScope {
    public:
        explicit WanBusyScope(int& busy)
            : busy_(busy)
        {
            busy_ = 1;
        }
        ~WanBusyScope() { busy_ = 0; }
        WanBusyScope(const WanBusyScope&) = delete;
        WanBusyScope& operator=(const WanBusyScope&) = delete;

    private:
        int& busy_;
    };

} // namespace

void SaveWanServerToReg(const std::string& baseKey, const std::string& address)
{
    link::WriteString(link::HKEY_CURRENT_USER, WanServerKey(baseKey), address, address, true, false);
}

void DeleteWanServerFromReg(const std::string& baseKey, const std::string& address)
{
    platform::Registry registry(platform::KEY_ALL_ACCESS);
    registry.setRootKey(platform::HKEY_CURRENT_USER);
    if (registry.openKey(WanServerKey(baseKey), false))
        registry.deleteValue(address);
}

std::string OfflineWanServerText(const std::string& address)
{
    return "Server - " + address + " [Offline]";
}

void TMainFm::AddWANServer1Click()
{
    auto* dialog = qobject_cast<TAddWANServerDlg*>(AddWANServerDlg);
    if (dialog == nullptr || dialog->exec() != QDialog::Accepted)
        return;
    const std::string address = dialog->ServerIp.toStdString();
    if (address.empty())
        return;
    if (!Contains(WanServerList, address))
        WanServerList.push_back(address);
    SaveWanServerToReg(kSettingsKey, address);
    if (Contains(WanOnlineList, address) || Contains(WanOfflineList, address))
        return;
    // Adds and deletes run on this thread only: one still marked busy is further down this
    // thread's own stack (a box it shows runs events), so waiting here could never see it
    // end. The address is kept; adding it again makes its node.
    if (WanBusy != 0) {
        link::WriteDebugLog("========WANServerOfflineIP Add refused while busy: " + address);
        return;
    }
    const WanBusyScope busy(WanBusy);
    link::WriteDebugLog("========WANServerOfflineIP Add: " + address);
    WanOfflineList.push_back(address);

    auto server = std::make_unique<ServerData>();
    server->BusHandle = kNoBusHandle;
    server->DisplayText = OfflineWanServerText(address);
    server->Name = "Server";
    server->Ip = address;
    server->Address = platform::ParseIpv4(address).value_or(0);
    server->Location = std::string(LOCATION_WAN);
    server->Online = -1;
    link::LockServerListServingCalls();
    std::lock_guard lock(link::ServerListMutex, std::adopt_lock);
    serverTree_->AddServerNode(std::move(server), kUdsWanServerImage);
}

void TMainFm::MItem_DeleteWANServerClick()
{
    QTreeWidgetItem* node = SelectedNode();
    const ServerData* server = ServerOf(node);
    if (server == nullptr || WanBusy != 0)
        return;
    const WanBusyScope busy(WanBusy);
    const std::string address = server->Ip;
    DisconnectAllDevice(node);
    Remove(WanServerList, address);
    DeleteWanServerFromReg(kSettingsKey, address);
    // Nothing adds to the online list in this edition; a server on it has its bus dropped.
    bool added = false;
    if (Remove(WanOnlineList, address)) {
        added = true;
        link::WriteDebugLog("========WANServerOnlineIP Delete: " + address);
        link::WriteDebugLog("========DelWANServer(): " + address);
        link::DelWanServer(MainBusHandle, address);
    }
    if (Remove(WanOfflineList, address)) {
        added = true;
        link::WriteDebugLog("========WANServerOfflineIP Delete: " + address);
    }
    // The node goes whether it still reads " [Offline]" or has turned " [Online]": a server
    // the user deleted must not stay in the tree.
    if (added) {
        std::optional<ServerData> dropped;
        {
            link::LockServerListServingCalls();
            std::lock_guard lock(link::ServerListMutex, std::adopt_lock);
            dropped = serverTree_->DeleteManualServerNode(address);
        }
        if (dropped)
            announceServersDropped({ *dropped });
    }
    // The selection may have gone with the node.
    Action_UDSClickExecute();
}

} // namespace veltrane::console
