#pragma once
// Facts about this computer that the link layer and the console need: the adapter
// table (the IPv4 adapters through which servers are reached), the local address
// table (every local address with its mask, for the same-subnet test), the Windows
// version flags the program's behaviour depends on, the computer, user and version
// texts, the UDP port-in-use test and IntToText.
//
// The tables are written while the network is (re)initialised (by the address-change
// watcher on its own thread) and read by the other threads: each is published whole
// (PublishedTable), and their counts and NetworkPresent are atomic. A count grows only
// after its rows were published.

#include "link/Publishedtable.h"
#include "link/Wire.h"

#include <array>
#include <atomic>
#include <string>

namespace veltrane::link {

inline constexpr int kMaxAdapters = 10;
inline constexpr int kMaxLocalAddresses = 10;

// A dotted IPv4 address as a NUL-terminated 16-byte text.
using AddressText = std::array<char, 16>;
// An interface name as the system knows it ("eth0"), NUL-terminated (IFNAMSIZ).
using InterfaceNameText = std::array<char, 16>;

using AddressTable = std::array<AddressText, kMaxAdapters>;
using MacTable = std::array<std::array<uint8_t, 6>, kMaxAdapters>;
using InterfaceNameTable = std::array<InterfaceNameText, kMaxAdapters>;
using LocalAddressTable = std::array<AddressText, kMaxLocalAddresses>;

// Adapter table: row i is adapter i everywhere in the link layer.
extern std::atomic<int> AdapterCount;
extern PublishedTable<AddressTable> AdapterIp;
extern PublishedTable<AddressTable> AdapterMask;
extern PublishedTable<MacTable> AdapterMac;
// The interface of each row, to which that adapter's socket is bound.
extern PublishedTable<InterfaceNameTable> AdapterName;
extern std::atomic<bool> NetworkPresent;

// Local address table.
extern PublishedTable<LocalAddressTable> LocalIpTable;
extern PublishedTable<LocalAddressTable> LocalMaskTable;
extern std::atomic<int> LocalAddressCount;

// WinVer flags.
inline constexpr int WINVER_VISTA_7 = 0x1;
inline constexpr int WINVER_2000_TO_7 = 0x2;
inline constexpr int WINVER_NT4 = 0x4;
inline constexpr int WINVER_2000_OR_8 = 0x8;

// The Windows version this program reports about itself, "major.minor". Linux has
// no such version; the program behaves as on the default unless the environment
// variable VELTRANE_WINDOWS_VERSION names another one.
inline constexpr const char* kWindowsVersionVariable = "VELTRANE_WINDOWS_VERSION";
inline constexpr int kDefaultWindowsMajor = 6;
inline constexpr int kDefaultWindowsMinor = 1;

// The flags of a version.
int WinVerFlags(int major, int minor);
// The reported version: the variable's when it holds "major.minor", else the default.
void ReportedWindowsVersion(int& major, int& minor);
// Clears *flags and sets the flags of the reported version.
void GetWindowsVersion(int* flags);

void GetComputerNameText(std::string& out);
void GetUserNameText(std::string& out);
// "major.minor.release" of the program's version; unchanged when the build has none.
void GetFileVersionText(std::string& out);

std::string IntToText(int value);

// Fills the adapter table (with the interface-table method when the flags have
// WINVER_NT4), sets NetworkPresent, and returns AdapterCount.
int GetMacAddress(int winVer);
// The adapter-information method: appends the adapters that pass the filter at the
// row given by *count. Rows past the table's end are never written.
void GetMacAddressFor98(
    AddressTable& ip, AddressTable& mask, MacTable& mac, InterfaceNameTable& names, std::atomic<int>* count);
// The interface-table method: appends every interface with a hardware address; it
// carries no IPv4 address, so its rows hold "0.0.0.0" (the socket then binds to any
// local address of that interface).
void GetMacAddressForNT(
    AddressTable& ip, AddressTable& mask, MacTable& mac, InterfaceNameTable& names, std::atomic<int>* count);

// Sets *count to 0 and lists every IPv4 address of the adapters that pass the filter.
void GetIPAddress(LocalAddressTable& ip, LocalAddressTable& mask, std::atomic<int>* count);

// True when some socket of any program (this one included) holds the local UDP port.
bool CheckUDPPort(int port);

// 1 when this computer's own name resolves to an address outside the loopback range.
int IsNetworkConnected();

} // namespace veltrane::link
