#include "config/Debugserveractions.h"

#include "config/Firmwarefile.h"
#include "config/Logindlg.h"
#include "config/Restartwait.h"
#include "config/Upgradefirmwarethread.h"
#include "console/Appglobals.h"
#include "console/Reconst.h"
#include "console/Serverdata.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"

#include <QAbstractButton>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::config {

using console::MainWindowLink;
using console::ServerIdentity;

namespace {

    constexpr int kPanelConnectSeconds = 5;

    void Say(const std::string& text)
    {
        platform::ShowMessageBox(console::ApplicationTitle(), text);
    }

    link::ServerIdChars IdChars(const std::string& id)
    {
        link::ServerIdChars chars {};
        std::copy_n(id.begin(), std::min(id.size(), chars.size()), chars.begin());
        return chars;
    }

    // One run of a panel button: the button disabled and the run marked until the object
    // ends, so that a second click meanwhile (the link layer's waits process events) is
    // refused.
    class PanelRun {
    public:
        PanelRun(MainWindowLink& window, const char* buttonName, bool& running)
            : running_(running)
            , button_(qobject_cast<QAbstractButton*>(window.ClaimedComponent(buttonName)))
        {
            running_ = true;
            if (button_ != nullptr)
                button_->setEnabled(false);
        }
        ~PanelRun()
        {
            if (button_ != nullptr)
                button_->setEnabled(true);
            running_ = false;
        }
        PanelRun(const PanelRun&) = delete;
        PanelRun& operator=(const PanelRun&) = delete;

    private:
        bool& running_;
        QAbstractButton* button_;
    };

    // A connection of the panel in the configuration slot (10) while the object lives:
    // the transport points at it; afterwards the index and the slot are given back and
    // the connection is closed.
    class SlotConnection {
    public:
        explicit SlotConnection(platform::SocketHandle socket)
            : socket_(socket)
            , savedIndex_(link::ConfigSocketIndex.load())
            , savedSlot_(link::AdapterSocket[link::kConfigSocketSlot].exchange(socket))
        {
            link::ConfigSocketIndex = link::kConfigSocketSlot;
        }
        ~SlotConnection()
        {
            link::ConfigSocketIndex = savedIndex_;
            link::AdapterSocket[link::kConfigSocketSlot] = savedSlot_;
            platform::Net().closeSocket(socket_);
        }
        SlotConnection(const SlotConnection&) = delete;
        SlotConnection& operator=(const SlotConnection&) = delete;

    private:
        const platform::SocketHandle socket_;
        const int savedIndex_;
        const platform::SocketHandle savedSlot_;
    };

    // While the request or the transfer runs over the slot, nothing else of the window
    // may start a transaction that would take the slot over (Configure, the information
    // panel's queries).
    class WindowHeld {
    public:
        explicit WindowHeld(MainWindowLink& window)
            : window_(window)
        {
            window_.SetWindowEnabled(false);
        }
        ~WindowHeld() { window_.SetWindowEnabled(true); }
        WindowHeld(const WindowHeld&) = delete;
        WindowHeld& operator=(const WindowHeld&) = delete;

    private:
        MainWindowLink& window_;
    };

    // The server as the main window checked it: selected, and on this PC's subnet.
    std::optional<ServerIdentity> LocalServer(const MainWindowLink& window)
    {
        std::optional<ServerIdentity> server = window.SelectedServerIdentity();
        if (!server || server->Location != console::LOCATION_LOCAL)
            return std::nullopt;
        return server;
    }

    // A TCP connection to the server, or the message that there is none.
    std::optional<platform::SocketHandle> Connect(const std::string& ip)
    {
        const int socket = link::OpenSocketTCPIP(ip, kPanelConnectSeconds);
        if (socket <= 0) {
            Say(console::LoadResourceString(console::SSame_Lan));
            return std::nullopt;
        }
        return socket;
    }

    // The administrator's login to the server over a connection of the panel's own, in the
    // configuration slot while the object lives: the login dialog first (a cancelled one
    // opens no connection), then the connection, then the login.
    class PanelSession {
    public:
        explicit PanelSession(const ServerIdentity& server)
            : server_(server)
            , id_(IdChars(server.Id))
        {
        }

        // False when the dialog was cancelled, there was no connection or the server refused
        // the login; the messages are shown.
        bool Open(MainWindowLink& window)
        {
            TLoginDlg dialog(window.DialogParent());
            const LoginResult login = RunLogin(dialog, server_.Name, id_, [this] {
                const std::optional<platform::SocketHandle> socket = Connect(server_.Ip);
                if (socket)
                    connection_.emplace(*socket);
                return socket.has_value();
            });
            loggedIn_ = login.outcome == LoginOutcome::LoggedIn;
            return loggedIn_;
        }

        // The server refused the request and runs on: its login is given back.
        void LogOut()
        {
            if (loggedIn_)
                link::Logout(id_);
            loggedIn_ = false;
        }

    private:
        const ServerIdentity server_;
        const link::ServerIdChars id_;
        std::optional<SlotConnection> connection_;
        bool loggedIn_ = false;
    };

    // Every node of the server (by its Id) selected again, the selection applied each time.
    void ReselectNodes(MainWindowLink& window, const std::string& id)
    {
        if (window.IsClosing())
            return;
        for (const ServerIdentity& node : window.ServerNodes())
            if (node.Id == id && window.ReselectServer(node.MacText))
                window.ReapplySelection();
    }

    bool restartRunning = false;
    bool upgradeRunning = false;

} // namespace

void RestartServerFromPanel(MainWindowLink& window)
{
    if (restartRunning)
        return;
    const std::optional<ServerIdentity> server = LocalServer(window);
    if (!server)
        return;
    const std::string question = console::LoadResourceString(console::SRestart_Server) + "\n\n"
        + console::LoadResourceString(console::SRestart_Disconnect);
    if (platform::ShowMessageBox(console::ProgramName, question, platform::MessageButtons::YesNo)
        != platform::MessageAnswer::Yes)
        return;
    const RestartWaitTarget target { server->Ip, IdChars(server->Id) };
    {
        const PanelRun run(window, "BitBtn_Use1", restartRunning);
        PanelSession session(*server);
        if (!session.Open(window))
            return;
        int status = -1;
        {
            const WindowHeld held(window);
            status = link::RestartServer(target.ServerId);
        }
        // A refused request shows nothing; the nodes are selected again all the same.
        if (status == link::CONFIG_OK)
            ShowRestartWait(window.DialogParent(), target);
        else
            session.LogOut();
    }
    ReselectNodes(window, server->Id);
}

void UpgradeFirmwareFromPanel(MainWindowLink& window)
{
    if (upgradeRunning)
        return;
    const std::optional<ServerIdentity> server = LocalServer(window);
    if (!server)
        return;
    const RestartWaitTarget target { server->Ip, IdChars(server->Id) };
    const std::optional<QString> path = ChooseFirmwareFile(window.DialogParent());
    if (!path)
        return;
    // Measured, not read: a file that cannot be read, holds nothing or is too large is
    // refused before the login. The upload thread reads it whole before anything is sent.
    const std::string fileName = LocalFileName(*path);
    const FirmwareFileCheck check = CheckFirmwareFile(fileName);
    if (check.error != FirmwareFileError::None) {
        Say(FirmwareRefusalText(check.error, *path));
        return;
    }
    {
        const PanelRun run(window, "BitBtn_Use2", upgradeRunning);
        PanelSession session(*server);
        if (!session.Open(window))
            return;
        int result = -1;
        FirmwareFileError fileError = FirmwareFileError::None;
        std::vector<std::string> messages;
        {
            const WindowHeld held(window);
            TUpgradeFirmwareThread thread(target.ServerId, fileName, check.stamp);
            QObject::connect(&thread, &TUpgradeFirmwareThread::Progress, &thread,
                [&window](int percent) { window.MainGaugeProgress(percent); });
            thread.RunToEnd();
            result = thread.Result();
            fileError = thread.FileError();
            messages = thread.TransportMessages();
        }
        if (fileError != FirmwareFileError::None) {
            // The file changed or could not be read whole: nothing was sent.
            session.LogOut();
            Say(FirmwareRefusalText(fileError, *path));
        } else {
            for (const std::string& text : messages)
                platform::ShowMessageBox(console::ApplicationTitle(), text);
            if (result == link::CONFIG_OK) {
                ShowRestartWait(window.DialogParent(), target);
            } else {
                session.LogOut();
                Say(console::LoadResourceString(console::SNo_Memory));
            }
        }
    }
    ReselectNodes(window, server->Id);
}

} // namespace veltrane::config
