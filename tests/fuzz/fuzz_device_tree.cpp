// Fuzzes device identification over a machine's device tree: whatever the machine's
// registry file holds (damaged lines, values of any type and size, odd key names), the
// lookups read it without a crash and give the same flags with and without the names.
#include "fuzz_require.h"
#include "link/Reg_function.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

using namespace veltrane::link;

namespace {

std::string fuzzFolder;

void removeFuzzFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(fuzzFolder, ignored);
}

// The machine's file of this process, in a folder of its own that goes at exit.
const std::string& machineFile()
{
    static const std::string path = [] {
        char folder[] = "/tmp/veltrane-fuzz-devtree-XXXXXX";
        require(mkdtemp(folder) != nullptr);
        fuzzFolder = folder;
        std::atexit(removeFuzzFolder);
        const std::string file = std::string(folder) + "/system.reg";
        setenv("VELTRANE_SYSTEM_REG", file.c_str(), 1);
        setenv("VELTRANE_USER_REG", (std::string(folder) + "/user.reg").c_str(), 1);
        return file;
    }();
    return path;
}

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
    const std::string& path = machineFile();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    require(std::fwrite(data, 1, size, file) == size);
    require(std::fclose(file) == 0);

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
    return 0;
}
