#pragma once
// Device trees of the invented devices of printthread_fixture.h (vendor 1A2B, product
// 3C00 + number, serial "OL" + number), written into the machine's registry file as
// device identification reads them.

#include <fstream>
#include <sstream>
#include <string>

namespace veltrane::testing {

// Device `n`'s printer function with its queue on port USB00<n> and, when given, a fax
// queue of the same driver on USB10<n>; an empty queue gives the function no queue.
inline std::string PrinterDeviceTree(int n, const std::string& queue, const std::string& faxQueue = {})
{
    const std::string id = std::to_string(n);
    const std::string instance = "7&p" + id + "&0&USB001";
    std::ostringstream reg;
    reg << "[SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1A2B&Pid_3C0" << id << "\\OL" << id << "]\n"
        << "\"CompatibleIDs\"=multi:\"USB\\\\Class_07&SubClass_01&Prot_02\",\"USB\\\\Class_07\"\n"
        << "\"ParentIdPrefix\"=\"7&p" << id << "&0\"\n";
    if (queue.empty())
        return reg.str();
    reg << "[SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\Ostrander" << id << "\\" << instance << "]\n"
        << "\"Driver\"=\"{4d36e979-e325-11ce-bfc1-08002be10318}\\\\000" << id << "\"\n"
        << "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" << queue << "]\n"
        << "\"Port\"=\"USB00" << id << "\"\n"
        << "\"Printer Driver\"=\"Ostrander Laser" << id << " PS\"\n"
        << "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" << queue << "\\PnPData]\n"
        << "\"DeviceInstanceId\"=\"USBPRINT\\\\Ostrander" << id << "\\\\" << instance << "\"\n";
    if (!faxQueue.empty())
        reg << "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" << faxQueue << "]\n"
            << "\"Port\"=\"USB10" << id << "\"\n"
            << "\"Printer Driver\"=\"Ostrander Laser" << id << " FAX\"\n";
    return reg.str();
}

// Device `n` as a scanner with its WIA name and TWAIN source.
inline std::string ScannerDeviceTree(int n, const std::string& wiaName, const std::string& twainSource)
{
    const std::string id = std::to_string(n);
    const std::string driverKey
        = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\002" + id;
    std::ostringstream reg;
    reg << "[SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1A2B&Pid_3C0" << id << "\\OL" << id << "]\n"
        << "\"CompatibleIDs\"=multi:\"USB\\\\Class_FF\"\n"
        << "\"Service\"=\"USBSCAN\"\n"
        << "\"Driver\"=\"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\\\002" << id << "\"\n"
        << "[" << driverKey << "]\n"
        << "\"SubClass\"=\"StillImage\"\n"
        << "\"DeviceType\"=dword:00000001\n"
        << "\"FriendlyName\"=\"" << wiaName << "\"\n"
        << "[" << driverKey << "\\DeviceData]\n"
        << "\"TwainDS\"=\"" << twainSource << "\"\n";
    return reg.str();
}

// Adds device trees to the machine's registry file in `folder` (system.reg).
inline void AddDeviceTrees(const std::string& folder, const std::string& reg)
{
    std::ofstream file(folder + "/system.reg", std::ios::app);
    file << "\n" << reg;
}

} // namespace veltrane::testing
