// The main window's server actions: Go to Homepage and Configure Server, and the Tools and
// Help menu entries that open the program's own dialogs.

#include "console/Main.h"

#include "console/Aboutbox.h"
#include "console/Configuredlg.h"
#include "console/Servertree.h"
#include "link/Debugprint.h"
#include "link/Wire.h"
#include "platform/Shell.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QToolButton>
#include <QUrl>

#include <optional>

namespace veltrane::console {

namespace {

    // Runs one of the program's own dialogs modally; its result, or nothing before the
    // forms are made.
    std::optional<int> ExecDialog(QDialog* dialog)
    {
        if (dialog == nullptr)
            return std::nullopt;
        return dialog->exec();
    }

} // namespace

void TMainFm::InstallServerActions()
{
    connect(Action_Goto, &QAction::triggered, this, [this] { Action_GotoExecute(); });
    connect(Action_Configure, &QAction::triggered, this, [this] { Action_ConfigureExecute(); });
    connect(Configure, &QAction::triggered, this, [this] { ConfigureClick(); });
    connect(HelpAbout, &QAction::triggered, this, [this] { HelpAboutClick(); });
    connect(SBtn_Zelva, &QToolButton::clicked, this, [this] { SBtn_ZelvaClick(); });
    connect(AddWANServer1, &QAction::triggered, this, [this] { AddWANServer1Click(); });
    connect(MItem_DeleteWANServer, &QAction::triggered, this, [this] { MItem_DeleteWANServerClick(); });
    // The desktop opens web pages; a test may have put its recorder in place already.
    if (!platform::HasUrlOpener())
        platform::SetUrlOpener([](const std::string& url) {
            return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        });
}

void TMainFm::Action_GotoExecute()
{
    const ServerData* server = ServerOf(SelectedNode());
    if (server == nullptr)
        return;
    // The address is the one discovery took from the sender (or the one typed for a server
    // added by hand), kept as a number: only its dotted text goes into the URL.
    if (server->Address == 0) {
        link::DebugPrint("[%d] Go to Homepage: no IPv4 address", __LINE__);
        return;
    }
    platform::OpenUrl("http://" + platform::IpToText(server->Address) + "/");
}

void TMainFm::Action_ConfigureExecute()
{
    // Nothing selected, a device node, a server without an adapter socket, or a server added
    // by hand that is offline: nothing to configure, and no message.
    const std::optional<ServerIdentity> server = SelectedServerIdentity();
    if (!server || server->UdpSocketIndex < 0 || server->Online == -1 || server->Online == 2)
        return;
    // Kept for whoever asks the window later; the configuration window takes the firmware
    // version and model from the target Configure hands it, not from these.
    SelFirmwareVersion = server->FirmwareVersion;
    SelModel = server->Model;
    // The configuration floor's work: log in, the configuration window, reselection.
    if (!runClaim("Action_Configure"))
        link::DebugPrint("[%d] Action_ConfigureExecute: no configuration work installed", __LINE__);
}

void TMainFm::ConfigureClick()
{
    const bool hideBefore = HideInformation;
    const std::optional<int> result = ExecDialog(ConfigureDlg);
    if (result == QDialog::Accepted && HideInformation != hideBefore)
        Action_InfoDetailExecute();
}

void TMainFm::HelpAboutClick()
{
    ExecDialog(AboutBox);
}

void TMainFm::SBtn_ZelvaClick()
{
    // The hidden button's target is empty: the desktop opens nothing and nothing is shown.
    platform::OpenUrl(std::string());
}

} // namespace veltrane::console
