#pragma once
// What the configuration window is told about the server it configures: a copy of the
// server's identity and location taken when the user chose Configure. The window reads
// only this copy, never the server tree, whose nodes discovery may replace or delete
// while the window is open.

#include "link/Wire.h"

#include <string>

namespace veltrane::config {

// Location texts of the server list: same subnet, another subnet, added by hand.
inline constexpr const char* kLocationLocal = "1";
inline constexpr const char* kLocationRemote = "2";
inline constexpr const char* kLocationWan = "3";

struct ConfigTarget {
    std::string Name;
    std::string Ip; // dotted IPv4 text
    std::string MacText;
    link::ServerIdChars Id {}; // six characters, no terminator
    std::string Model;
    std::string FirmwareVersion;
    std::string ConfigdVersion;
    std::string Location; // "1", "2", "3" or "0" (never set, treated like "2")
    int NetworkType = 0; // 0 wired, 1 wireless, other values wireless without the page
    int ConfigdType = 0;
    int UsbPortCount = 0;
    // The socket slot the login ran over: below 10 an adapter (UDP), 10 the TCP connection.
    int ConfigSocketIndex = 0;
    // The user name of the login.
    std::string LoginUser;
};

// Whether the server counts as on another subnet: location "2", and "0" (never set),
// which the server list treats like "2". Such a server shows only the General page.
bool OnAnotherSubnet(const ConfigTarget& target);

} // namespace veltrane::config
