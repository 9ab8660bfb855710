// Fuzzes device identification over a machine's device tree: whatever the machine's
// registry file holds (damaged lines, values of any type and size, odd key names), the
// lookups read it without a crash and give the same flags with and without the names.
// The input is handed to the registry as the machine's file text, parsed as a file is;
// writing a file per input, and the registry's checks of it at every lookup, would cost
// a hundred times more than the lookups themselves.
#include "fuzz_require.h"
#include "link/Reg_function.h"
#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace veltrane::link;

namespace {

// The vendor and product of the first "Vid_xxxx&Pid_yyyy" in the input, so that the
// lookups reach the tree the input names; a fixed pair otherwise.
void firstDevice(std::string_view text, std::string& vid, std::string& pid)
{
    vid = "1A2B";
    pid = "0101";
    const std::size_t at = text.find("Vid_");
    if (at == std::string_view::npos || text.size() - at < 17 || text.substr(at + 8, 5) != "&Pid_")
        return;
    vid = std::string(text.substr(at + 4, 4));
    pid = std::string(text.substr(at + 13, 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Nothing of this process's user settings or of the machine's real files is read.
    veltrane::platform::SetRegistryRootText(veltrane::platform::HKEY_CURRENT_USER, std::string());
    veltrane::platform::SetRegistryRootText(veltrane::platform::HKEY_LOCAL_MACHINE, std::string(text));

    std::string vid, pid;
    firstDevice(text, vid, pid);
    for (const bool useSerial : { false, true }) {
        DeviceDriverInfo names;
        const USBClass withNames = WhatInterface(vid, pid, "0", useSerial, &names);
        require(WhatInterface(vid, pid, "0", useSerial, nullptr) == withNames);
    }
    // Some tests' inputs name printer instances directly.
    std::string queue, fax, port, faxPort;
    FindPrinterAndFax("USBPRINT", "&0&", &queue, &fax, &port, &faxPort);
    FindPrinterAndFax("DOT4PRT", "&0&", &queue, &fax, &port, &faxPort);
    // The tree goes with the input, so that a leak check sees only what the lookups kept.
    veltrane::platform::SetRegistryRootText(veltrane::platform::HKEY_LOCAL_MACHINE, std::nullopt);
    veltrane::platform::SetRegistryRootText(veltrane::platform::HKEY_CURRENT_USER, std::nullopt);
    return 0;
}
