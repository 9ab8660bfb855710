#pragma once
// Printer ports through the spooler (platform/Spooler.h): the classifier of a port, the
// list of local printers with their port types, and the steps that make sure a port of the
// right kind exists and move a printer onto it. The Printer Port Setup dialog runs them on
// the port the Set Printer dialog composed; the auto-connect share window uses the
// classifier and the printer list. No widgets here: failures the user must see go through
// the message-box seam.

#include "platform/Spooler.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::autoconnect {

// The port kinds of the Set Printer dialog.
inline constexpr int32_t PORT_KIND_SMB = 0;
inline constexpr int32_t PORT_KIND_LPR = 1;
inline constexpr int32_t PORT_KIND_RAW = 2;

// GetPortType's values.
inline constexpr int PORT_TYPE_ENUM_FAILED = -20;
inline constexpr int PORT_TYPE_NO_MEMORY = -10;
inline constexpr int PORT_TYPE_NONE = -1;
inline constexpr int PORT_TYPE_OTHER = 0;
inline constexpr int PORT_TYPE_LOCAL = 1;
inline constexpr int PORT_TYPE_LAN_MANAGER = 2;
inline constexpr int PORT_TYPE_TCPIP = 3;
inline constexpr int PORT_TYPE_INTERNET = 4;
inline constexpr int PORT_TYPE_FILE = 5;
inline constexpr int PORT_TYPE_LPT = 6;
inline constexpr int PORT_TYPE_COM = 7;
inline constexpr int PORT_TYPE_FPR = 8;
inline constexpr int PORT_TYPE_PDF = 9;
inline constexpr int PORT_TYPE_MICROSOFT = 10;
inline constexpr int PORT_TYPE_XPS = 11;

// The kind of the system's port of that name (compared without regard to case): by its
// description (Local Port 1, LAN Manager 2, Standard TCP/IP 3, Internet 4, else 0), and
// for 0 and 1 by its name: "FILE:" (or a "file:" URI) 5, "LPTn:" (or a "parallel:" URI) 6,
// "COMn:" (or a "serial:" URI) 7, names holding FPR, PDF, MICROSOFT or XPSPORT 8 to 11.
// The three device names must stand for the whole name, so that "\\COMSRV\x" is no COM
// port. Of a device URI only the scheme, which names the print service's backend, is such
// a name ("cups-pdf:/" is a PDF port); its address is not ("usb://Maker/Laser?serial=PDF77"
// is no PDF port). -1 when there is no such port, -20 when the ports cannot be listed.
int GetPortType(const std::string& portName);
// The same among ports listed already.
int PortTypeAmong(const std::vector<platform::PortInfo>& ports, const std::string& portName);

// Whether the port name is a COM port's: "COMn" or "COMn:" (any case), or a "serial:" URI.
bool IsComPortName(const std::string& portName);

// One row of the printer list: a local printer, its port text and the decimal port type
// (empty when the type is negative).
struct InstalledPrinter {
    std::string Name;
    std::string Port;
    std::string TypeText;
};
// The local printers in the list's order (the reverse of the spooler's), leaving out
// those whose port is missing, an Internet port or a virtual printer's (types -1, 4, 8 to
// 11). Empty when the printers cannot be listed (listed, when given, then says false). The
// calls wait on the print service: the windows run it away from the GUI thread
// (autoconnect/Printerlistreader.h).
std::vector<InstalledPrinter> ListInstalledPrinters(bool* listed = nullptr);

// Without deletePort: 0 when the port does not exist (or the ports cannot be listed), 2
// for a LAN Manager port, 1 for any other. With deletePort: 0 when no port exists or it
// was deleted, -22 when the deletion failed.
int CheckPortExists(const std::string& portName, bool deletePort);

// Where the port steps' messages go: shown at once when null, else kept in order (a caller
// away from the GUI thread shows them when it is done).
using PortMessages = std::vector<std::string>;

// What a port is made from: the members the Set Printer dialog fills.
struct PortSetup {
    uint8_t UsesIp = 1; // 0: the server by its host name; 1: by its IP address
    std::string IpText;
    std::string QueueName; // "USB" + n + "_LQ"
    std::string HostName;
    int32_t PortKind = PORT_KIND_LPR;
    int32_t RawPort = 0;
    std::string PortName; // the port to make and use
};

// Makes a Local Port (a port of the Local Port monitor). 1 when the monitor made it; 0
// when it did not (the reason in `error`, when given): the monitor cannot be opened, the
// call failed or the monitor refused, or the system (WINVER_2000_TO_7 without
// WINVER_VISTA_7) has no way to make one.
int AddLocalPort(const std::string& portName, int winVer, uint32_t* error = nullptr);

// AddTcpIpPort's results.
inline constexpr int TCPIP_PORT_DONE = 1;
inline constexpr int TCPIP_PORT_NO_MONITOR = -1; // the monitor could not be opened
inline constexpr int TCPIP_PORT_REFUSED = -2; // the call failed or the monitor refused
inline constexpr int TCPIP_PORT_BAD_SETUP = -4; // a text too long for its field, or no port number
// Makes (or, with reconfigure, changes) a Standard TCP/IP port for LPR (port 515, the
// queue) or raw TCP (the raw port, 1 to 65535) at the host name or the address.
int AddTcpIpPort(const PortSetup& setup, bool reconfigure);

// The PORT_DATA_1 record AddTcpIpPort sends; nothing when a text does not fit its field
// or the raw port is outside 1 to 65535.
std::optional<std::vector<uint8_t>> TcpIpPortRecord(const PortSetup& setup);

// PreparePort's results.
inline constexpr int PREPARE_DONE = 0;
inline constexpr int PREPARE_THROUGH_TEMPORARY = 3; // the printer sits on temporaryPort
inline constexpr int PREPARE_FAILED = -2;
struct PreparedPort {
    int result = PREPARE_FAILED;
    // With PREPARE_THROUGH_TEMPORARY: the port made for the printer to wait on, and the
    // port it came from (to go back to should the last move fail).
    std::string temporaryPort;
    std::string originalPort;
    // A failure because this system cannot make a port of this kind.
    bool unsupported = false;
};
// Makes sure the setup's port exists with the right kind before printerName moves to it.
// An SMB path held by a LAN Manager port is replaced by a Local Port: the printer waits on
// a temporary port of its own meanwhile. A step that fails undoes the earlier ones: the
// printer goes back to its port and no temporary port is left.
PreparedPort PreparePort(
    const PortSetup& setup, const std::string& printerName, int winVer, PortMessages* said = nullptr);

// Set Port to Printer below its button: makes sure the port exists, moves the printer onto
// it and removes the temporary port, with a message for the outcome ("Success in setting
// port to printer !", or "Error in setting port to printer !" when the port could not be
// made; SetPrinterPort's own when the printer could not be moved). A printer that waited on
// the temporary port and could not be moved goes back to its port.
// Said before the error when the print service cannot make a port of this kind at all.
inline constexpr const char* kPortKindUnsupportedMessage
    = "This computer's print service cannot make this kind of port. A network path (SMB) needs the print "
      "service's smb backend (from the smbclient package).";
struct PortToPrinterResult {
    bool prepared = false; // the port exists (PreparePort did not fail)
    bool moved = false; // the printer is on it
};
// The calls wait on the print service: the dialog runs it away from the GUI thread.
PortToPrinterResult SetPortToPrinter(
    const PortSetup& setup, const std::string& printerName, int winVer, PortMessages* said = nullptr);

// The message SetPrinterPort shows when the printer cannot be opened for lack of rights.
inline constexpr const char* kNoPermissionMessage
    = "You can't set printer port, you might not have permission to manage the printer.";
// Moves the printer to the port, clearing bidirectional support and Work Offline. 1 when
// the spooler took the new settings; 0 after a message saying why not.
int SetPrinterPort(const std::string& printerName, const std::string& portName, PortMessages* said = nullptr);

// A temporary port name that no port has yet: "TEMP_PORT", else "TEMP_PORT_2" and on.
// Nothing when the ports cannot be listed.
std::optional<std::string> UniqueTemporaryPortName();

// The first row whose port is the setup's SMB path, by host name or by address (compared
// upper-cased); nothing for other kinds or when no row holds it.
std::optional<std::size_t> SmbPortInUse(const PortSetup& setup, const std::vector<std::string>& rowPorts);

} // namespace veltrane::autoconnect
