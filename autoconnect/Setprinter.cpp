/*
 * Runs Set Printer on the main window's selected server. It copies the server's identity into the
 * dialog and points the link's configuration socket at a TCP connection when the server takes one,
 * opening it if none is held, or else at the server's UDP adapter. It then shows the dialog
 * modally, and afterwards closes the TCP connection and returns the configuration socket to UDP.
 */
#include "autoconnect/Setprinter.h"

#include "autoconnect/Addprinterdialog.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Mainwindowlink.h"
#include "console/Serverdata.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/Net.h"

#include <algorithm>
#include <optional>

namespace veltrane::autoconnect {

using console::ServerIdentity;

namespace {

    constexpr int kTcpConnectSeconds = 5;

    bool TakesTcp(const ServerIdentity& server)
    {
        return console::TcpAllowed(server.Location, server.ConfigdVersion);
    }

} // namespace

void SetPrinter(console::MainWindowLink& window, TAddPrinterForm& form)
{
    const std::optional<ServerIdentity> selected = window.SelectedServerIdentity();
    if (!selected)
        return;
    ServerIdentity server = *selected;
    form.HostName = server.Name;
    form.SetServerIp(server.Ip);
    form.UsbPortCount = server.UsbPortCount;
    form.ServerId.fill(0);
    // The ID is copied only up to the form's size; a shorter ID leaves the rest zero from the fill
    // above.
    std::copy_n(server.Id.begin(), std::min(server.Id.size(), form.ServerId.size()), form.ServerId.begin());

    // A connection the server's node already holds is reused; a failed open leaves TcpSocket at or
    // below 0, so UDP is chosen below.
    if (TakesTcp(server) && server.TcpSocket <= 0) {
        const int result = link::OpenSocketTCPIP(server.Ip, kTcpConnectSeconds);
        if (result > 0)
            server.TcpSocket = result;
        else
            link::WriteDebugLog("OpenSocketTCPIP Fail3 : " + server.Ip + " : " + link::IntToText(result));
    }
    // The dialog owns the connection while it is open: a tree refresh that drops the
    // server's node meanwhile must not close it under the dialog's requests.
    if (server.TcpSocket > 0)
        window.SetServerTcpSocket(server.MacText, 0);
    if (server.TcpSocket > 0) {
        // The TCP socket takes the fixed configuration slot of the adapter table, and that slot
        // becomes the one the dialog's requests go through.
        link::AdapterSocket[link::kConfigSocketSlot] = server.TcpSocket;
        link::ConfigSocketIndex = link::kConfigSocketSlot;
        link::WriteDebugLog(server.Ip + " : Use TCP to SetPrinter");
    } else {
        link::ConfigSocketIndex = server.UdpSocketIndex;
        link::WriteDebugLog(server.Ip + " : Use UDP to SetPrinter");
    }

    form.InitForServer();
    form.setWindowTitle(console::ToQString(console::ApplicationTitle() + " - " + server.Name));
    // When the main window is closing, only the modal run is skipped; the cleanup below still
    // runs.
    if (!window.IsClosing())
        console::RunModal(form);

    // The connection ends with the dialog, also one the server's node held before.
    if (server.TcpSocket > 0) {
        const platform::SocketHandle socket
            = link::AdapterSocket[link::kConfigSocketSlot].exchange(platform::kNoSocket);
        if (socket > platform::kNoSocket)
            platform::Net().closeSocket(socket);
        link::ConfigSocketIndex = server.UdpSocketIndex;
    }
}

} // namespace veltrane::autoconnect
