#pragma once
// ServerData: what the program knows about one server, the record of a top-level node
// of the server tree (the node owns it), and the helpers that read it the same way
// everywhere: its Location, its caption, and whether its configuration service can be
// reached over TCP.
//
// Records live on the GUI thread: only the GUI thread creates, changes and deletes them.
// Another thread that needs a server's data asks for a copy (ServerDataSnapshot in
// Servertree.h), never for the record.

#include "link/Wire.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane::console {

// Location of a server.
inline constexpr std::string_view LOCATION_LOCAL = "1"; // on a subnet of one of this PC's addresses
inline constexpr std::string_view LOCATION_REMOTE = "2"; // on another subnet
inline constexpr std::string_view LOCATION_WAN = "3"; // added by hand
inline constexpr std::string_view LOCATION_NONE = "0"; // never set; treated like "2"

// StorageMode of a server.
inline constexpr int32_t STORAGE_SERVER_MODE = 0;
inline constexpr int32_t STORAGE_TETHRA_MODE = 1;

// A bus handle that refers to no bus.
inline constexpr int32_t kNoBusHandle = -1;

// The configuration service answers over TCP from this version on; storage needs the
// second one (compared by link::CompareVersions).
inline constexpr std::string_view kTcpConfigdVersion = "1.24";
inline constexpr std::string_view kStorageConfigdVersion = "1.50";

// The record a node of the server tree carries. The node owns it and frees it with itself.
struct NodeRecord {
    NodeRecord() = default;
    NodeRecord(const NodeRecord&) = default;
    NodeRecord& operator=(const NodeRecord&) = default;
    virtual ~NodeRecord() = default;
    bool operator==(const NodeRecord&) const = default;

    // Which record this is: the tree asks for every node it sorts or merges, and this
    // costs one call where a dynamic_cast costs a walk of the type information.
    enum class Kind { Server, Device };
    virtual Kind kind() const = 0;
};

struct ServerData final : NodeRecord {
    int32_t BusHandle = kNoBusHandle; // the server's bus device, opened through the bus driver
    std::string BusPath; // device interface path of that bus; empty when none
    std::string DisplayText; // the node's caption
    std::string Name;
    std::string Ip; // dotted IPv4 text, as shown
    uint32_t Address = 0; // the same address as a number (host byte order); 0 when none
    std::string Location; // LOCATION_*
    std::string MacText; // "00:11:22:AA:BB:CC"
    std::string Id; // the six-character server ID
    std::string Model;
    std::string Text32; // the 32-character text of the discovery record; shown nowhere
    std::string FirmwareVersion;
    std::string ConfigdVersion; // four characters, e.g. "1.52"
    int32_t NetworkType = 0; // 0 wired only, otherwise wireless
    int32_t SoftwareBus = 0;
    int32_t UdpSocketIndex = 0; // the adapter socket the server answered on
    int32_t TcpSocket = 0; // a configuration connection kept open for the server; 0 none
    int32_t ConfigdType = 0;
    int32_t UsbPortCount = 0;
    int32_t StorageMode = STORAGE_SERVER_MODE;
    int32_t Online = 0; // 0 discovered; manually added: -1 offline, 1 bus found

    static constexpr Kind kKind = Kind::Server;
    Kind kind() const override { return kKind; }
    bool operator==(const ServerData&) const = default;
};

// The record as a `Record` (ServerData or DeviceData) when it is one, else null.
template <class Record> Record* RecordAs(NodeRecord* record)
{
    return record != nullptr && record->kind() == Record::kKind ? static_cast<Record*>(record) : nullptr;
}

// The six bytes as two upper-case hexadecimal digits each, joined by ":".
std::string MacToText(const link::MacBytes& mac);

// A local or manually added server whose configuration service speaks TCP: the
// configuration protocol then runs over a TCP connection to it, else over UDP through
// the adapter it answered on.
bool TcpAllowed(std::string_view location, std::string_view configdVersion);
bool TcpAllowed(const ServerData& server);

// The caption of a discovered server: Name + " - " + Ip, and for a server on another
// subnet (or of unknown Location with a model) + " [ Model : " + Model + " ]".
std::string DiscoveredCaption(const ServerData& server);

} // namespace veltrane::console
