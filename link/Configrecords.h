// The configuration protocol's wire records: the request and reply headers, opcodes
// and statuses, the rule that pairs a reply with its request, and every payload record
// with its layout and the clean-up applied to a record read from a server.
//
// Each record is a plain struct with named fields and explicit little-endian pack and
// unpack. Bytes that no field names are not kept: pack sends them as zero and unpack
// ignores them. unpack needs the record's full size (kSize) and returns false, leaving
// the record unchanged, for anything shorter; bytes beyond kSize are ignored.
// Texts read at most their field's width and stop at the first zero byte; pack cuts a
// longer text at the width, and a text that fills its field has no terminator.
#pragma once

#include "link/Wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::link {

// Opcodes of the request header.
inline constexpr uint32_t OPCODE_LOGIN = 1;
inline constexpr uint32_t OPCODE_GENERAL = 2;
inline constexpr uint32_t OPCODE_PRINTER_INFO = 3;
inline constexpr uint32_t OPCODE_TCPIP = 4;
inline constexpr uint32_t OPCODE_TCPIP_STATUS = 5;
inline constexpr uint32_t OPCODE_PROTOCOL = 6;
inline constexpr uint32_t OPCODE_SNMP = 7;
inline constexpr uint32_t OPCODE_EMAIL = 8;
inline constexpr uint32_t OPCODE_RESTART = 9;
inline constexpr uint32_t OPCODE_FACTORY_DEFAULT = 16;
inline constexpr uint32_t OPCODE_UPGRADE_FIRMWARE = 17;
inline constexpr uint32_t OPCODE_USER_ACCOUNT = 18;
inline constexpr uint32_t OPCODE_WIRELESS = 19;
inline constexpr uint32_t OPCODE_PROTOCOL_EX = 48;
inline constexpr uint32_t OPCODE_EMAIL_EX = 49;
inline constexpr uint32_t OPCODE_GENERAL_EX = 50;
inline constexpr uint32_t OPCODE_TCPIP_EX = 51;
inline constexpr uint32_t OPCODE_TIME = 52;
inline constexpr uint32_t OPCODE_LOGOUT = 81;

// Direction of the request header. The login request uses it for its mode
// (0 log in, 1 change the account).
inline constexpr uint32_t kDirectionGet = 0;
inline constexpr uint32_t kDirectionSet = 1;

// Reply statuses, and the program's own "no matching reply".
inline constexpr int32_t CONFIG_OK = 0;
inline constexpr int32_t CONFIG_LOGIN_INCORRECT = 1;
inline constexpr int32_t ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL = 20;
inline constexpr int32_t CONFIG_ALREADY_LOGGED_IN = 80;
inline constexpr int32_t CONFIG_LOGGED_OUT = 81;
inline constexpr int32_t CONFIG_NO_REPLY = -1;

// StorageMode of TProtocolConfig.
inline constexpr int32_t STORAGE_SERVER_MODE = 0;
inline constexpr int32_t STORAGE_TETHRA_MODE = 1;

// What a clock record shows when the server could not read its time server.
inline constexpr std::string_view kTimeUnavailableText = "Can't connect to server!";

struct TRequestHeader {
    static constexpr std::size_t kSize = 52;
    // A request, header and payload, is at most 1024 bytes.
    static constexpr std::size_t kMaxMessage = 1024;
    static constexpr std::size_t kMaxPayload = kMaxMessage - kSize;
    // The login's user name and password inside Params (header bytes 20 and 36).
    static constexpr std::size_t kLoginFieldWidth = 16;

    ServerIdChars ServerId {}; // no terminator
    uint32_t Opcode = 0;
    uint32_t Direction = 0;
    MacBytes ClientMac {}; // filled in by the transaction routine
    std::array<uint8_t, 32> Params {}; // zero except in the login request

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TRequestHeader&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

TRequestHeader MakeRequestHeader(const ServerIdChars& serverId, uint32_t opcode, uint32_t direction);

// The login request carries the user name and the password in Params, at most 16 bytes
// each, with no terminator when a text has 16 characters. Both travel in plain text, as
// the servers expect; neither may be traced or logged.
void SetLoginParams(TRequestHeader& header, std::string_view userName, std::string_view password);
std::string LoginUserName(const TRequestHeader& header);
std::string LoginPassword(const TRequestHeader& header);

struct TReplyHeader {
    static constexpr std::size_t kSize = 22;

    ServerIdChars ServerId {};
    uint32_t Opcode = 0;
    uint32_t Direction = 0;
    int32_t Status = 0;
    // Bytes 18 to 21 are not examined.

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TReplyHeader&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

// Whether received bytes answer a request: the reply must hold at least a whole reply
// header, its ServerId, Opcode and Direction must equal the request's, and its bytes
// 14 to 19 must differ from the request's ClientMac. The last test drops the program's
// own UDP broadcast, which comes back to the adapter socket that sent it.
bool ReplyMatchesRequest(std::span<const uint8_t> request, std::span<const uint8_t> reply);
bool ReplyMatchesRequest(const TRequestHeader& request, std::span<const uint8_t> reply);

struct TGeneralConfig {
    static constexpr std::size_t kSize = 220;

    std::string Description; // 52
    std::string ServerName; // 16
    std::string Workgroup; // 16
    int32_t GeneralFlag = 0;
    int32_t CodePage = 0; // 0 to 9
    int32_t Format = 0; // 1: written with OPCODE_GENERAL_EX
    std::string ModelName; // 20
    std::string FirmwareVersion; // 8
    std::string SerialName; // 20
    std::string MacAddress; // 76

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TGeneralConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // GeneralFlag other than 1 becomes 0; CodePage outside 0 to 9 becomes 0.
    void normalise();
};

// One layout for the settings (OPCODE_TCPIP) and the status (OPCODE_TCPIP_STATUS).
struct TTcpIpConfig {
    static constexpr std::size_t kSize = 96;

    Ipv4Address Ip {};
    Ipv4Address SubnetMask {};
    Ipv4Address Gateway {};
    Ipv4Address Dns {};
    Ipv4Address ManualDns {};
    Ipv4Address DhcpServer {}; // status
    uint8_t DhcpOn = 0;
    uint8_t ManualDnsOn = 0;
    uint8_t DhcpFailed = 0; // status
    uint8_t Flag27 = 0; // byte 27: a flag with no known meaning, kept as read
    int32_t LeaseTime = 0; // status, seconds
    int32_t Format = 0; // 1: written with OPCODE_TCPIP_EX

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TTcpIpConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // Each of the bytes 24 to 27 other than 1 becomes 0.
    void normalise();
};

// A switch is one byte, 1 on and 0 off.
struct TProtocolConfig {
    static constexpr std::size_t kSize = 200;

    uint8_t IppOn = 0;
    uint8_t InternetOn = 0;
    uint8_t FtpOn = 0;
    uint8_t SaneOn = 0;
    uint8_t FtpPassiveOn = 0;
    uint8_t LprOn = 0;
    uint8_t RawOn = 0;
    uint8_t SmbOn = 0;
    uint8_t FtpSessionLimitOn = 0;
    uint8_t FtpAuthOn = 0;
    int32_t RawPort1 = 0;
    int32_t RawPort2 = 0;
    int32_t FtpPort = 0;
    int32_t SanePort = 0;
    int32_t FtpMaxSessions = 0;
    uint8_t InternetAccessOn = 0;
    uint8_t FileAuthOn = 0;
    uint8_t FtpAnonymousOn = 0;
    uint8_t UpnpOn = 0;
    int32_t StorageMode = 0; // STORAGE_*
    int32_t PrintDataTimeout = 0; // seconds, 0 to 65535
    int32_t WirelessLink = 0;
    int32_t EthernetPriority = 0;

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TProtocolConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // FtpPort 0 becomes 21, SanePort 0 becomes 6566, and every byte of 0 to 11 and of
    // 32 to 55 other than 1 becomes 0 (the switches, and each byte of StorageMode).
    void normalise();
};

struct TSnmpConfig {
    static constexpr std::size_t kSize = 348;

    std::string AuthCommunity; // 16, secret
    std::string TrapCommunity; // 16, secret
    Ipv4Address TrapIp {};
    std::string SysContact; // 64
    std::string SysName; // 64
    std::string SysLocation; // 128
    std::string V3Name; // 16
    std::string V3AuthPassword; // 16, secret
    std::string V3PrivPassword; // 16, secret
    int32_t V3On = 0; // 1 on, 0 off
    int32_t EnableTrap = 0; // 1 on, 2 off

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TSnmpConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // V3On other than 1 becomes 0; EnableTrap other than 1 becomes 2.
    void normalise();
};

struct TEmailConfig {
    static constexpr std::size_t kSize = 540;

    std::string Subject; // 78
    std::string From; // 78
    std::string To; // 78
    std::string Cc; // 78
    std::string SmtpServer; // 24
    int32_t Port = 0;
    int32_t Enabled = 0; // 1 on, 0 off
    int32_t Authentication = 0; // 1 on, 0 off
    std::string Account; // 16
    std::string Password; // 16, secret

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TEmailConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // Enabled and Authentication other than 1 become 0.
    void normalise();
};

struct TWirelessConfig {
    static constexpr std::size_t kSize = 468;
    static constexpr std::size_t kWepKeyCount = 4;

    int32_t Region = 0; // 0 to 3
    std::string StationName; // 20
    int32_t NetworkMode = 0; // 0 infrastructure, 1 ad hoc
    std::string Ssid; // 36
    std::string Bssid; // 36, status
    int32_t Channel = 0; // 0 automatic
    int32_t Security = 0; // 0 none, 1 WEP, 2 WPA-PSK, 4 WPA2-PSK
    int32_t WepAuth = 0; // 0 open system, 1 shared key
    int32_t WepKeySize = 0; // 0 to 3
    int32_t WepDefaultKey = 0; // 0 to 3
    std::array<std::string, kWepKeyCount> WepKeys; // 28 each, secret
    int32_t KeyFormat = 0; // 0 passphrase, 1 hexadecimal
    std::string Psk; // 68, secret
    int32_t Encryption = 0; // 0 TKIP, 1 AES, 2 TKIP/AES
    int32_t LinkQuality = 0; // status, 0 to 100
    int32_t SignalStrength = 0; // status, 0 to 100
    int32_t CurrentChannel = 0; // status

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TWirelessConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // Each ranged field outside its range becomes 0.
    void normalise();
};

struct TUserAccountEntry {
    static constexpr std::size_t kSize = 36;

    std::string UserName; // 16; empty: the entry is free
    std::string Password; // 16, secret
    int32_t Permission = 0; // 1 read only, 2 read and write

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TUserAccountEntry&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

struct TUserAccountTable {
    static constexpr std::size_t kEntryCount = 25;
    static constexpr std::size_t kSize = kEntryCount * TUserAccountEntry::kSize;

    std::array<TUserAccountEntry, kEntryCount> Entries;

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TUserAccountTable&) const = default;
    std::array<uint8_t, kSize> packed() const;
    void normalise() { }
};

struct TUserAccountRequest {
    static constexpr std::size_t kSize = 900;

    std::string Command; // 36: "Add" or "Delete"
    std::string UserName; // 16
    std::string Password; // 16, secret
    int32_t Permission = 0; // 1 read only, 2 read and write

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TUserAccountRequest&) const = default;
    std::array<uint8_t, kSize> packed() const;
};

struct TTimeConfig {
    static constexpr std::size_t kSize = 116;

    int32_t NtpServerIndex = 0; // 0 to 9 of the time-server list, 100 the custom one
    int32_t TimeZoneCode = 0;
    int32_t Daylight = 0; // 1 on
    std::string CurrentTime; // 64, as the server writes it
    std::string CustomNtpServer; // 40

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TTimeConfig&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // An empty CurrentTime becomes "Can't connect to server!".
    void normalise();
};

struct TPrinterShareInfo {
    static constexpr std::size_t kSize = 848;

    std::string Usb1ShareName; // 96; empty: no printer on USB port 1
    std::string Usb2ShareName; // 96

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TPrinterShareInfo&) const = default;
    std::array<uint8_t, kSize> packed() const;
    void normalise() { }
};

// One chunk of a firmware upload.
struct TFirmwareBlock {
    static constexpr std::size_t kSize = 524;
    static constexpr std::size_t kDataSize = 512;

    uint32_t Marker = 0; // first chunk: the image size; later chunks 0; the last 1
    uint32_t Offset = 0; // of this chunk's first byte in the image
    uint32_t Length = 0; // bytes of Data that belong to the image, 1 to 512
    std::array<uint8_t, kDataSize> Data {};

    bool pack(std::span<uint8_t> out) const;
    bool unpack(std::span<const uint8_t> in);
    bool operator==(const TFirmwareBlock&) const = default;
    std::array<uint8_t, kSize> packed() const;
    // The image bytes this chunk carries: the first Length bytes of Data, or nothing
    // when Length is outside 1 to 512 (a received block is never trusted beyond Data).
    std::span<const uint8_t> chunk() const;
};

// A field of a configuration record as the record's field list names it, for logs.
struct NamedField {
    enum class Kind {
        Number,
        Text,
        Address, // an IPv4 address, as dotted text
        Bytes, // raw bytes, not shown
        Secret, // a password, key or community string: no value, not even its length
    };
    std::string_view name;
    Kind kind = Kind::Number;
    int64_t number = 0;
    std::string text;
};

// The payload record that a set request of `opcode` carries, field by field in wire
// order (an array of secrets, such as the WEP keys, is one field).
struct SetPayloadFields {
    bool known = false; // the opcode carries a record of this layer's
    bool complete = false; // the payload holds the whole record (else no fields)
    std::vector<NamedField> fields;
};
SetPayloadFields NamedFieldsOfSetPayload(uint32_t opcode, std::span<const uint8_t> payload);

} // namespace veltrane::link
