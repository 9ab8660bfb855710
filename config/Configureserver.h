#pragma once
// Configure Server, the main window's main road: log in to the selected server, choose the
// transport, run the configuration window on a copy of the server's identity, and after it
// drop the connection, refresh the server tree and select the same server again.

namespace veltrane::console {
class MainWindowLink;
}

namespace veltrane::config {

// The whole action on the main window's selected server; the window has already checked
// that the selection allows it.
void ConfigureServer(console::MainWindowLink& window);

} // namespace veltrane::config
