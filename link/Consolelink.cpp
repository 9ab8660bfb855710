#include "link/Consolelink.h"

#include "link/Netadapter.h"

#include <algorithm>
#include <atomic>

namespace veltrane::link {

namespace {
    HeadlessConsole g_headless;
    std::atomic<ConsoleLink*> g_installed { nullptr };
} // namespace

void RefillLocalAddresses()
{
    // Filled apart and published whole; a shrinking count goes down before the rows
    // change and the count goes up only after them, so readers never count a row that
    // is not there yet.
    LocalAddressTable ip {};
    LocalAddressTable mask {};
    std::atomic<int> rows { 0 };
    GetIPAddress(ip, mask, &rows);
    LocalAddressCount.store(std::min(LocalAddressCount.load(), rows.load()));
    LocalIpTable.publish(ip);
    LocalMaskTable.publish(mask);
    LocalAddressCount.store(rows.load());
}

void HeadlessConsole::GetLocalAddresses()
{
    RefillLocalAddresses();
}

void SetConsoleLink(ConsoleLink* console)
{
    g_installed.store(console);
}

ConsoleLink& Console()
{
    ConsoleLink* console = g_installed.load();
    return console != nullptr ? *console : g_headless;
}

} // namespace veltrane::link
