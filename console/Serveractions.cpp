// The main window's server actions: Go to Homepage, and the entry point of Configure
// Server, which the configuration window's work fills in.

#include "console/Main.h"

#include "console/Servertree.h"
#include "link/Debugprint.h"
#include "link/Wire.h"
#include "platform/Shell.h"

#include <QAction>
#include <QDesktopServices>
#include <QUrl>

namespace veltrane::console {

void TMainFm::InstallServerActions()
{
    connect(Action_Goto, &QAction::triggered, this, [this] { Action_GotoExecute(); });
    connect(Action_Configure, &QAction::triggered, this, [this] { Action_ConfigureExecute(); });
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
    // Configure Server: log in to the selected server and open the configuration window.
    // The configuration window's work brings the flow; until then a double click and the
    // action reach this entry point and nothing happens.
    link::DebugPrint("[%d] Action_ConfigureExecute", __LINE__);
}

} // namespace veltrane::console
