#pragma once
// What the configuration window, auto-connect, the network scanner and the console's own
// dialogs may do to the main window, as a small interface that the main window implements,
// so that they never reach its widgets or its nodes (the way link/ reaches the console
// through ConsoleLink).
//
// Everything hands out copies: the discovery's tree refresh may delete any node while a
// dialog or a link-layer wait runs, so no caller keeps a pointer into the tree. All of it
// is for the GUI thread, except IsClosing and ServerNodes, which any thread may call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace veltrane::console {

struct ServerData;

// What a server node tells about its server: enough to log in to it, choose the transport
// and open its configuration window.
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

class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;

    // The selected server node; none when nothing or a device node is selected.
    virtual std::optional<ServerIdentity> SelectedServerIdentity() const = 0;
    // Keeps a configuration connection (0: none) in the first server node with this MAC;
    // false when there is none.
    virtual bool SetServerTcpSocket(const std::string& macText, int32_t socket) = 0;
    // Clears the selection, sends a discovery request and merges the server list into the
    // tree, the tree disabled meanwhile.
    virtual void RefreshServerList() = 0;
    // Selects the first server node in tree order whose MacText is exactly macText; false
    // (and nothing selected) when there is none.
    virtual bool ReselectServer(const std::string& macText) = 0;
    // Decides again what the selection allows and refreshes the shown information panel
    // (Action_UDSClickExecute).
    virtual void ReapplySelection() = 0;
    // Disables or enables the main window while another window works on a server.
    virtual void SetWindowEnabled(bool enabled) = 0;
    // The window dialogs opened from the main window belong to.
    virtual QWidget* DialogParent() = 0;
    // Set once the main window has begun to close.
    virtual bool IsClosing() const = 0;
    // The server nodes in tree order as the last merge left them.
    virtual std::vector<ServerIdentity> ServerNodes() const = 0;
    // The device nodes in tree order.
    virtual std::vector<DeviceNodeInfo> DeviceNodes() const = 0;
    // Whether the information panel is to be hidden (HideInformation), and setting it; the
    // panel follows a new value at the next ShowOrHideInformation.
    virtual bool InformationHidden() const = 0;
    virtual void SetInformationHidden(bool hidden) = 0;
    // Shows or hides the panel as the flag says and sizes the window for it
    // (Action_InfoDetailExecute).
    virtual void ShowOrHideInformation() = 0;
    // The install's "Product Version" as read at start-up; empty when none is stored.
    virtual std::string InstalledProductVersion() const = 0;
};

// The main window once it is made; null before and after. The console's own dialogs
// reach it through this.
MainWindowLink* MainWindow();

// Configure Server's work (log in, the configuration window, refresh and reselection) lives
// on the configuration floor, above the main window; the program entry installs it here at
// start-up. The main window runs it once the selection allows Configure. With none
// installed, Configure does nothing.
using ConfigureServerWork = std::function<void(MainWindowLink&)>;
void SetConfigureServerWork(ConfigureServerWork work);

} // namespace veltrane::console
