#pragma once
// The main window as the upper subsystems (the configuration window, auto-connect, the
// network scanner) and the console's own dialogs see it: a small interface that the main
// window implements, so that they never reach its widgets or its nodes (the way link/
// reaches the console through ConsoleLink), and the registration interface through which
// an upper subsystem attaches to the window (WindowSubsystem below).
//
// Everything hands out copies: the discovery's tree refresh may delete any node while a
// dialog or a link-layer wait runs, so no caller keeps a pointer into the tree. All of it
// is for the GUI thread, except where a function says otherwise.

#include "console/Devicedata.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace veltrane::console {

struct ServerData;

// What a server node tells about its server: enough to log in to it, choose the transport,
// open its configuration window and reach its bus.
struct ServerIdentity {
    std::string Name;
    std::string Ip; // dotted IPv4 text
    std::string MacText; // "00:11:22:AA:BB:CC"; the key that finds the server again
    std::string Id; // the six-character server ID
    std::string Location; // LOCATION_* (Serverdata.h)
    std::string Model;
    std::string FirmwareVersion;
    std::string ConfigdVersion;
    int32_t NetworkType = 0; // 0 wired only, otherwise wireless
    int32_t UdpSocketIndex = 0; // the adapter socket the server answered on
    int32_t TcpSocket = 0; // a configuration connection kept open for it; 0 none
    int32_t ConfigdType = 0;
    int32_t UsbPortCount = 0;
    int32_t Online = 0; // 0 discovered; manually added: -1 offline, 1 bus found
    int32_t BusHandle = kNoBusHandle; // the server's bus; kNoBusHandle when none is open
    int32_t StorageMode = STORAGE_SERVER_MODE;

    bool operator==(const ServerIdentity&) const = default;
};
ServerIdentity IdentityOf(const ServerData& server);

// A device node of the server tree: which server it hangs under and where.
struct DeviceNodeInfo {
    std::string ServerMacText; // the MacText of its server node
    int Position = 0; // its index among that server's device nodes
    std::string Caption;

    bool operator==(const DeviceNodeInfo&) const = default;
};

// A device node as a copy: its record and its server node's identity (whose BusHandle is
// the bus the device hangs on).
struct DeviceCopy {
    DeviceData Device;
    ServerIdentity Server;

    bool operator==(const DeviceCopy&) const = default;
};

// What the selection of the server tree holds, as copies: a server node, a device node, or
// nothing (both empty).
struct WindowSelection {
    std::optional<ServerIdentity> Server;
    std::optional<DeviceCopy> Device;

    bool operator==(const WindowSelection&) const = default;
};

class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;

    // The selected server node; none when nothing or a device node is selected.
    virtual std::optional<ServerIdentity> SelectedServerIdentity() const = 0;
    // The selected device node with its server; none when nothing or a server is selected.
    virtual std::optional<DeviceCopy> SelectedDevice() const = 0;
    // Keeps a configuration connection (0: none) in the first server node with this MAC;
    // false when there is none.
    virtual bool SetServerTcpSocket(const std::string& macText, int32_t socket) = 0;
    // Clears the selection, sends a discovery request and merges the server list into the
    // tree, the tree disabled meanwhile.
    virtual void RefreshServerList() = 0;
    // Selects the first server node in tree order whose MacText is exactly macText; false
    // (and nothing selected) when there is none.
    virtual bool ReselectServer(const std::string& macText) = 0;
    // Selects the device again after a wait: the first device node, under the first server
    // node whose MacText and BusHandle are the copy's, whose Vid, Pid and Serial are the
    // copy's. False, and the selection left as it is, when there is none.
    virtual bool ReselectDevice(const DeviceCopy& device) = 0;
    // Decides again what the selection allows and refreshes the shown information panel
    // (Action_UDSClickExecute).
    virtual void ReapplySelection() = 0;
    // Disables or enables the main window while another window works on a server.
    virtual void SetWindowEnabled(bool enabled) = 0;
    // Disables or enables the server tree (UDSTreeView) and the tool bars (ControlBar1)
    // alone, while a window of a subsystem asks about one of its devices.
    virtual void SetServerTreeEnabled(bool enabled) = 0;
    virtual void SetToolBarsEnabled(bool enabled) = 0;
    // The window dialogs opened from the main window belong to.
    virtual QWidget* DialogParent() = 0;
    // Set once the main window has begun to close. Any thread.
    virtual bool IsClosing() const = 0;
    // This computer's name as device owners are named (ComputerName).
    virtual std::string ComputerNameText() const = 0;
    // The server nodes in tree order as the last merge left them. Any thread.
    virtual std::vector<ServerIdentity> ServerNodes() const = 0;
    // The server nodes in tree order as they are now, with the buses found since the
    // last merge.
    virtual std::vector<ServerIdentity> ServerRecords() const = 0;
    // The device nodes in tree order.
    virtual std::vector<DeviceNodeInfo> DeviceNodes() const = 0;
    // The device nodes in tree order, with their records.
    virtual std::vector<DeviceCopy> DeviceRecords() const = 0;
    // Finds the bus of the server node that the identity names (by MacText; a server added
    // by hand, which has none, by its address) and keeps it in the node (ConnectUDS): 1
    // found, 0 not. Reads that server's device list into its device nodes (getDevList).
    // From another thread both run on the GUI thread while the caller waits. A request
    // for a server whose bus or list the window is reading already (the request came in
    // during one of that call's waits) does nothing and answers 0.
    virtual int ConnectServerBus(const ServerIdentity& server) = 0;
    virtual void ReadDeviceList(const ServerIdentity& server) = 0;
    // A component of the window (an action, menu item, tool button or timer) that an
    // installed subsystem took over by name (WindowClaim); null for any other name.
    virtual QObject* ClaimedComponent(const std::string& name) const = 0;
    // Whether the information panel is to be hidden (HideInformation), and setting it; the
    // panel follows a new value at the next ShowOrHideInformation.
    virtual bool InformationHidden() const = 0;
    virtual void SetInformationHidden(bool hidden) = 0;
    // Shows or hides the panel as the flag says and sizes the window for it
    // (Action_InfoDetailExecute).
    virtual void ShowOrHideInformation() = 0;
    // The install's "Product Version" as read at start-up; empty when none is stored.
    virtual std::string InstalledProductVersion() const = 0;

    // --- The debug panel, shown in debug mode only (which the program never enters) ---
    virtual bool InDebugMode() const = 0;
    // Adds a line to the panel's summary of the selected node; nothing outside debug mode.
    virtual void AddDebugInfoLine(const std::string& line) = 0;
    // Sets the panel's gauge to a percentage, clamped to 0..100 (MainGaugeProgress).
    virtual void MainGaugeProgress(int percent) = 0;
};

// The main window once it is made; null before and after. The console's own dialogs
// reach it through this.
MainWindowLink* MainWindow();

// --- Attaching an upper subsystem ---

// A component of the main window that a subsystem takes over by its object name: an
// action, a menu item, a tool button or a timer of the form. Its trigger (click, timeout)
// runs Run; at every applied selection Enabled, when set, decides whether an action,
// item or button is enabled. Where the window has a handler of its own for the component
// (Action_ConfigureExecute; the debug panel's BitBtn_Use1, BitBtn_Use2, Btn_Test and
// Btn_DeviceDriverInfo), that handler keeps its checks and then runs Run. An item or a
// button that triggers an action (MItem_AConnectScan, SBtn_AConnectScan) follows the
// claim of its action; a claim without Run only hands a component over (to set a
// button's cursor, say).
struct WindowClaim {
    std::string Name;
    std::function<void(MainWindowLink&)> Run;
    std::function<bool(const WindowSelection&)> Enabled;
};

// What an upper subsystem brings to the main window. The program entry installs it
// (InstallSubsystem) before the forms are made; a window made afterwards connects its
// claims, asks it for its forms and tells it its events, each in the order the subsystems
// were installed. Every call comes on the GUI thread.
class WindowSubsystem {
public:
    virtual ~WindowSubsystem() = default;

    // The components it takes over.
    virtual std::vector<WindowClaim> Claims() { return {}; }
    // The form of the program's form table named `name` ("NetScanFm"), made in place of
    // the window's placeholder; null leaves the placeholder (a hidden empty form).
    virtual std::unique_ptr<QWidget> MakeForm(const std::string& /*name*/) { return nullptr; }
    // Fills what it knows of a device that the server's device list just reported (the
    // auto-connect fields), before the record goes into its node.
    virtual void FillDeviceRecord(const ServerIdentity& /*server*/, DeviceData& /*device*/) { }

    // The window's events.
    // The selection was applied (Action_UDSClickExecute), with what it held then.
    virtual void SelectionApplied(MainWindowLink& /*window*/, const WindowSelection& /*selection*/) { }
    // A server's device nodes were merged with its bus's device list; the records in
    // node order.
    virtual void DeviceNodesMerged(MainWindowLink& /*window*/, const ServerIdentity& /*server*/,
        const std::vector<DeviceData>& /*devices*/)
    {
    }
    // A server node was dropped from the tree with its device nodes.
    virtual void ServerNodeDropped(MainWindowLink& /*window*/, const ServerIdentity& /*server*/) { }
    // The window has begun to close: Closing is set and the timers it took over are
    // stopped, while the link layer's threads still run and the tree still holds every
    // node. Whatever the subsystem runs that reaches the tree ends here.
    virtual void WindowClosing(MainWindowLink& /*window*/) { }
};

// Installs a subsystem (once; a second install of the same one does nothing) or removes it.
// The subsystem is not owned: it lives until it is removed or the program ends.
void InstallSubsystem(WindowSubsystem& subsystem);
void RemoveSubsystem(WindowSubsystem& subsystem);
// The installed subsystems in installation order.
std::vector<WindowSubsystem*> InstalledSubsystems();

// The program's one instance of a subsystem class, made at its first use; what the install
// functions of the subsystems install.
template <typename Subsystem> Subsystem& TheSubsystem()
{
    static Subsystem subsystem;
    return subsystem;
}

} // namespace veltrane::console
