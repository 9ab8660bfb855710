#include "config/Configureserver.h"

#include "config/Configtarget.h"
#include "config/Formparts.h"
#include "config/Logindlg.h"
#include "config/Restartwait.h"
#include "config/Veltraneform.h"
#include "console/Mainwindowlink.h"
#include "console/Serverdata.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/Net.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <string>

namespace veltrane::config {

using console::MainWindowLink;
using console::ServerIdentity;

namespace {

    constexpr int kTcpConnectSeconds = 2;
    // After a restart at a new address: how often the tree is looked at for the server,
    // and for how long at most (two discovery passes with their pauses).
    constexpr int kRelistPollMs = 200;
    constexpr int kRelistBoundMs = 30000;

    bool TcpAllowed(const ServerIdentity& server)
    {
        return console::TcpAllowed(server.Location, server.ConfigdVersion);
    }

    link::ServerIdChars IdChars(const std::string& id)
    {
        link::ServerIdChars chars {};
        std::copy_n(id.begin(), std::min(id.size(), chars.size()), chars.begin());
        return chars;
    }

    ConfigTarget TargetOf(const ServerIdentity& server, int configSocketIndex, const QString& user)
    {
        ConfigTarget target;
        target.Name = server.Name;
        target.Ip = server.Ip;
        target.MacText = server.MacText;
        target.Id = IdChars(server.Id);
        target.Model = server.Model;
        target.FirmwareVersion = server.FirmwareVersion;
        target.ConfigdVersion = server.ConfigdVersion;
        target.Location = server.Location;
        target.NetworkType = server.NetworkType;
        target.ConfigdType = server.ConfigdType;
        target.UsbPortCount = server.UsbPortCount;
        target.ConfigSocketIndex = configSocketIndex;
        target.LoginUser = user.toStdString();
        return target;
    }

    // Opens a TCP connection where the server takes one and none is kept for it yet, then
    // points the transport at it or at the adapter the server answered on.
    void ChooseTransport(MainWindowLink& window, ServerIdentity& server)
    {
        if (TcpAllowed(server) && server.TcpSocket <= 0) {
            const int result = link::OpenSocketTCPIP(server.Ip, kTcpConnectSeconds);
            if (result > 0) {
                server.TcpSocket = result;
                window.SetServerTcpSocket(server.MacText, result);
                window.AddDebugInfoLine(" UDP / TCP : [" + link::IntToText(server.UdpSocketIndex) + "] / ["
                    + link::IntToText(server.TcpSocket) + "]");
            } else {
                link::WriteDebugLog("OpenSocketTCPIP Fail2 : " + server.Ip + " : " + link::IntToText(result));
            }
        }
        if (server.TcpSocket <= 0) {
            link::ConfigSocketIndex = server.UdpSocketIndex;
            link::WriteDebugLog(server.Ip + " : Use UDP to Configure");
        } else {
            link::ConfigSocketIndex = link::kConfigSocketSlot;
            link::AdapterSocket[link::kConfigSocketSlot] = server.TcpSocket;
            link::WriteDebugLog(server.Ip + " : Use TCP to Configure : " + link::IntToText(server.TcpSocket));
        }
    }

    // Closes the connection the configuration ran over, if the transport still points at
    // it, and points the transport back at the server's adapter.
    void CloseConfigConnection(const ServerIdentity& server)
    {
        if (link::ConfigSocketIndex < link::kConfigSocketSlot)
            return;
        const platform::SocketHandle socket = link::AdapterSocket[link::kConfigSocketSlot].exchange(platform::kNoSocket);
        if (socket <= platform::kNoSocket)
            return;
        link::WriteDebugLog(server.Ip + " : Use TCP to Close : " + link::IntToText(socket));
        platform::Net().closeSocket(socket);
        link::ConfigSocketIndex = server.UdpSocketIndex;
    }

    bool ListedAt(const MainWindowLink& window, const std::string& macText, const std::string& ip)
    {
        for (const ServerIdentity& node : window.ServerNodes())
            if (node.MacText == macText)
                return node.Ip == ip;
        return false;
    }

    // The restart wait found the server at its new address with discovery passes of its
    // own; the tree shows it there once the discovery thread has listed it. Until then (or
    // the bound) the main window is disabled, so that no other action starts meanwhile.
    void AwaitServerAt(MainWindowLink& window, const std::string& macText, const std::string& ip)
    {
        if (ListedAt(window, macText, ip))
            return;
        window.SetWindowEnabled(false);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (ListedAt(window, macText, ip) || window.IsClosing())
                loop.quit();
        });
        QTimer::singleShot(kRelistBoundMs, &loop, &QEventLoop::quit);
        poll.start(kRelistPollMs);
        loop.exec();
        window.SetWindowEnabled(true);
    }

} // namespace

void ConfigureServer(MainWindowLink& window)
{
    const std::optional<ServerIdentity> chosen = window.SelectedServerIdentity();
    if (!chosen)
        return;

    TLoginDlg dialog(window.DialogParent());
    // The server as selected when the name was accepted: discovery may have replaced or
    // deleted its node while the dialog was open, so only this copy is read afterwards.
    std::optional<ServerIdentity> server;
    const LoginResult login = RunLogin(dialog, chosen->Name, IdChars(chosen->Id), [&] {
        server = window.SelectedServerIdentity();
        // Gone, or another server selected meanwhile: nothing is sent.
        if (!server || server->MacText != chosen->MacText)
            return false;
        ChooseTransport(window, *server);
        return true;
    });
    // A refused login keeps its connection in the server's node for the next attempt.
    if (login.outcome != LoginOutcome::LoggedIn)
        return;

    const std::string macText = server->MacText;
    // Where Apply's restart wait found the server again, when it did.
    std::optional<std::string> restartedAt;
    {
        // The window owns the connection until it closes: a tree refresh that drops the
        // server's node meanwhile must not close it under the window.
        if (server->TcpSocket > 0)
            window.SetServerTcpSocket(macText, 0);
        TVeltraneForm form(window.DialogParent());
        form.SetTarget(TargetOf(*server, link::ConfigSocketIndex, login.userName));
        form.LoadServerSettings();
        form.setWindowFlag(Qt::WindowStaysOnTopHint, false);
        // The main window began to close while the settings were loading: the window is
        // not shown, and the shutdown that follows closes every socket.
        if (!window.IsClosing()) {
            RunModal(form);
            if (form.RestartWaitResult == RestartWaitOutcome::Found)
                restartedAt = form.ServerIp;
        }
    }
    CloseConfigConnection(*server);
    if (window.IsClosing())
        return;

    // The server may have changed its name or address: list the servers again and find it
    // by its hardware address; nothing is selected when it has not answered yet.
    window.RefreshServerList();
    if (restartedAt && *restartedAt != server->Ip)
        AwaitServerAt(window, macText, *restartedAt);
    window.ReselectServer(macText);
    window.ReapplySelection();
}

} // namespace veltrane::config
