#pragma once
// The resource strings of the device side: device nodes, connect and disconnect,
// network storage, the auto-connect lists and the printer ports. Read them with
// LoadResourceString (Reconst.h), like every resource string.

#include "console/Resourcestring.h"

#include <span>

namespace veltrane::console {

// The label in a held device's node text: " [ " + label + " " + owner + " ]".
inline constexpr ResourceString SManual_Connected_By { 65400, "Manually Connected by" };
inline constexpr ResourceString SAuto_Connected_By { 65401, "Auto-Connected by" };

// Connect and disconnect of a device.
inline constexpr ResourceString SFail_Connect { 65402, "Connect device failed !" };
inline constexpr ResourceString SFail_Disconnect { 65403, "Disconnect device failed !" };

// Storage access modes, and a storage device that cannot be ejected (text and caption).
inline constexpr ResourceString SStorage_ServerMode { 65404,
    "Can not connect because the storage access mode is currently in Server mode, not Tethra mode." };
inline constexpr ResourceString SStorage_TethraMode { 65405,
    "Can not access the network storage because the storage access mode is currently in Tethra mode, not "
    "Server "
    "mode." };
inline constexpr ResourceString SEject_Fail { 65406,
    "The device \"Generic volume\" cannot be stopped right now. Try stopping the device again later." };
inline constexpr ResourceString SEject_Fail_Caption { 65407, "Problem Ejecting USB Mass Storage Device." };

// The auto-connect list windows and the printer choice.
inline constexpr ResourceString SAC_PrinterList { 65408, "Auto-Connect Printer List" };
inline constexpr ResourceString SAC_FaxList { 65409, "Auto-Connect Fax List" };
inline constexpr ResourceString SAC_AddPrinter { 65410, "Add to Auto-Connect Printer List" };
inline constexpr ResourceString SAC_AddFax { 65411, "Add to Auto-Connect Fax List" };
inline constexpr ResourceString SAC_PortRefused { 65412,
    "The port of auto-connect can not be a LPR / Raw TCP / SMB port." };
inline constexpr ResourceString SAC_PrinterBound { 65413,
    "This driver already be set to auto-connect printer." };
inline constexpr ResourceString SAC_FaxBound { 65414, "This driver already be set to auto-connect fax." };
inline constexpr ResourceString SAC_NotRecommended { 65415, "This driver is not be recommended." };
inline constexpr ResourceString SAC_NotRecommendedAsk { 65416,
    "This driver is not be recommended. Do you want to continue?" };

// The printer-port choice and the port creation.
// Follows "USB" and the port number.
inline constexpr ResourceString SNo_Printer_Attach { 65417, " Port has no printer attached !" };
inline constexpr ResourceString SQueueName { 65418, "Queue Name : " };
inline constexpr ResourceString SPortNumber { 65419, "Port Number : " };
inline constexpr ResourceString SSelect_Printer { 65420, "Please select one printer !" };
inline constexpr ResourceString SSet_PrinterPort_E { 65421, "Error in setting port to printer !" };
inline constexpr ResourceString SSet_PrinterPort_S { 65422, "Success in setting port to printer !" };
inline constexpr ResourceString SSmb_Port_Exist { 65423, "SMB Port already exist !" };

// Every resource string of this unit, for the lookup by number.
std::span<const ResourceString> ReconstUdsStrings();

} // namespace veltrane::console
