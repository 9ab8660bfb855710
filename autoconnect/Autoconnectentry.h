#pragma once
// The texts of one auto-connect binding: a printer or fax queue of this computer tied to
// one USB device behind one server. The lists (Autoconnectlists.h) hold them with their
// threads; a print thread keeps a copy of its own, so that nothing it reads changes under
// it.
//
// A device is known by its server's MAC text and its vendor ID, product ID and serial
// number. A server added by hand has no MAC: its devices are known by its address.

#include <string>

namespace veltrane::autoconnect {

struct AutoConnectBinding {
    std::string ServerName; // as the server node showed it when the binding was made
    std::string ServerIP; // dotted address text at that time; the first sort key
    std::string ServerMAC; // "00:11:22:AA:BB:CC"; empty for a server added by hand
    std::string DeviceVid; // four upper-case hexadecimal digits
    std::string DevicePid;
    std::string DeviceSNo; // may be empty
    std::string DeviceType; // "PRINTER", "MFP" ...
    std::string DeviceManufacturer; // the second sort key
    std::string DeviceProduct; // the third sort key
    std::string WindowsQueue; // the bound printer (printer list) or fax queue (fax list)
    std::string Port; // that queue's port when the binding was made
    std::string Kind; // kKindPrinter or kKindFax
    std::string StateText = "Empty"; // nothing reads it
    std::string UseText; // kUsed when the binding is enabled, else empty

    bool operator==(const AutoConnectBinding&) const = default;
};

inline constexpr const char* kKindPrinter = "Printer";
inline constexpr const char* kKindFax = "Fax";
inline constexpr const char* kUsed = "Used";

// A binding, enabled, of the device that a dialog names by its members ServerName,
// ServerIp, ServerMac, Vid, Pid, Serial, DeviceType, Manufacturer and Product (the
// printer choice and the question hold the same) to that queue and port.
template <class DeviceForm>
AutoConnectBinding BindingOf(
    const DeviceForm& form, const std::string& queue, const std::string& port, bool isPrinter)
{
    AutoConnectBinding binding;
    binding.ServerName = form.ServerName;
    binding.ServerIP = form.ServerIp;
    binding.ServerMAC = form.ServerMac;
    binding.DeviceVid = form.Vid;
    binding.DevicePid = form.Pid;
    binding.DeviceSNo = form.Serial;
    binding.DeviceType = form.DeviceType;
    binding.DeviceManufacturer = form.Manufacturer;
    binding.DeviceProduct = form.Product;
    binding.WindowsQueue = queue;
    binding.Port = port;
    binding.Kind = isPrinter ? kKindPrinter : kKindFax;
    binding.StateText = "Empty";
    binding.UseText = kUsed;
    return binding;
}

// The device identity text of a device node: vendor ID, product ID and serial joined by
// " - ".
std::string DeviceIdentityText(const std::string& vid, const std::string& pid, const std::string& serial);

// Whether the binding's server is the server of that MAC text and address: the same MAC,
// or for a binding without one, a server without one at the binding's address.
bool BindingNamesServer(
    const AutoConnectBinding& binding, const std::string& serverMac, const std::string& serverIp);

// Whether the binding is of the device of that identity text (DeviceIdentityText) behind
// that server.
bool BindingNamesDevice(const AutoConnectBinding& binding, const std::string& serverMac,
    const std::string& serverIp, const std::string& deviceIdentity);

// The printer model whose driver opens a status window that stays open during auto-connect
// printing: its manufacturer and product, trimmed and upper-cased, are these.
inline constexpr const char* kStatusWindowMaker = "DELL";
inline constexpr const char* kStatusWindowModel = "DELL PHOTO PRINTER 720";
bool HasStatusWindow(const AutoConnectBinding& binding);

// Whether two names of printer or fax queues name one queue: the spooler tells its queues
// apart without regard to case.
bool SameQueueName(const std::string& a, const std::string& b);

// The class library's case-insensitive text comparison: ASCII letters folded to upper
// case, then byte order; negative, zero or positive.
int CompareTextNoCase(const std::string& a, const std::string& b);

} // namespace veltrane::autoconnect
