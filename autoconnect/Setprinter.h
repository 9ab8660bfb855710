#pragma once
// Set Printer, the main window's action on a server: chooses the transport for the
// dialog's two requests (a TCP connection to a server on this PC's subnet or added by hand
// whose configuration service takes one, else UDP through the adapter it answered on),
// fills the Set Printer dialog with the server's identity, shows it, and closes the
// connection afterwards.

namespace veltrane::console {
class MainWindowLink;
}

namespace veltrane::autoconnect {

class TAddPrinterForm;

// The whole action on the main window's selected server; nothing when no server is
// selected.
void SetPrinter(console::MainWindowLink& window, TAddPrinterForm& form);

} // namespace veltrane::autoconnect
