#pragma once
// The resource strings of the main console, the server configuration and the scanner
// windows: numbered texts (65328 to 65535 across this unit and Reconst_uds) whose
// built-in texts are English. A satellite resource module for the user's language could
// replace them by number; this edition ships none, so the built-in texts are shown.
//
// Use: LoadResourceString(SNetwork_NotReady), or LoadResourceString(65499) by number.

#include "console/Resourcestring.h"

#include <span>
#include <string>
#include <string_view>

namespace veltrane::console {

inline constexpr int kFirstResourceNumber = 65328;
inline constexpr int kLastResourceNumber = 65535;

// The text of a resource string: the loaded language module's text for its number when
// one is loaded, else the built-in text. Safe from any thread.
std::string LoadResourceString(const ResourceString& resource);

// The text of the resource string with this number, in this unit or in Reconst_uds;
// the empty text when no resource string has the number.
std::string LoadResourceString(int number);

// The network-not-ready notice over the empty server tree.
inline constexpr ResourceString SNetwork_NotReady { 65504,
    "This computer is not connected to the network or the network is not ready." };
// The tray menu's item that shows the main window.
inline constexpr ResourceString AppOpen { 65505, "Open Veltrane" };
// The login dialog's caption, followed by a blank and the server's name.
inline constexpr ResourceString LoginTo { 65506, "Login to" };
// The Japanese entry of the options dialog's language list, in the user's language.
inline constexpr ResourceString LStr_JPN_ORI { 65507, "Japanese" };
// The server clock settings were sent.
inline constexpr ResourceString SSet_TimeSetup_S { 65508, "Success in setting Time Setup !" };

// The information panel: how the server got its address, the lease-time unit for a lease
// of 0, the wireless labels, network types and security systems.
inline constexpr ResourceString SIp_Dhcp { 65509, "(DHCP)" };
inline constexpr ResourceString SIp_DhcpFailed { 65510, "(DHCP Failed)" };
inline constexpr ResourceString SIp_Static { 65511, "(Static IP)" };
inline constexpr ResourceString SSecond { 65512, "second" };
inline constexpr ResourceString SSsid { 65513, "SSID : " };
inline constexpr ResourceString SBssid { 65514, "BSSID : " };
inline constexpr ResourceString SInfrastructure { 65515, "Infrastructure" };
inline constexpr ResourceString SAdHoc { 65516, "Ad Hoc" };
inline constexpr ResourceString SSec_Wep { 65517, "WEP" };
inline constexpr ResourceString SSec_WpaPsk { 65518, "WPA-PSK" };
inline constexpr ResourceString SSec_Wpa2Psk { 65519, "WPA2-PSK" };

// The wireless signal words by level 0 to 4, copied into SignalLevelNames at start-up.
inline constexpr int kSignalWordFirstNumber = 65499;
inline constexpr ResourceString SSignal_NotAvailable { 65499, "Not available" };
inline constexpr ResourceString SSignal_Bad { 65500, "Bad" };
inline constexpr ResourceString SSignal_Fair { 65501, "Fair" };
inline constexpr ResourceString SSignal_Good { 65502, "Good" };
inline constexpr ResourceString SSignal_Excellent { 65503, "Excellent" };

// The debug panel's restart and firmware-upgrade actions.
inline constexpr ResourceString SRestart_Server { 65520, "Restart this server ?" };
inline constexpr ResourceString SRestart_Disconnect { 65521,
    "This server will be disconnected from the network for a while until it has restarted successfully !" };
inline constexpr ResourceString SSame_Lan { 65522,
    "Please configure your PC's TCP/IP and Server's to the same LAN !" };
inline constexpr ResourceString SOpen_File_Fail { 65523, "Can't open file : " };
inline constexpr ResourceString SNo_Memory { 65524,
    "System memory is not enough now. Please reboot manually and then do the firmware upgrade again." };

// The dialog that adds a server by hand, when the address is empty or incomplete.
inline constexpr ResourceString SNo_IpAddress { 65525, "Please input IP Address." };

// The network scanner.
inline constexpr ResourceString SNo_TWAIN_Driver { 65526, "No TWAIN driver was found on this system." };
inline constexpr ResourceString SNo_PFile_Name { 65527, "Please input a name for this group of pictures !" };
inline constexpr ResourceString SNo_PFile_Path { 65528,
    "Please choose a place to save this group of pictures !" };
inline constexpr ResourceString STimeout { 65529, "This scanner was used by someone !" };
inline constexpr ResourceString SFile_Save_Err { 65530, "Can't save file : " };
inline constexpr ResourceString SFile_Open_Err { 65531, "Can't open file : " };
inline constexpr ResourceString SFile_Open_Exist { 65532, "File existed already ! Overwirte?" };
inline constexpr ResourceString SNo_Resolution { 65533,
    "Sorry, this resolution can not be supported by this application." };

// Every resource string of this unit, for the lookup by number.
std::span<const ResourceString> ReconstStrings();

} // namespace veltrane::console
