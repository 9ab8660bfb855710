// The settings file's text form and the machine's device tree, without their files, so
// that only the parser, the writer and the lookups are timed.
//
// Texts (the argument): 0, a settings key with 20 000 values and 2 000 keys of ten values
// beside it (about 1 MiB); 1, a deep tree as the registry writes it, a chain of 512 keys
// whose headers each repeat the whole path above (about 4 MiB); 2, a machine's device tree
// of 100 devices with their interfaces, printer queues and scanner drivers.
//
// BM_SettingsTextRewrite parses a text as a file is read and writes the file the registry
// would write; BM_DeviceTreeLookups identifies every device of the device tree, with and
// without its names, and finds the printer queues, over the tree handed to the registry
// as the machine's file text (SetRegistryRootText) and parsed once.

#include "link/Reg_function.h"
#include "platform/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

namespace platform = veltrane::platform;
namespace link = veltrane::link;

constexpr int kDevices = 100;

std::string ManyValuesText()
{
    std::string text = "[Software\\Quintar\\QuintarLAN]\n";
    for (int i = 0; i < 20000; ++i)
        text += "\"Extra Value " + std::to_string(i) + "\"=\"" + std::to_string(i * 7919) + "\"\n";
    for (int k = 0; k < 2000; ++k) {
        text += "[Software\\Quintar\\QuintarLAN\\Servers\\Server " + std::to_string(k) + "]\n";
        for (int v = 0; v < 10; ++v)
            text += "\"Setting " + std::to_string(v) + "\"=dword:0000000" + std::to_string(v) + "\n";
    }
    return text;
}

std::string DeepTreeText()
{
    std::string text;
    std::string path;
    for (int depth = 0; depth < 512; ++depth) {
        char name[40];
        std::snprintf(name, sizeof name, "Nested key number %04d of the chain", depth);
        if (!path.empty())
            path += '\\';
        path += name;
        text += "[" + path + "]\n\"Depth\"=dword:00000001\n\n";
    }
    return text;
}

std::string Hex4(int number)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", number);
    return digits;
}

// Devices of invented makers: each even one a composite printer and scanner, each odd one
// a plain printer; every printer has its queue, every scanner its still-image driver.
std::string DeviceTreeText()
{
    const std::string enumUsb = "[SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1A2B&Pid_";
    std::string text;
    for (int i = 0; i < kDevices; ++i) {
        const std::string pid = Hex4(i);
        const std::string n = std::to_string(i);
        const std::string printerPrefix = "7&p" + n + "&0";
        if (i % 2 == 0) {
            text += enumUsb + pid + "\\CMP" + n + "]\n\"CompatibleIDs\"=multi:\"USB\\\\COMPOSITE\"\n"
                + "\"ParentIdPrefix\"=\"6&c" + n + "&0\"\n";
            text += enumUsb + pid + "&MI_00\\6&c" + n + "&0&0000]\n"
                + "\"CompatibleIDs\"=multi:\"USB\\\\Class_07&SubClass_01&Prot_02\",\"USB\\\\Class_07\"\n"
                + "\"ParentIdPrefix\"=\"" + printerPrefix + "\"\n";
            text += enumUsb + pid + "&MI_01\\6&c" + n + "&0&0001]\n"
                + "\"CompatibleIDs\"=multi:\"USB\\\\Class_FF\"\n\"Service\"=\"usbscan\"\n"
                + "\"Driver\"=\"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\\\" + Hex4(i) + "\"\n";
            text += "[SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\" + Hex4(i)
                + "]\n\"SubClass\"=\"StillImage\"\n\"DeviceType\"=dword:00000001\n"
                + "\"FriendlyName\"=\"Corvo C" + n + " Scanner\"\n";
        } else {
            text += enumUsb + pid + "\\PRN" + n + "]\n"
                + "\"CompatibleIDs\"=multi:\"USB\\\\Class_07&SubClass_01&Prot_02\",\"USB\\\\Class_07\"\n"
                + "\"ParentIdPrefix\"=\"" + printerPrefix + "\"\n";
        }
        const std::string instance = printerPrefix + "&USB" + n;
        text += "[SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\Corvo" + n + "\\" + instance + "]\n"
            + "\"Driver\"=\"{4d36e979-e325-11ce-bfc1-08002be10318}\\\\" + Hex4(i) + "\"\n";
        const std::string queue = "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Corvo C" + n + " Series";
        text += queue + "]\n\"Port\"=\"USB" + n + "\"\n\"Printer Driver\"=\"Corvo C" + n + " Series\"\n";
        text += queue + "\\PnPData]\n\"DeviceInstanceId\"=\"USBPRINT\\\\Corvo" + n + "\\\\" + instance + "\"\n";
    }
    return text;
}

const std::string& Text(int kind)
{
    static const std::string texts[] = { ManyValuesText(), DeepTreeText(), DeviceTreeText() };
    return texts[kind];
}

// Keeps a root's text for the time of a benchmark, and none after it.
class GivenText {
public:
    GivenText(platform::RegistryRoot root, const std::string& text)
        : root_(root)
    {
        platform::SetRegistryRootText(root_, text);
    }
    ~GivenText() { platform::SetRegistryRootText(root_, std::nullopt); }

private:
    platform::RegistryRoot root_;
};

void BM_SettingsTextRewrite(benchmark::State& state)
{
    const std::string& text = Text(static_cast<int>(state.range(0)));
    std::size_t written = 0;
    for (auto _ : state) {
        std::size_t badLines = 0;
        const auto file = platform::RewriteRegistryText(text, platform::HKEY_CURRENT_USER, badLines);
        written = file ? file->size() : 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["written_bytes"] = static_cast<double>(written);
}

void BM_DeviceTreeLookups(benchmark::State& state)
{
    GivenText user(platform::HKEY_CURRENT_USER, std::string());
    GivenText machine(platform::HKEY_LOCAL_MACHINE, Text(2));
    for (auto _ : state) {
        for (int i = 0; i < kDevices; ++i) {
            link::DeviceDriverInfo names;
            benchmark::DoNotOptimize(link::WhatInterface("1A2B", Hex4(i), "0", false, &names));
            benchmark::DoNotOptimize(link::WhatInterface("1A2B", Hex4(i), "0", false, nullptr));
        }
        std::string queue, fax, port, faxPort;
        benchmark::DoNotOptimize(link::FindPrinterAndFax("USBPRINT", "&0&", &queue, &fax, &port, &faxPort));
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}

} // namespace

BENCHMARK(BM_SettingsTextRewrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceTreeLookups)->Unit(benchmark::kMillisecond);
