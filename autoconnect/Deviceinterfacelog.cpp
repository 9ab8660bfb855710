/*
 * Asks WhatInterface for one device's function flags and driver names and writes a log line for
 * each function found, each line starting with the device's Vid, Pid and serial, or a single line
 * when nothing is found.
 */
#include "autoconnect/Deviceinterfacelog.h"

#include "link/Debugprint.h"
#include "link/Reg_function.h"

namespace veltrane::autoconnect {

void LogDeviceInterfaces(const std::string& vid, const std::string& pid, const std::string& serial)
{
    link::DeviceDriverInfo names;
    const link::USBClass flags = link::WhatInterface(vid, pid, serial, true, &names);
    const std::string prefix = "Vid_" + vid + "&Pid_" + pid + "&SNo_" + serial;
    if (flags == 0) {
        // Flags of 0 give this one line and nothing else.
        link::WriteDebugLog(prefix + " : Device Not Found");
        return;
    }
    // Writes its text only when that flag is set.
    const auto line = [&](link::USBClass flag, const std::string& text) {
        if ((flags & flag) != 0)
            link::WriteDebugLog(prefix + text);
    };
    line(link::USBCLASS_COMPOSITE, " : Composite USB Device");
    line(link::USBCLASS_DOT4, " : DOT4 USB Device");
    // The printer line names the queue or says "No Install"; the fax line is written only under
    // the printer flag and only when a fax queue is named.
    if ((flags & link::USBCLASS_PRINTER) != 0) {
        link::WriteDebugLog(prefix + " : Has Printer : Printer Name : "
            + (names.PrinterQueue.empty() ? std::string("No Install") : names.PrinterQueue));
        if (!names.FaxQueue.empty())
            link::WriteDebugLog(prefix + " : Has Fax : Fax Name : " + names.FaxQueue);
    }
    line(link::USBCLASS_PRINTER_SECOND, " : Has Printer(2)");
    line(link::USBCLASS_SCANNER,
        " : Has Scanner : [WIA] : " + names.ScannerName + " [Twain] : " + names.TwainSource);
    line(link::USBCLASS_CAMERA, " : Has Cameras");
    line(link::USBCLASS_VIDEO, " : Has Video device");
    line(link::USBCLASS_STORAGE, " : Has Mass Storage");
    line(link::USBCLASS_AUDIO, " : Has Audio");
    line(link::USBCLASS_HID, " : Has Hid");
    line(link::USBCLASS_HUB, " : Has Hub");
    line(link::USBCLASS_UNKNOWN, " : Has Unknown");
}

} // namespace veltrane::autoconnect
