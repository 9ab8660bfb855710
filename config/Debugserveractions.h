#pragma once
// The debug panel's server buttons, which the configuration subsystem takes over: Restart
// Server (BitBtn_Use1) and Upgrade Firmware (BitBtn_Use2). The main window's handlers
// check first that a server of this PC's subnet is selected. Each logs in as the
// administrator (the login dialog, as Configure asks) over a TCP connection of its own,
// put into the configuration slot while it is used (the transport's index and the slot are
// given back afterwards, and the connection closed), keeps its button disabled until it is
// done (a second click is refused) and the main window disabled while the request runs,
// ends in the restart wait when the server took the request (else logs out), and selects
// every node of the server again.

#include "console/Mainwindowlink.h"

namespace veltrane::config {

void RestartServerFromPanel(console::MainWindowLink& window);
// The image file is measured when chosen, then read whole on the upload thread before
// anything is sent (a file changed since the choice is refused), the panel's gauge
// following the progress on the GUI thread.
void UpgradeFirmwareFromPanel(console::MainWindowLink& window);

} // namespace veltrane::config
