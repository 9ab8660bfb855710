#pragma once
// The registry string helpers: write and read one string value under a root and key
// path. A key that the registry object cannot open with full access (a user without
// administrator rights under HKEY_LOCAL_MACHINE, or a key that is not there) is tried
// once more with the plain calls and only the rights the operation needs. Failures
// only reach the log sink.
//
// Below them, device identification: the readers of the machine's device tree and the
// lookups of a USB device's functions and of the printer, fax and scanner names that
// belong to it.

#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::link {

using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::RegistryRoot;

// The buffer of the plain read: a string value must fit with its terminating zero.
inline constexpr std::size_t kReadStringFallbackSize = 256;

// Writes text as a string value (an expandable one when expandable is true), creating
// the key when createKey is true.
void WriteString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
    const std::string& text, bool createKey, bool expandable);

// Reads a string value into output. With full access a missing value gives the empty
// text; through the plain read a missing value, or one that does not fit its buffer,
// leaves output unchanged, as does any failure.
void ReadString(
    RegistryRoot root, const std::string& keyPath, const std::string& valueName, std::string& output);

// ---- device identification ---------------------------------------------------------------
//
// When a server's USB device is attached to this PC through the virtual bus, the system
// records it in the machine's device tree under HKEY_LOCAL_MACHINE. WhatInterface finds
// the device there by vendor, product and serial and works out its kinds of function;
// asked for them, it also finds the printer and fax queues, the scanner's name, TWAIN
// source and still-image device ID that belong to it. Everything here only reads, and
// every registry failure reads as an empty text, a zero or an empty list.

// The kinds of function of a device; 0: the device has no entry in the USB device tree.
using USBClass = uint32_t;
inline constexpr USBClass USBCLASS_AUDIO = 0x1;
inline constexpr USBClass USBCLASS_HID = 0x2;
inline constexpr USBClass USBCLASS_PRINTER = 0x4;
inline constexpr USBClass USBCLASS_STORAGE = 0x8;
inline constexpr USBClass USBCLASS_HUB = 0x10;
inline constexpr USBClass USBCLASS_SCANNER = 0x20;
inline constexpr USBClass USBCLASS_CAMERA = 0x40;
inline constexpr USBClass USBCLASS_VIDEO = 0x80;
inline constexpr USBClass USBCLASS_COMPOSITE = 0x400;
inline constexpr USBClass USBCLASS_DOT4 = 0x800;
inline constexpr USBClass USBCLASS_PRINTER_SECOND = 0x4000;
inline constexpr USBClass USBCLASS_UNKNOWN = 0x10000000;

// The names found for one device. The caller makes it with all texts empty; a field that
// no lookup reaches keeps its value.
struct DeviceDriverInfo {
    std::string PrinterQueue; // the printer queue on the device's printer function
    std::string PrinterPort; // that queue's port
    std::string FaxQueue; // the fax queue that belongs to the same device
    std::string FaxPort; // that queue's port
    std::string ScannerName; // the still-image "FriendlyName"
    std::string TwainSource; // the TWAIN data source's name
    std::string ScannerDeviceId; // the still-image "DeviceID"
};

// The buffers of the readers: a text must fit with its terminating zero, a multi-string
// with all its zeros.
inline constexpr std::size_t kRegReadTextSize = 256;
inline constexpr std::size_t kRegReadMultiTextSize = 1024;
inline constexpr std::size_t kRegSubKeyNameMax = 255;

// The readers, all under HKEY_LOCAL_MACHINE with read rights only. keyPath may end with
// a backslash. A value of another type than the reader's, or a number that is not 4
// bytes, is read as absent and reported by a trace line.
// value = the 32-bit number stored; 0 when missing or malformed.
void RegReadDword(const std::string& keyPath, const std::string& valueName, uint32_t& value);
// text = the stored text up to its first zero; empty when missing, malformed or too long.
void RegReadText(const std::string& keyPath, const std::string& valueName, std::string& text);
// list = the texts of a multi-string, in order, up to its final zero (or to its end when
// it has none); empty when missing, malformed or too long. A value that starts with a
// zero gives one empty text.
void RegReadMultiText(
    const std::string& keyPath, const std::string& valueName, std::vector<std::string>& list);
// The name of the sub-key at index in the key's order; empty when there is none, the
// index is negative or the key cannot be opened.
std::string RegEnumSubKey(const std::string& keyPath, int index);

// Finds the printer queue installed on the device instance under
// "SYSTEM\CurrentControlSet\Enum\" + enumName whose name contains parentPrefix, its
// port, and the fax queue whose driver shares at least two words with the printer's
// driver. False at once, touching nothing, when parentPrefix is empty or an output is
// null; otherwise all four outputs are emptied first. True when a printer queue was found.
bool FindPrinterAndFax(const std::string& enumName, const std::string& parentPrefix,
    std::string* printerQueue, std::string* faxQueue, std::string* printerPort, std::string* faxPort);

// The still-image device type of a driver key (1 scanner, 2 camera, 3 video, any other
// stored number as it is); 0 when driverKey is empty, is no still-image key or has no
// type. The given outputs are filled only for a scanner.
uint32_t GetScanDriver(
    const std::string& driverKey, std::string* scannerName, std::string* twainSource, std::string* deviceId);

// The key path (ending in a backslash) of the device (mi -1) or of its interface mi (0 to
// 9) whose instance matches; empty when there is none.
std::string FindUsbInstanceKey(
    const std::string& vid, const std::string& pid, int mi, const std::string& match);
// Adds the class flag of one key to flags; false, flags untouched, when the key has no
// compatible IDs.
bool GetUsbClassFlags(const std::string& keyPath, USBClass& flags);
// The last instance key, among the first 20, of a DOT4USB or DOT4 id whose name contains
// prefix (prefix "0": the first instance); empty when none.
std::string FindDot4UsbInstanceKey(const std::string& id, const std::string& prefix);
std::string FindDot4InstanceKey(const std::string& id, const std::string& prefix);

// The kinds of function of the device with this vendor and product ID (four upper-case
// hexadecimal digits) and serial; names, when given, receives the queue and scanner names.
USBClass WhatInterface(const std::string& vid, const std::string& pid, const std::string& serial,
    bool useSerial, DeviceDriverInfo* names);

} // namespace veltrane::link
