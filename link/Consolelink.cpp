#include "link/Consolelink.h"

#include "link/Netadapter.h"

namespace veltrane::link {

namespace {
    HeadlessConsole headless;
    std::atomic<ConsoleLink*> installed { nullptr };
} // namespace

void RefillLocalAddresses()
{
    for (auto& row : LocalIpTable)
        row.fill('\0');
    for (auto& row : LocalMaskTable)
        row.fill('\0');
    LocalAddressCount.store(0);
    GetIPAddress(LocalIpTable, LocalMaskTable, &LocalAddressCount);
}

void HeadlessConsole::GetLocalAddresses()
{
    RefillLocalAddresses();
}

void SetConsoleLink(ConsoleLink* console)
{
    installed.store(console);
}

ConsoleLink& Console()
{
    ConsoleLink* console = installed.load();
    return console != nullptr ? *console : headless;
}

} // namespace veltrane::link
