#pragma once
// TDeviceSide: the main window's device side, a class of its own as the server tree and
// the information panel are. It holds the device list under each server node (getDevList),
// giving back the devices this PC holds (DisconnectAllDevice), finding a server's bus
// (ConnectUDS) and the device actions Connect, Disconnect, Network Storage and Request to
// Connect. This edition hides the actions and never connects a bus. The window's handlers
// of the same names forward to it; it reaches the window through MainWindowLink.
//
// All of it runs on the GUI thread, which alone touches the tree; called from another
// thread getDevList and ConnectUDS do nothing (ConnectServerBus and ReadDeviceList hand
// themselves to the GUI thread). The waits process messages, so the discovery's refresh
// may delete any node meanwhile: they keep values and find the server's node again after
// every wait.

#include <functional>
#include <string>
#include <vector>

class QAction;
class QTreeWidgetItem;
class QWidget;

namespace veltrane::console {

class MainWindowLink;
class TServerTree;
struct ServerIdentity;

// The bus driver's control handle; -1, never opened in this edition.
extern int MainBusHandle;
// ConnectUDS waits for the driver to rebuild a bus (the shutdown does not wait for the
// driver's read thread meanwhile).
extern bool BusRebuildWaiting;

class TDeviceSide {
public:
    // The window's components the device side runs and disables while it works.
    struct Components {
        QAction* Connect = nullptr;
        QAction* Disconnect = nullptr;
        QAction* NetDisk = nullptr;
        QAction* Request = nullptr;
        QWidget* ConnectButton = nullptr;
        QWidget* DisconnectButton = nullptr;
    };

    // Connects the four actions to their handlers. A server added by hand whose bus
    // ConnectUDS found is online: manualServerOnline gets its address. The bus driver's
    // version, once read, goes to busVersionRead.
    TDeviceSide(TServerTree& tree, MainWindowLink& window, const Components& components,
        std::function<void(const std::string& address)> manualServerOnline,
        std::function<void(const std::string& version)> busVersionRead);
    TDeviceSide(const TDeviceSide&) = delete;
    TDeviceSide& operator=(const TDeviceSide&) = delete;

    // Reads the server's device list from its bus and merges it into its device nodes.
    void getDevList(QTreeWidgetItem* serverNode);
    // Gives back the devices this PC holds on one server (null: on every server).
    void DisconnectAllDevice(QTreeWidgetItem* serverNode);
    // Finds the server's bus and keeps it in the node's record: 1 found, 0 not. An
    // exception on the way is reported (ShowAccessViolation) and gives 0.
    int ConnectUDS(QTreeWidgetItem* serverNode);
    void Action_ConnectExecute();
    void Action_DisconnectExecute();
    void Action_NetDiskExecute();
    void Action_RequestExecute();

    // ConnectUDS and getDevList on the server node that the identity names, from any
    // thread (MainWindowLink). Nothing (0) for a server that one of them works on already:
    // the request came in during one of its waits.
    int ConnectServerBus(const ServerIdentity& server);
    void ReadDeviceList(const ServerIdentity& server);

    // The bus driver's version, read once by the first ConnectUDS that finds a bus.
    const std::string& BusVersionText() const { return busVersionText_; }

    // For tests: replaces the sleep of one step of the waits (messages are processed
    // between the steps all the same), so a test runs them on a virtual clock.
    static inline void (*SleepForTests)(int ms) = nullptr;

private:
    // ConnectUDS without its report of an exception.
    int connectUDS(QTreeWidgetItem* serverNode);
    // Steps of processing messages and sleeping stepMs; false when closing began meanwhile.
    bool wait(int steps, int stepMs);
    // Whether ConnectUDS or getDevList works on the server now (said in the trace).
    bool serverBusy(const ServerIdentity& server) const;
    class ServerBusy;

    TServerTree& tree_;
    MainWindowLink& window_;
    Components components_;
    std::function<void(const std::string&)> manualServerOnline_;
    std::function<void(const std::string&)> busVersionRead_;
    std::string busVersionText_;
    // The servers (by MAC, or "ip:" + address for one added by hand) whose ConnectUDS or
    // getDevList runs: a subsystem's request for such a server, served inside one of
    // their waits, is skipped, so that one server's bus and nodes change one call at a time.
    std::vector<std::string> serversBusy_;
};

} // namespace veltrane::console
