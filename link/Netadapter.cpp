/*
 * Enumerates this computer's network adapters through the platform Net interface and fills the
 * shared tables. GetMacAddress builds the adapter table in private copies with one of two
 * enumeration methods, then publishes the copies whole before the count. GetIPAddress fills tables
 * the caller passes in. passesFilter decides which adapters count both for the adapter-information
 * method and for the address list, and enterRow writes one row, refusing once kMaxAdapters rows
 * exist. The remaining functions report version flags from an environment setting, the host, user
 * and build texts, the UDP listener ports, and whether the host name resolves outside loopback.
 */
#include "link/Netadapter.h"

#include "link/Debugprint.h"
#include "platform/Net.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace veltrane::link {

using platform::AdapterInfo;
using platform::Net;

// Rows 0 to AdapterCount - 1 of the four adapter tables are valid; rows past it may still hold an
// earlier enumeration's data.
std::atomic<int> AdapterCount { 0 };
PublishedTable<AddressTable> AdapterIp;
PublishedTable<AddressTable> AdapterMask;
PublishedTable<MacTable> AdapterMac;
PublishedTable<InterfaceNameTable> AdapterName;
std::atomic<bool> NetworkPresent { false };

PublishedTable<LocalAddressTable> LocalIpTable;
PublishedTable<LocalAddressTable> LocalMaskTable;
std::atomic<int> LocalAddressCount { 0 };

namespace {

    // Copies a text into a fixed field, cut so that its terminating zero fits.
    template <std::size_t N> void copyText(std::array<char, N>& field, const std::string& text)
    {
        // Zeroing the whole field first leaves every byte after the text zero, so a shorter text
        // never keeps the tail of a longer earlier one; a 20-character name in a 16-byte field
        // keeps its first 15 characters.
        field.fill('\0');
        const std::size_t length = std::min(text.size(), N - 1);
        std::copy_n(text.begin(), length, field.begin());
    }

    bool macIsZero(const AdapterInfo& adapter)
    {
        // An all-zero hardware address makes an adapter skipped by both enumeration methods:
        // directly in GetMacAddressForNT, through passesFilter elsewhere.
        return std::all_of(std::begin(adapter.mac), std::end(adapter.mac), [](uint8_t b) { return b == 0; });
    }

    bool isKnownType(uint32_t type)
    {
        switch (type) {
        case platform::IF_TYPE_ETHERNET:
        case platform::IF_TYPE_OTHER:
        case platform::IF_TYPE_TOKENRING:
        case platform::IF_TYPE_FDDI:
        case platform::IF_TYPE_PPP:
        case platform::IF_TYPE_LOOPBACK:
        case platform::IF_TYPE_SLIP:
            return true;
        default:
            return false;
        }
    }

    const char* typeName(uint32_t type)
    {
        switch (type) {
        case platform::IF_TYPE_ETHERNET:
            return "MIB_IF_TYPE_ETHERNET";
        case platform::IF_TYPE_OTHER:
            return "MIB_IF_TYPE_OTHER";
        case platform::IF_TYPE_TOKENRING:
            return "MIB_IF_TYPE_TOKENRING";
        case platform::IF_TYPE_FDDI:
            return "MIB_IF_TYPE_FDDI";
        case platform::IF_TYPE_PPP:
            return "MIB_IF_TYPE_PPP";
        case platform::IF_TYPE_LOOPBACK:
            return "MIB_IF_TYPE_LOOPBACK";
        case platform::IF_TYPE_SLIP:
            return "MIB_IF_TYPE_SLIP";
        default:
            return "\"\" [Windows Vista?]";
        }
    }

    std::string firstAddress(const AdapterInfo& adapter)
    {
        return adapter.addresses.empty() ? std::string("0.0.0.0") : adapter.addresses.front().ip;
    }

    // The adapters through which servers are reached: a hardware address, an
    // Ethernet type (types outside the known list, wireless among them, count as
    // Ethernet) and an assigned first address.
    bool passesFilter(const AdapterInfo& adapter)
    {
        const uint32_t type = isKnownType(adapter.type) ? adapter.type : platform::IF_TYPE_ETHERNET;
        return !macIsZero(adapter) && type == platform::IF_TYPE_ETHERNET
            && firstAddress(adapter) != "0.0.0.0";
    }

    std::string macText(const AdapterInfo& adapter)
    {
        char text[18] = {};
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", adapter.mac[0], adapter.mac[1],
            adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
        return text;
    }

    // Enters one adapter row; false (nothing written) once the table is full.
    bool enterRow(AddressTable& ip, AddressTable& mask, MacTable& mac, InterfaceNameTable& names,
        std::atomic<int>* count, const AdapterInfo& adapter, const std::string& address,
        const std::string& netmask)
    {
        // The row is read from the count, and the count is raised only after all four fields are
        // written; a count already at kMaxAdapters, or a negative one, leaves the tables unchanged
        // and stops the caller's loop.
        const int row = count->load();
        if (row < 0 || row >= kMaxAdapters) {
            WriteDebugLog("Adapter table full : " + adapter.name + " ignored");
            return false;
        }
        std::copy(std::begin(adapter.mac), std::end(adapter.mac), mac[row].begin());
        copyText(ip[row], address);
        copyText(mask[row], netmask);
        copyText(names[row], adapter.name);
        count->store(row + 1);
        return true;
    }

    // "major.minor", each one to three decimal digits.
    bool parseVersion(const char* text, int& major, int& minor)
    {
        if (text == nullptr)
            return false;
        // "6.1" gives 6 and 1, and "10.0" gives 10 and 0; "6" fails at the missing dot, "1234.0"
        // fails because its fourth digit stands where the dot must be, and "6.1 " fails on the
        // trailing space. major and minor are written only on success, so a failure leaves the
        // caller's defaults.
        int parts[2] = {};
        const char* p = text;
        for (int i = 0; i < 2; ++i) {
            if (i == 1) {
                if (*p != '.')
                    return false;
                ++p;
            }
            int digits = 0;
            while (*p >= '0' && *p <= '9' && digits < 3) {
                parts[i] = parts[i] * 10 + (*p - '0');
                ++p;
                ++digits;
            }
            if (digits == 0)
                return false;
        }
        if (*p != '\0')
            return false;
        major = parts[0];
        minor = parts[1];
        return true;
    }

} // namespace

int WinVerFlags(int major, int minor)
{
    // Examples: 6.1 gives VISTA_7 | 2000_TO_7 (0x3), 6.2 gives 2000_OR_8 (0x8), 5.0 gives
    // 2000_TO_7 | 2000_OR_8 (0xA), 5.1 gives 0x2, 4.0 gives NT4 (0x4), and 10.0 gives no flag at
    // all.
    int flags = 0;
    if (major == 6 && minor != 2)
        flags |= WINVER_VISTA_7;
    if (major == 5 || (major == 6 && minor != 2))
        flags |= WINVER_2000_TO_7;
    if (major == 4 && minor == 0)
        flags |= WINVER_NT4;
    if ((major == 5 && minor == 0) || (major == 6 && minor == 2))
        flags |= WINVER_2000_OR_8;
    return flags;
}

void ReportedWindowsVersion(int& major, int& minor)
{
    major = kDefaultWindowsMajor;
    minor = kDefaultWindowsMinor;
    // An unset variable keeps the default silently; a set one that does not parse keeps the
    // default too but is logged, with at most 32 characters of its text.
    const char* setting = std::getenv(kWindowsVersionVariable);
    if (setting != nullptr && !parseVersion(setting, major, minor))
        DebugPrint("%s \"%.32s\" is not major.minor: %d.%d used\n", kWindowsVersionVariable, setting,
            kDefaultWindowsMajor, kDefaultWindowsMinor);
}

void GetWindowsVersion(int* flags)
{
    if (flags == nullptr)
        return;
    *flags = 0;
    int major = 0, minor = 0;
    ReportedWindowsVersion(major, minor);
    *flags = WinVerFlags(major, minor);
    char hex[8] = {};
    // Only the low byte is shown, and every defined flag fits in it; with the default 6.1 the log
    // shows "03".
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(*flags) & 0xFFu);
    WriteDebugLog("GetWindowsVersion() : Windows Version Major-Minor : " + IntToText(major) + "-"
        + IntToText(minor) + ", WinVer : " + hex);
}

void GetComputerNameText(std::string& out)
{
    const std::string name = Net().hostName();
    // An empty name leaves out unchanged; a longer one keeps its first 255 characters.
    if (!name.empty())
        out = name.substr(0, 255);
}

void GetUserNameText(std::string& out)
{
    // sysconf returns -1 when the system sets no limit, and a 16384-byte buffer is used then. The
    // name is that of the effective user, and any lookup failure or an empty name leaves out
    // unchanged.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_name != nullptr && found->pw_name[0] != '\0') {
        out = std::string(found->pw_name).substr(0, 255);
    }
}

void GetFileVersionText(std::string& out)
{
#ifdef VELTRANE_VERSION_TEXT
    // "major.minor.release" from the build's version: its first three numbers.
    const std::string version = VELTRANE_VERSION_TEXT;
    unsigned parts[3] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        unsigned value = 0;
        bool digits = false;
        while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9') {
            value = std::min(value * 10 + static_cast<unsigned>(version[pos] - '0'), 65535u);
            digits = true;
            ++pos;
        }
        if (!digits && i == 0)
            return;
        parts[i] = value;
        if (pos < version.size() && version[pos] == '.')
            ++pos;
    }
    out = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
#else
    (void)out;
#endif
}

std::string IntToText(int value)
{
    return std::to_string(value);
}

int GetMacAddress(int winVer)
{
    // Filled apart and published whole, then counted: a reader on another thread sees
    // the rows of one enumeration or of the one before, never a row half written.
    AddressTable ip = AdapterIp.copy();
    AddressTable mask = AdapterMask.copy();
    MacTable mac = AdapterMac.copy();
    InterfaceNameTable names = AdapterName.copy();
    // Enumeration appends at the current AdapterCount; InitNetwork sets the count to 0 before
    // calling, otherwise new rows would follow the existing ones until the table is full.
    std::atomic<int> rows { AdapterCount.load() };
    if (winVer & WINVER_NT4)
        GetMacAddressForNT(ip, mask, mac, names, &rows);
    else
        GetMacAddressFor98(ip, mask, mac, names, &rows);
    AdapterIp.publish(ip);
    AdapterMask.publish(mask);
    AdapterMac.publish(mac);
    AdapterName.publish(names);
    // The count is stored only after all four tables are published, so a reader that sees the new
    // count finds its rows.
    AdapterCount.store(rows.load());
    const int count = AdapterCount.load();
    NetworkPresent.store(count > 0);
    WriteDebugLog("GetMacAddress() : macn : " + IntToText(count) + " (total # of mac)\n");
    return count;
}

void GetMacAddressFor98(
    AddressTable& ip, AddressTable& mask, MacTable& mac, InterfaceNameTable& names, std::atomic<int>* count)
{
    if (count == nullptr)
        return;
    std::vector<AdapterInfo> adapters;
    const int result = Net().adapters(adapters);
    if (result != platform::NET_OK) {
        DebugPrint("GetAdaptersInfo NG");
        if (result == platform::ERROR_NO_DATA)
            WriteDebugLog("GetMacAddressFor98() : Call to GetAdaptersInfo failed. : ERROR_NO_DATA");
        return;
    }
    DebugPrint("GetAdaptersInfo OK");
    for (const AdapterInfo& adapter : adapters) {
        if (!passesFilter(adapter))
            continue;
        // Only the adapter's first address goes into its row; its further addresses appear only in
        // GetIPAddress's listing.
        const std::string netmask = adapter.addresses.front().mask;
        if (!enterRow(ip, mask, mac, names, count, adapter, adapter.addresses.front().ip, netmask))
            break;
    }
}

void GetMacAddressForNT(
    AddressTable& ip, AddressTable& mask, MacTable& mac, InterfaceNameTable& names, std::atomic<int>* count)
{
    if (count == nullptr)
        return;
    std::vector<AdapterInfo> adapters;
    if (Net().adapters(adapters) != platform::NET_OK)
        return;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const AdapterInfo& adapter = adapters[i];
        // Every interface is logged, including those then skipped. Only the hardware address
        // filters here, with no type, state or address test, so an interface that is down still
        // gets a row.
        WriteDebugLog("ifTable->table[" + std::to_string(i) + "] : " + adapter.name + " : "
            + adapter.description + " : " + macText(adapter) + " : " + typeName(adapter.type) + " : "
            + (adapter.up ? "MIB_IF_OPER_STATUS_OPERATIONAL" : "MIB_IF_OPER_STATUS_NON_OPERATIONAL"));
        if (macIsZero(adapter))
            continue;
        if (!enterRow(ip, mask, mac, names, count, adapter, "0.0.0.0", "0.0.0.0"))
            break;
    }
}

void GetIPAddress(LocalAddressTable& ip, LocalAddressTable& mask, std::atomic<int>* count)
{
    if (count == nullptr)
        return;
    // The count restarts at 0 on every call, unlike the adapter enumeration, so a failing
    // enumeration leaves the listing empty.
    count->store(0);
    std::vector<AdapterInfo> adapters;
    const int result = Net().adapters(adapters);
    if (result != platform::NET_OK) {
        if (result == platform::ERROR_NO_DATA)
            WriteDebugLog("GetIPAddress() : Call to GetAdaptersInfo failed. : ERROR_NO_DATA");
        return;
    }
    for (const AdapterInfo& adapter : adapters) {
        if (!passesFilter(adapter))
            continue;
        // Each address takes its own row, so one adapter with three addresses fills three rows;
        // once kMaxLocalAddresses rows exist the whole listing stops, not only this adapter.
        for (const auto& address : adapter.addresses) {
            const int row = count->load();
            if (row >= kMaxLocalAddresses) {
                WriteDebugLog("GetIPAddress() : table full : " + address.ip + " ignored");
                return;
            }
            copyText(ip[row], address.ip);
            copyText(mask[row], address.mask);
            count->store(row + 1);
            WriteDebugLog("--------------------------------------------------");
            WriteDebugLog("GetIPAddress() : ip #" + IntToText(row));
            WriteDebugLog("Adapter Desc : " + adapter.description);
            WriteDebugLog("IP Address   : " + address.ip);
            WriteDebugLog("IP Mask   : " + address.mask);
            WriteDebugLog(std::string("Type : ") + typeName(adapter.type));
        }
    }
}

bool CheckUDPPort(int port)
{
    // The whole listener table is asked for at once, so every row is compared.
    std::vector<uint16_t> ports;
    // Every failure of the listing reports the port as not in use, the same answer as for a free
    // port.
    const int result = Net().udpListenerPorts(ports);
    switch (result) {
    case platform::NET_OK:
        break;
    case platform::ERROR_INSUFFICIENT_BUFFER:
        WriteDebugLog("CheckUDPPort() : Error : ERROR_INSUFFICIENT_BUFFER ! 12 / "
            + IntToText(static_cast<int>(ports.size() * 12)));
        return false;
    case platform::ERROR_INVALID_PARAMETER:
        WriteDebugLog("CheckUDPPort() : Error : ERROR_INVALID_PARAMETER !");
        return false;
    case platform::ERROR_NOT_SUPPORTED:
        WriteDebugLog("CheckUDPPort() : Error : ERROR_NOT_SUPPORTED !");
        return false;
    default:
        WriteDebugLog("CheckUDPPort() : Error : Other !");
        return false;
    }
    // A number outside 0 to 65535 would wrap in the cast to uint16_t and could match another port
    // (-1 would become 65535), so it is refused.
    if (port < 0 || port > 0xFFFF)
        return false;
    return std::find(ports.begin(), ports.end(), static_cast<uint16_t>(port)) != ports.end();
}

int IsNetworkConnected()
{
    // cleanup runs only when startup succeeded, keeping the pair balanced; the name lookup itself
    // runs either way.
    const bool started = Net().startup() == 0;
    const std::string host = Net().hostName();
    const std::string address = host.empty() ? std::string() : Net().resolveFirstAddress(host);
    if (started)
        Net().cleanup();
    // A name that resolves only to this computer (Linux maps its own name into
    // 127.0.0.0/8, e.g. 127.0.1.1) says that no network is there; so does no answer.
    uint32_t ip = 0;
    // An unresolved name leaves the address empty, so TextToIp fails and the result is 0; the
    // shift keeps the first octet, so any 127.x.x.x address also gives 0.
    if (!platform::TextToIp(address, ip) || (ip >> 24) == 127)
        return 0;
    WriteDebugLog("IsNetworkConnected() : Network Connected : " + address);
    return 1;
}

} // namespace veltrane::link
