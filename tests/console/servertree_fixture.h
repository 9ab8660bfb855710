#pragma once
// The server tree's and the information panel's tests: the main form with its discovery
// thread stopped, so that the test alone decides what ServerInfoList holds, plus helpers
// that make discovery records, manually added servers and the local address table.

#include "console/Servertree.h"
#include "console/Treeimages.h"
#include "gui_test_base.h"
#include "link/Discoveryrecords.h"
#include "link/Netadapter.h"
#include "link/Wire.h"

#include <QTreeWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::testing {

// A discovery record as the discovery thread stores one.
inline link::TDiscoveredServer Found(const std::string& name, const std::string& ip, uint8_t macLast,
    const std::string& model = "RX300", const std::string& configdVersion = "1.52", uint32_t networkType = 0)
{
    link::TDiscoveredServer server;
    link::SetText(server.Name, name);
    link::SetText(server.IpText, ip);
    server.Address = platform::ParseIpv4(ip).value_or(0);
    server.Mac = { 0x02, 0x00, 0x00, 0x00, 0x01, macLast };
    server.Id = link::ServerIdFromMac(server.Mac);
    link::SetText(server.Model, model);
    link::SetText(server.FirmwareVersion, "1.2.7");
    link::SetText(server.ConfigdVersion, configdVersion);
    server.NetworkType = networkType;
    server.UsbPortCount = 2;
    return server;
}

// Fills the local address table as the enumeration would.
inline void SetLocalAddresses(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::lock_guard lock(link::ServerListMutex);
    link::LocalAddressTable ips {};
    link::LocalAddressTable masks {};
    for (std::size_t i = 0; i < ips.size(); ++i) {
        link::SetText(ips[i], i < rows.size() ? rows[i].first : "");
        link::SetText(masks[i], i < rows.size() ? rows[i].second : "");
    }
    link::LocalIpTable.publish(ips);
    link::LocalMaskTable.publish(masks);
    link::LocalAddressCount.store(static_cast<int>(rows.size()));
}

class ServerTreeFixture : public GuiTest {
protected:
    void TearDown() override
    {
        console::TServerTree::UpdateServerTreeHookForTests = nullptr;
        GuiTest::TearDown();
    }

    // The main form, its discovery thread ended, the local address table 10.1.0.5/24.
    console::TMainFm& CreateQuietForm()
    {
        console::TMainFm& form = CreateMainForm();
        if (link::TFindTarvelThread* thread = form.FindThread()) {
            thread->Terminate();
            thread->WaitFor();
        }
        SetLocalAddresses({ { "10.1.0.5", "255.255.255.0" } });
        return form;
    }

    static void SetServerList(const std::vector<link::TDiscoveredServer>& servers)
    {
        std::lock_guard lock(link::ServerListMutex);
        link::ServerInfoList.clear();
        for (const auto& server : servers)
            link::ServerInfoList.push_back(std::make_unique<link::TDiscoveredServer>(server));
    }

    // Publishes the list and merges it, as a discovery pass does.
    static void Merge(console::TMainFm& form, const std::vector<link::TDiscoveredServer>& servers)
    {
        SetServerList(servers);
        ASSERT_TRUE(form.UpdateServerTree());
    }

    static std::vector<std::string> Captions(const console::TMainFm& form)
    {
        std::vector<std::string> captions;
        for (int i = 0; i < form.UDSTreeView->topLevelItemCount(); ++i)
            captions.push_back(form.UDSTreeView->topLevelItem(i)->text(0).toStdString());
        return captions;
    }

    static QTreeWidgetItem* NodeNamed(const console::TMainFm& form, const std::string& name)
    {
        for (int i = 0; i < form.UDSTreeView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* node = form.UDSTreeView->topLevelItem(i);
            const console::ServerData* server = console::ServerOf(node);
            if (server != nullptr && server->Name == name)
                return node;
        }
        return nullptr;
    }

    static void Select(console::TMainFm& form, QTreeWidgetItem* node)
    {
        form.UDSTreeView->setCurrentItem(node);
        node->setSelected(true);
    }

    // A server added by hand, as the manual-server list adds one.
    static console::TUdsNode* AddManualServer(console::TMainFm& form, const std::string& ip, int online = -1)
    {
        auto record = std::make_unique<console::ServerData>();
        record->Name = "Server";
        record->Ip = ip;
        record->Address = platform::ParseIpv4(ip).value_or(0);
        record->Location = std::string(console::LOCATION_WAN);
        record->Online = online;
        record->DisplayText = "Server - " + ip + (online == -1 ? " [Offline]" : " [Online]");
        const QString caption = QString::fromStdString(record->DisplayText);
        auto* node = new console::TUdsNode(std::move(record));
        node->setText(0, caption);
        form.UDSTreeView->addTopLevelItem(node);
        form.UDSTreeView->sortItems(0, Qt::AscendingOrder);
        console::SetNodeImage(node, console::UDSImageList(), console::kUdsWanServerImage);
        return node;
    }

    // A device node below a server node (device nodes carry no record in this edition).
    static console::TUdsNode* AddDevice(QTreeWidgetItem* server, const std::string& caption)
    {
        auto* device = new console::TUdsNode();
        device->setText(0, QString::fromStdString(caption));
        server->addChild(device);
        return device;
    }
};

} // namespace veltrane::testing
