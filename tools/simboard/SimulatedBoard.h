// One simulated LAN board: the peer that the program finds by discovery and
// configures over UDP 7303 and TCP 7305. The board holds its records, the login
// session, the firmware upload and its restarts, and commits the faults its setup
// asks for. It owns no socket and reads no clock: every entry point takes the time
// now in milliseconds and gives back the bytes to send and when, so the same logic
// runs over real sockets (veltrane-simboard) and over the in-memory network of the
// link layer's tests (FakeNetBoard).
#pragma once

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "platform/Net.h"
#include "tools/simboard/BoardSetup.h"
#include "tools/simboard/RequestLog.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::simboard {

// The ports a board answers on: discovery and configuration over UDP, configuration over TCP.
inline constexpr uint16_t kBoardUdpPort = 7303;
inline constexpr uint16_t kBoardTcpPort = 7305;

// Statuses of this board for what the protocol names no status for.
inline constexpr int32_t kStatusBadRequest = 2; // direction not served, or the payload cut short
inline constexpr int32_t kStatusRefused = 3; // an account request that cannot be done
inline constexpr int32_t kStatusBadChunk = 21; // a firmware chunk out of order or malformed

// Bytes to send at a time: one datagram to the request's sender (UDP) or one write on
// the request's connection (TCP).
struct Transmission {
    uint64_t atMs = 0;
    std::vector<uint8_t> bytes;
};

using ConnectionId = uint64_t;

class SimulatedBoard {
public:
    explicit SimulatedBoard(BoardSetup setup, uint64_t nowMs = 0);

    const BoardSetup& setup() const { return setup_; }
    const link::ServerIdChars& serverId() const { return id_; }
    std::string idText() const { return std::string(id_.begin(), id_.end()); }

    // One datagram that arrived on UDP 7303. Datagrams that are no request for this
    // board (other boards' requests, replies, the board's own echo) give nothing.
    std::vector<Transmission> receiveDatagram(
        uint64_t nowMs, const platform::SockAddrIn& from, std::span<const uint8_t> bytes);

    // A connection to TCP 7305; 0 while the board is restarting (the connect is refused).
    ConnectionId openConnection(uint64_t nowMs, const platform::SockAddrIn& peer);
    // Bytes read from a connection, in whatever pieces they arrived: each request is
    // its 52-byte header and, for a set, exactly the payload its opcode takes.
    std::vector<Transmission> receiveStream(
        uint64_t nowMs, ConnectionId connection, std::span<const uint8_t> bytes);
    void closeConnection(ConnectionId connection);
    // Connections die with a restart; their ids are then unknown.
    bool connectionOpen(ConnectionId connection) const { return connections_.contains(connection); }

    // Lets time pass: a restart that is due begins, a restart that has run its silence
    // ends (with the new address and name, if any were set).
    void advanceTo(uint64_t nowMs);
    // When advanceTo next has something to do.
    std::optional<uint64_t> nextEventMs() const;
    bool restarting() const { return down_; }
    // Counts the restarts begun so far; a transport closes its connections when it grows.
    int restartCount() const { return restartCount_; }

    // The address the board answers at (changed by a restart after a TCP/IP set).
    std::optional<link::Ipv4Address> address() const { return address_; }
    link::Ipv4Address mask() const { return mask_; }
    // The name discovery reports (the general record's ServerName from the last restart).
    const std::string& name() const { return name_; }
    // Sets the address when the transport learns it from its interface.
    void setAddress(const link::Ipv4Address& ip, const link::Ipv4Address& mask);
    // Whether a sender shares the board's subnet; replies to other senders are broadcast.
    bool sameSubnet(uint32_t senderIp) const;

    // The records as the board holds them.
    const link::TGeneralConfig& general() const { return general_; }
    const link::TTcpIpConfig& tcpIpSettings() const { return tcpIp_; }
    link::TTcpIpConfig tcpIpStatus() const;
    const link::TProtocolConfig& protocol() const { return protocol_; }
    const link::TSnmpConfig& snmp() const { return snmp_; }
    const link::TEmailConfig& email() const { return email_; }
    const link::TWirelessConfig& wireless() const { return wireless_; }
    const link::TUserAccountTable& userAccounts() const { return accounts_; }
    link::TTimeConfig timeConfig(uint64_t nowMs) const;
    // The records to change in place, as the board's own setup page would; a get then
    // answers with them.
    link::TGeneralConfig& general() { return general_; }
    link::TTcpIpConfig& tcpIpSettings() { return tcpIp_; }
    link::TProtocolConfig& protocol() { return protocol_; }
    link::TSnmpConfig& snmp() { return snmp_; }
    link::TEmailConfig& email() { return email_; }
    link::TWirelessConfig& wireless() { return wireless_; }
    // The clock settings; their CurrentTime is not used (the board's clock runs on).
    link::TTimeConfig& timeSettings() { return time_; }
    link::TPrinterShareInfo printerShares() const;
    const std::string& adminUser() const { return adminUser_; }

    // The login session: the client's hardware address while someone is logged in.
    std::optional<link::MacBytes> sessionClient(uint64_t nowMs) const;

    // The image of the last completed firmware upload, and how many completed.
    const std::vector<uint8_t>& firmwareImage() const { return firmwareImage_; }
    int firmwareUploads() const { return firmwareUploads_; }

    // Every request received, oldest first, with its raw bytes.
    const std::deque<RequestLogEntry>& requestLog() const { return log_; }
    void clearRequestLog() { log_.clear(); }
    // At most this many entries are kept in memory (0: all); the observer sees them all.
    void setRequestLogLimit(std::size_t limit) { logLimit_ = limit; }
    void setRequestObserver(std::function<void(const RequestLogEntry&)> observer)
    {
        observer_ = std::move(observer);
    }

    // The fault switches can be changed while the board runs.
    BoardFaults& faults() { return setup_.faults; }

private:
    struct Session {
        link::MacBytes client {};
        uint64_t lastActivityMs = 0;
    };
    struct Upload {
        uint32_t size = 0;
        uint32_t nextOffset = 0;
        std::vector<uint8_t> image;
    };
    struct Connection {
        platform::SockAddrIn peer;
        std::vector<uint8_t> pending;
    };
    struct Reply {
        int32_t status = link::CONFIG_OK;
        std::vector<uint8_t> payload;
    };

    void resetRecords();
    std::vector<Transmission> handleDiscovery(
        uint64_t nowMs, const platform::SockAddrIn& from, std::span<const uint8_t> bytes);
    std::vector<Transmission> handleConfig(uint64_t nowMs, BoardTransport transport,
        const platform::SockAddrIn& from, std::span<const uint8_t> bytes);
    Reply serve(uint64_t nowMs, const link::TRequestHeader& header, std::span<const uint8_t> payload);
    // The record a get of this opcode answers with (nothing for the other opcodes).
    std::vector<uint8_t> recordFor(uint32_t opcode, uint64_t nowMs) const;
    Reply serveLogin(uint64_t nowMs, const link::TRequestHeader& header);
    Reply serveFirmware(uint64_t nowMs, const link::TFirmwareBlock& block);
    Reply serveUserAccount(const link::TUserAccountRequest& request);
    std::vector<Transmission> shape(uint64_t nowMs, BoardTransport transport,
        const link::TRequestHeader& header, std::vector<uint8_t> reply);
    // Whether the client holds the login; an idle session ends here.
    bool loggedIn(uint64_t nowMs, const link::MacBytes& client);
    void expireSession(uint64_t nowMs);
    bool sessionIdle(uint64_t nowMs) const;
    void beginRestart(uint64_t nowMs);
    void scheduleRestart(uint64_t atMs);
    void record(RequestLogEntry entry);

    BoardSetup setup_;
    link::ServerIdChars id_ {};
    std::string name_;
    std::optional<link::Ipv4Address> address_;
    link::Ipv4Address mask_ {};

    link::TGeneralConfig general_;
    link::TTcpIpConfig tcpIp_;
    link::TProtocolConfig protocol_;
    link::TSnmpConfig snmp_;
    link::TEmailConfig email_;
    link::TWirelessConfig wireless_;
    link::TUserAccountTable accounts_;
    link::TTimeConfig time_;
    std::string adminUser_;
    std::string adminPassword_;

    std::optional<Session> session_;
    std::optional<Upload> upload_;
    // The last chunk accepted, so that a chunk sent again after a lost reply is taken once.
    std::optional<link::TFirmwareBlock> lastChunk_;
    std::vector<uint8_t> firmwareImage_;
    int firmwareUploads_ = 0;

    bool down_ = false;
    uint64_t upAtMs_ = 0;
    std::optional<uint64_t> restartAtMs_;
    int restartCount_ = 0;
    // The network settings a restart puts into effect (a TCP/IP set, a factory default).
    std::optional<std::pair<link::Ipv4Address, link::Ipv4Address>> pendingAddress_;
    // The TCP/IP settings in effect since the last restart (the status record shows them).
    link::Ipv4Address effectiveGateway_ {};
    bool effectiveDhcp_ = false;

    std::map<ConnectionId, Connection> connections_;
    ConnectionId nextConnection_ = 1;

    int dropped_ = 0;
    int shaped_ = 0;
    int64_t clockBaseSeconds_ = 0;

    std::deque<RequestLogEntry> log_;
    std::size_t logLimit_ = 0;
    std::function<void(const RequestLogEntry&)> observer_;
};

} // namespace veltrane::simboard
