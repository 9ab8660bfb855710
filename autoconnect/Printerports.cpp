/*
 * Sorts the spooler's ports into the PORT_TYPE kinds, first by the monitor's description and then
 * by the port's name. It lists the local printers with those kinds, and makes, reconfigures or
 * deletes ports through the spooler and the Local Port and TCP/IP monitors. SetPortToPrinter is
 * the path a setup takes: PreparePort makes the port, then SetPrinterPort moves the printer onto
 * it. A LAN Manager port holding the same SMB path is replaced by a Local Port while the printer
 * waits on a temporary port. Messages go to the caller's list when one is given, else to a message
 * box.
 */
#include "autoconnect/Printerports.h"

#include "console/Appglobals.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "platform/MessageBox.h"
#include "platform/Spooler.h"

#include <algorithm>

namespace veltrane::autoconnect {

using namespace veltrane::platform;

namespace {

    // The first try takes the bare name and later ones add a number: TEMP_PORT, TEMP_PORT_2, up to
    // TEMP_PORT_99.
    constexpr const char* kTemporaryPort = "TEMP_PORT";
    constexpr int kTemporaryPortTries = 99;

    // Only ASCII letters are raised; every other byte, each byte of a UTF-8 character included,
    // stays as it is, so the comparisons below ignore case for ASCII alone.
    std::string Upper(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(),
            [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        return out;
    }

    bool StartsWith(const std::string& text, std::string_view prefix)
    {
        return text.compare(0, prefix.size(), prefix) == 0;
    }

    // "LPT1:", "COM12" and the like: the device name, digits, an optional colon, nothing else.
    bool IsDeviceName(const std::string& upperName, std::string_view device)
    {
        // Traced: "COM12" passes, "COM" fails for want of digits, "COM1:X" fails on the text after
        // the colon, and "COMX" fails at once.
        if (!StartsWith(upperName, device))
            return false;
        std::size_t i = device.size();
        const std::size_t digits = i;
        while (i < upperName.size() && upperName[i] >= '0' && upperName[i] <= '9')
            ++i;
        if (i == digits)
            return false;
        if (i < upperName.size() && upperName[i] == ':')
            ++i;
        return i == upperName.size();
    }

    // The scheme of a device URI ("usb" of "usb://Maker/Model?serial=X"): letters, digits,
    // "+", "-" and "." before ":/". Nothing for a port name of the Windows kind ("LPT1:",
    // "FILE:", "\\host\share", "C:\out.prn"), which has no such scheme.
    std::optional<std::string> SchemeOf(const std::string& portName)
    {
        // The colon of a drive path stands at index 1 and fails the colon < 2 test, and "LPT1:"
        // fails because nothing follows its colon. Traced: "cups-pdf:/" gives "CUPS-PDF".
        const std::size_t colon = portName.find(':');
        if (colon == std::string::npos || colon < 2 || colon + 1 >= portName.size()
            || portName[colon + 1] != '/')
            return std::nullopt;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = portName[i];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '+' || c == '-' || c == '.';
            if (!ok)
                return std::nullopt;
        }
        return Upper(std::string_view(portName).substr(0, colon));
    }

    int TypeByName(const std::string& portName, int byDescription)
    {
        // The name tests run in this order, so a FILE:, LPT or COM name wins over any
        // virtual-printer word in it; byDescription comes back unchanged when nothing matches.
        const std::string name = Upper(portName);
        if (StartsWith(name, "FILE:"))
            return PORT_TYPE_FILE;
        if (IsDeviceName(name, "LPT") || StartsWith(name, "PARALLEL:"))
            return PORT_TYPE_LPT;
        if (IsComPortName(portName))
            return PORT_TYPE_COM;
        // A virtual printer is known by its port's name. A device URI names its backend by
        // its scheme ("cups-pdf:/"); the rest is the device's address, whose maker, model or
        // serial ("usb://Maker/Laser?serial=PDF77") names no virtual printer.
        const std::string named = SchemeOf(portName).value_or(name);
        // A match is any substring, tried in this order: a name holding both "FPR" and "PDF" is an
        // FPR port, and a Local Port named "MYPDF" is a PDF port.
        static const std::pair<const char*, int> kVirtual[] = { { "FPR", PORT_TYPE_FPR },
            { "PDF", PORT_TYPE_PDF }, { "MICROSOFT", PORT_TYPE_MICROSOFT }, { "XPSPORT", PORT_TYPE_XPS } };
        for (const auto& [part, type] : kVirtual)
            if (named.find(part) != std::string::npos)
                return type;
        return byDescription;
    }

    void ShowPortMessage(const std::string& text, PortMessages* said)
    {
        if (said != nullptr)
            said->push_back(text);
        else
            ShowMessageBox(console::ApplicationTitle(), text);
    }

    // The printer's port as the spooler has it; nothing when it cannot be read.
    std::optional<std::string> CurrentPort(const std::string& printerName)
    {
        PrinterHandle handle = kNoPrinterHandle;
        if (Spooler().OpenPrinter(printerName, PRINTER_ACCESS_USE, handle) != SPOOL_SUCCESS)
            return std::nullopt;
        PrinterInfo info;
        const SpoolError error = Spooler().GetPrinter(handle, info);
        Spooler().ClosePrinter(handle);
        if (error != SPOOL_SUCCESS)
            return std::nullopt;
        return info.PortName;
    }

    // Puts a printer back where it came from after a later step failed; said in the trace
    // when even that fails.
    void MoveBack(const std::string& printerName, const std::string& originalPort, PortMessages* said)
    {
        if (SetPrinterPort(printerName, originalPort, said) != 1)
            link::DebugPrint("[%d] PreparePort: printer not moved back to its port", __LINE__);
    }

    // CheckPortExists with deletion gives 0 both when the port is gone already and when it is
    // deleted, so only a failed DeletePort is traced.
    void DeleteOwnTemporary(const std::string& temporaryPort)
    {
        if (CheckPortExists(temporaryPort, true) != 0)
            link::DebugPrint("[%d] PreparePort: temporary port not deleted", __LINE__);
    }

    // An SMB path that a LAN Manager port holds: the printer waits on a temporary port
    // while the LAN Manager port is replaced by a Local Port of the same name.
    PreparedPort ReplaceLanManagerPort(
        const std::string& name, const std::string& printerName, int winVer, PortMessages* said)
    {
        // The steps run in order: note the printer's port, find a free temporary name, make that
        // Local Port, move the printer onto it, delete the LAN Manager port, then make a Local
        // Port under the path. Each failure undoes the steps before it, latest first. On success
        // the printer is left on the temporary port; SetPortToPrinter moves it on and deletes the
        // temporary port.
        PreparedPort prepared;
        const std::optional<std::string> original = CurrentPort(printerName);
        const std::optional<std::string> temporary = UniqueTemporaryPortName();
        if (!original || !temporary)
            return prepared;
        if (AddLocalPort(*temporary, winVer) != 1)
            return prepared;
        if (SetPrinterPort(printerName, *temporary, said) != 1) {
            DeleteOwnTemporary(*temporary);
            return prepared;
        }
        // Deletes the LAN Manager port; a nonzero result means it is still there, so the printer
        // goes back to it.
        if (CheckPortExists(name, true) != 0) {
            MoveBack(printerName, *original, said);
            DeleteOwnTemporary(*temporary);
            return prepared;
        }
        uint32_t error = SPOOL_SUCCESS;
        if (AddLocalPort(name, winVer, &error) != 1) {
            // The path goes back to the LAN Manager port it was, and the printer to its port.
            if (Spooler().AddPortEx(name, std::string(kLanManagerMonitor)) != SPOOL_SUCCESS)
                link::DebugPrint("[%d] PreparePort: LAN Manager port not made again", __LINE__);
            MoveBack(printerName, *original, said);
            DeleteOwnTemporary(*temporary);
            // Lets SetPortToPrinter put the unsupported-kind message before its failure message.
            prepared.unsupported = error == SPOOL_ERROR_NOT_SUPPORTED;
            return prepared;
        }
        prepared.result = PREPARE_THROUGH_TEMPORARY;
        prepared.temporaryPort = *temporary;
        prepared.originalPort = *original;
        return prepared;
    }

} // namespace

bool IsComPortName(const std::string& portName)
{
    // Traced: "com3", "COM3:" and any name starting with "SERIAL:" count; "COM" alone or "COM3X"
    // does not.
    const std::string name = Upper(portName);
    return IsDeviceName(name, "COM") || StartsWith(name, "SERIAL:");
}

int GetPortType(const std::string& portName)
{
    std::vector<PortInfo> ports;
    if (Spooler().EnumPorts(ports) != SPOOL_SUCCESS)
        return PORT_TYPE_ENUM_FAILED;
    return PortTypeAmong(ports, portName);
}

int PortTypeAmong(const std::vector<platform::PortInfo>& ports, const std::string& portName)
{
    // Port names are matched without regard to ASCII case. Only an unrecognised or Local Port
    // description is refined by the name: a Local Port named "LPT1:" becomes LPT, while a TCP/IP
    // port named "PDF" stays TCP/IP.
    const std::string wanted = Upper(portName);
    const auto found = std::find_if(ports.begin(), ports.end(),
        [&wanted](const PortInfo& port) { return Upper(port.PortName) == wanted; });
    if (found == ports.end())
        return PORT_TYPE_NONE;
    const std::string description = Upper(found->Description);
    int type = PORT_TYPE_OTHER;
    if (description.find("LOCAL PORT") != std::string::npos)
        type = PORT_TYPE_LOCAL;
    else if (description.find("TCP/IP PORT") != std::string::npos)
        type = PORT_TYPE_TCPIP;
    else if (description.find("LAN MANAGER") != std::string::npos)
        type = PORT_TYPE_LAN_MANAGER;
    else if (description.find("INTERNET PORT") != std::string::npos)
        type = PORT_TYPE_INTERNET;
    if (type == PORT_TYPE_OTHER || type == PORT_TYPE_LOCAL)
        type = TypeByName(found->PortName, type);
    return type;
}

std::vector<InstalledPrinter> ListInstalledPrinters(bool* listed)
{
    if (listed != nullptr)
        *listed = false;
    std::vector<InstalledPrinter> rows;
    // The printers and their ports in one reading: each request may wait on the print
    // service.
    std::vector<PrinterInfo> printers;
    std::vector<PortInfo> ports;
    SpoolError portsError = SPOOL_SUCCESS;
    if (Spooler().EnumPrintersWithPorts(PRINTER_ENUM_LOCAL, printers, ports, portsError) != SPOOL_SUCCESS)
        return rows;
    if (listed != nullptr)
        *listed = true;
    // When only the port enumeration failed, the printers are still listed and each gets
    // PORT_TYPE_ENUM_FAILED.
    const bool portsListed = portsError == SPOOL_SUCCESS;
    for (const PrinterInfo& printer : printers) {
        if (printer.PrinterName.empty())
            continue;
        const int type = portsListed ? PortTypeAmong(ports, printer.PortName) : PORT_TYPE_ENUM_FAILED;
        // Printers whose port is not among the ports are skipped, and so are Internet ports and
        // every type numbered from PORT_TYPE_FPR to PORT_TYPE_XPS. Inserting at the front turns
        // spooler order A, B, C into C, B, A. A negative type leaves the row's type text empty.
        if (type == PORT_TYPE_NONE || type == PORT_TYPE_INTERNET
            || (type >= PORT_TYPE_FPR && type <= PORT_TYPE_XPS))
            continue;
        // Each row goes to the top of the list.
        rows.insert(
            rows.begin(), { printer.PrinterName, printer.PortName, type >= 0 ? std::to_string(type) : "" });
    }
    return rows;
}

int CheckPortExists(const std::string& portName, bool deletePort)
{
    // Without deletion the result is 0 for any negative type, 2 for a LAN Manager port and 1 for
    // any other. With deletion it is 0 when the port is absent or deleted and -22 when DeletePort
    // fails. A failed enumeration is not PORT_TYPE_NONE, so DeletePort is still tried.
    const int type = GetPortType(portName);
    if (!deletePort) {
        if (type < 0)
            return 0;
        return type == PORT_TYPE_LAN_MANAGER ? 2 : 1;
    }
    if (type == PORT_TYPE_NONE)
        return 0;
    return Spooler().DeletePort(portName) == SPOOL_SUCCESS ? 0 : -22;
}

int AddLocalPort(const std::string& portName, int winVer, uint32_t* error)
{
    // The VISTA_7 bit is tested first, so a winVer with both bits set takes the monitor's AddPort,
    // with the name sent as UTF-16 bytes. The result is 1 on success, else 0 with the code logged;
    // error, when given, receives the code either way.
    uint32_t failure = SPOOL_SUCCESS;
    if ((winVer & link::WINVER_VISTA_7) != 0) {
        PrinterHandle monitor = kNoPrinterHandle;
        failure = Spooler().OpenPrinter(std::string(kLocalPortXcvName), SERVER_ACCESS_ADMINISTER, monitor);
        if (failure == SPOOL_SUCCESS) {
            std::vector<uint8_t> output;
            uint32_t status = 0;
            failure = Spooler().XcvData(monitor, "AddPort", Utf16Bytes(portName), 0, output, status);
            // The call reaching the monitor is not the port being made: the monitor says that.
            if (failure == SPOOL_SUCCESS)
                failure = status;
            Spooler().ClosePrinter(monitor);
        }
    } else if ((winVer & link::WINVER_2000_TO_7) != 0) {
        // These systems make a Local Port only through their port dialog.
        failure = SPOOL_ERROR_INVALID_FUNCTION;
    } else {
        failure = Spooler().AddPortEx(portName, std::string(kLocalPortMonitor));
    }
    if (error != nullptr)
        *error = failure;
    if (failure != SPOOL_SUCCESS) {
        link::WriteDebugLog("AddLocalPort() : Error : " + std::to_string(failure));
        return 0;
    }
    return 1;
}

std::optional<std::vector<uint8_t>> TcpIpPortRecord(const PortSetup& setup)
{
    // Traced: a raw setup with RawPort 9100 gives the raw protocol, port 9100 and no queue, while
    // an LPR setup ignores RawPort and takes port 515 and its queue name. The host takes the
    // address text when UsesIp is 1, else the host name.
    PortData1 data;
    data.PortName = setup.PortName;
    const bool lpr = setup.PortKind == PORT_KIND_LPR;
    data.Protocol = lpr ? PROTOCOL_LPR_TYPE : PROTOCOL_RAWTCP_TYPE;
    data.HostAddress = setup.UsesIp == 1 ? setup.IpText : setup.HostName;
    data.Queue = lpr ? setup.QueueName : std::string();
    // The address field holds 15 characters: a host name longer than that stays out of
    // it (the monitor reads the host field).
    if (Utf16Length(data.HostAddress) < kIpAddressUnits)
        data.IpAddress = data.HostAddress;
    if (!lpr && (setup.RawPort < 1 || setup.RawPort > 65535))
        return std::nullopt;
    data.PortNumber = lpr ? 515 : static_cast<uint32_t>(setup.RawPort);
    const auto bytes = EncodePortData1(data);
    if (!bytes)
        return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

int AddTcpIpPort(const PortSetup& setup, bool reconfigure)
{
    // reconfigure picks ConfigPort for a port that exists and AddPort for a new one. Both the call
    // and the monitor's own status must succeed, else both codes are logged.
    const std::optional<std::vector<uint8_t>> record = TcpIpPortRecord(setup);
    if (!record) {
        link::WriteDebugLog("AddTcpIpPort() : the port does not fit the port record : " + setup.PortName);
        return TCPIP_PORT_BAD_SETUP;
    }
    PrinterHandle monitor = kNoPrinterHandle;
    if (Spooler().OpenPrinter(std::string(kTcpIpPortXcvName), SERVER_ACCESS_ADMINISTER, monitor)
        != SPOOL_SUCCESS)
        return TCPIP_PORT_NO_MONITOR;
    std::vector<uint8_t> output;
    uint32_t status = 0;
    const SpoolError error = Spooler().XcvData(
        monitor, reconfigure ? "ConfigPort" : "AddPort", *record, kPortData1Size, output, status);
    Spooler().ClosePrinter(monitor);
    if (error != SPOOL_SUCCESS || status != SPOOL_SUCCESS) {
        link::WriteDebugLog(
            "AddTcpIpPort() : Error : " + std::to_string(error) + " : " + std::to_string(status));
        return TCPIP_PORT_REFUSED;
    }
    return TCPIP_PORT_DONE;
}

PreparedPort PreparePort(
    const PortSetup& setup, const std::string& printerName, int winVer, PortMessages* said)
{
    // Here CheckPortExists gives 0, 1 or 2. For an SMB path, 2 (LAN Manager) is replaced, 0 gets a
    // new Local Port and 1 is used as it stands. An LPR or raw port is reconfigured when the
    // result is 1 and added otherwise. Any other kind makes nothing and reports done.
    const std::string& name = setup.PortName;
    const int existing = CheckPortExists(name, false);
    PreparedPort prepared;
    if (setup.PortKind == PORT_KIND_SMB) {
        if (existing == 2)
            return ReplaceLanManagerPort(name, printerName, winVer, said);
        if (existing == 0) {
            uint32_t error = SPOOL_SUCCESS;
            prepared.result = AddLocalPort(name, winVer, &error) == 1 ? PREPARE_DONE : PREPARE_FAILED;
            prepared.unsupported = error == SPOOL_ERROR_NOT_SUPPORTED;
            return prepared;
        }
        prepared.result = PREPARE_DONE;
        return prepared;
    }
    if (setup.PortKind == PORT_KIND_LPR || setup.PortKind == PORT_KIND_RAW) {
        prepared.result
            = AddTcpIpPort(setup, existing == 1) == TCPIP_PORT_DONE ? PREPARE_DONE : PREPARE_FAILED;
        return prepared;
    }
    prepared.result = PREPARE_DONE;
    return prepared;
}

PortToPrinterResult SetPortToPrinter(
    const PortSetup& setup, const std::string& printerName, int winVer, PortMessages* said)
{
    // A negative prepare result stops before the printer is touched. Otherwise moved tells whether
    // SetPrinterPort succeeded. After a temporary port, a failed move sends the printer back to
    // its original port; the temporary port is deleted after a move, or after a successful return.
    PortToPrinterResult result;
    const PreparedPort prepared = PreparePort(setup, printerName, winVer, said);
    if (prepared.result < 0) {
        if (prepared.unsupported)
            ShowPortMessage(kPortKindUnsupportedMessage, said);
        ShowPortMessage(console::LoadResourceString(console::SSet_PrinterPort_E), said);
        return result;
    }
    result.prepared = true;
    result.moved = SetPrinterPort(printerName, setup.PortName, said) != 0;
    if (result.moved)
        ShowPortMessage(console::LoadResourceString(console::SSet_PrinterPort_S), said);
    if (prepared.result == PREPARE_THROUGH_TEMPORARY) {
        if (!result.moved && SetPrinterPort(printerName, prepared.originalPort, said) != 1) {
            // The printer has no other port left than the temporary one: it stays.
            link::DebugPrint("[%d] Set Port to Printer: the printer stays on %s", __LINE__,
                prepared.temporaryPort.c_str());
            return result;
        }
        DeleteOwnTemporary(prepared.temporaryPort);
    }
    return result;
}

int SetPrinterPort(const std::string& printerName, const std::string& portName, PortMessages* said)
{
    // Opening needs full access. An access refusal on open or on SetPrinter gives the permission
    // message, and other codes their number. The port change also clears the bidirectional and
    // work-offline bits. A failed GetPrinter says nothing but gives 0; 1 comes only when
    // SetPrinter succeeded.
    PrinterHandle handle = kNoPrinterHandle;
    const SpoolError openError = Spooler().OpenPrinter(printerName, PRINTER_ALL_ACCESS, handle);
    if (openError != SPOOL_SUCCESS) {
        ShowPortMessage(openError == SPOOL_ERROR_ACCESS_DENIED
                ? std::string(kNoPermissionMessage)
                : "OpenPrinter() : Error : " + std::to_string(openError),
            said);
        return 0;
    }
    PrinterInfo info;
    SpoolError error = Spooler().GetPrinter(handle, info);
    if (error == SPOOL_SUCCESS) {
        info.PortName = portName;
        info.Attributes &= ~(PRINTER_ATTRIBUTE_ENABLE_BIDI | PRINTER_ATTRIBUTE_WORK_OFFLINE);
        error = Spooler().SetPrinter(handle, info);
        // The printer stays where it was: that is said, never reported as done.
        if (error != SPOOL_SUCCESS)
            ShowPortMessage(error == SPOOL_ERROR_ACCESS_DENIED
                    ? std::string(kNoPermissionMessage)
                    : "SetPrinter() : Error : " + std::to_string(error),
                said);
    }
    Spooler().ClosePrinter(handle);
    return error == SPOOL_SUCCESS ? 1 : 0;
}

std::optional<std::string> UniqueTemporaryPortName()
{
    // The first name the spooler does not know is returned. A failed enumeration stops the search
    // at once, since no name can then be known to be free. Nothing comes back either when all 99
    // names are taken.
    for (int i = 1; i <= kTemporaryPortTries; ++i) {
        const std::string name
            = i == 1 ? std::string(kTemporaryPort) : kTemporaryPort + ("_" + std::to_string(i));
        const int type = GetPortType(name);
        if (type == PORT_TYPE_NONE)
            return name;
        if (type == PORT_TYPE_ENUM_FAILED)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> SmbPortInUse(const PortSetup& setup, const std::vector<std::string>& rowPorts)
{
    // The path is compared in two spellings: as given, and with the host part swapped. Traced:
    // UsesIp 0, PortName "\\srv\laser" and IpText "ADDR" give "\\ADDR\laser", and the first row
    // whose port equals either spelling, ASCII case aside, is returned. A path with no backslash
    // after its first two characters gives an empty share.
    if (setup.PortKind != PORT_KIND_SMB)
        return std::nullopt;
    // The path is "\\" + host or address + "\" + share.
    const std::string& path = setup.PortName;
    const std::size_t separator = path.size() > 2 ? path.find('\\', 2) : std::string::npos;
    const std::string share = separator == std::string::npos ? std::string() : path.substr(separator + 1);
    const std::string other = "\\\\" + (setup.UsesIp == 1 ? setup.HostName : setup.IpText) + "\\" + share;
    const std::string upperPath = Upper(path);
    const std::string upperOther = Upper(other);
    for (std::size_t row = 0; row < rowPorts.size(); ++row) {
        const std::string port = Upper(rowPorts[row]);
        if (port == upperOther || port == upperPath)
            return row;
    }
    return std::nullopt;
}

} // namespace veltrane::autoconnect
