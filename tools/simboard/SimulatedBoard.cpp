/*
 * Simulates one LAN board's request handling on a caller-supplied millisecond clock: discovery
 * datagrams and configuration requests go in as bytes, and timed Transmissions come out for a
 * transport to deliver. Configuration requests reach handleConfig directly from a datagram, or
 * after receiveStream has framed them out of a connection's buffered bytes. handleConfig checks
 * the opcode table, restart silence and the drop fault, then serves the request or forces a
 * status, and passes the packed reply through shape for the reply faults. Every entry point first
 * calls advanceTo, which fires a scheduled restart and later brings the board back with its
 * pending address, gateway and name. Each discovery or configuration request that reaches a
 * handler is recorded in the log and shown to the observer.
 */
#include "tools/simboard/SimulatedBoard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace veltrane::simboard {

namespace {

    // What the board serves of each opcode: a get (direction 0), a set (direction 1)
    // with the payload it takes, and whether it is one of the _EX opcodes.
    struct OpcodeRule {
        uint32_t opcode;
        bool get;
        bool set;
        // Exact byte count a set of this opcode carries after the header; receiveStream frames TCP
        // requests by it and serve refuses a shorter payload.
        std::size_t setPayload;
        bool ex;
    };

    // An opcode missing here gets no reply and is logged Unknown; a listed opcode in a direction
    // it does not serve gets kStatusBadRequest. LOGIN's set has no payload because serveLogin
    // reads the user and password from the header.
    constexpr std::array kRules {
        OpcodeRule { link::OPCODE_LOGIN, true, true, 0, false },
        OpcodeRule { link::OPCODE_GENERAL, false, true, link::TGeneralConfig::kSize, false },
        OpcodeRule { link::OPCODE_PRINTER_INFO, true, false, 0, false },
        OpcodeRule { link::OPCODE_TCPIP, true, true, link::TTcpIpConfig::kSize, false },
        OpcodeRule { link::OPCODE_TCPIP_STATUS, true, false, 0, false },
        OpcodeRule { link::OPCODE_PROTOCOL, true, true, link::TProtocolConfig::kSize, false },
        OpcodeRule { link::OPCODE_SNMP, true, false, 0, false },
        OpcodeRule { link::OPCODE_EMAIL, true, false, 0, false },
        OpcodeRule { link::OPCODE_RESTART, false, true, 0, false },
        OpcodeRule { link::OPCODE_FACTORY_DEFAULT, false, true, 0, false },
        OpcodeRule { link::OPCODE_UPGRADE_FIRMWARE, false, true, link::TFirmwareBlock::kSize, false },
        OpcodeRule { link::OPCODE_USER_ACCOUNT, true, true, link::TUserAccountRequest::kSize, false },
        OpcodeRule { link::OPCODE_WIRELESS, true, true, link::TWirelessConfig::kSize, false },
        OpcodeRule { link::OPCODE_PROTOCOL_EX, true, true, link::TProtocolConfig::kSize, true },
        OpcodeRule { link::OPCODE_EMAIL_EX, true, false, 0, true },
        OpcodeRule { link::OPCODE_GENERAL_EX, true, true, link::TGeneralConfig::kSize, true },
        OpcodeRule { link::OPCODE_TCPIP_EX, false, true, link::TTcpIpConfig::kSize, true },
        OpcodeRule { link::OPCODE_TIME, true, true, link::TTimeConfig::kSize, false },
        OpcodeRule { link::OPCODE_LOGOUT, true, false, 0, false },
    };

    // Linear search over the table; nullptr for an opcode the board does not know.
    const OpcodeRule* ruleFor(uint32_t opcode)
    {
        for (const auto& rule : kRules) {
            if (rule.opcode == opcode)
                return &rule;
        }
        return nullptr;
    }

    bool served(const OpcodeRule& rule, uint32_t direction)
    {
        return (direction == link::kDirectionGet && rule.get)
            || (direction == link::kDirectionSet && rule.set);
    }

    // Bytes that follow the header of a request (only a set carries a payload).
    std::size_t payloadSizeOf(uint32_t opcode, uint32_t direction)
    {
        // Gets, unknown opcodes and unserved sets count as header only, so receiveStream does not
        // wait for payload bytes that will never come; a TCPIP set waits for TTcpIpConfig::kSize
        // more bytes.
        const OpcodeRule* rule = ruleFor(opcode);
        return rule && direction == link::kDirectionSet && rule->set ? rule->setPayload : 0;
    }

    template <std::size_t N> std::vector<uint8_t> bytesOf(const std::array<uint8_t, N>& packed)
    {
        return std::vector<uint8_t>(packed.begin(), packed.end());
    }

    uint32_t hostOrder(const link::Ipv4Address& ip)
    {
        return uint32_t { ip[0] } << 24 | uint32_t { ip[1] } << 16 | uint32_t { ip[2] } << 8 | ip[3];
    }

    bool beginsWith(std::span<const uint8_t> bytes, std::string_view prefix)
    {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
    }

    // Keeps at most `width` bytes; shorter text comes back unchanged.
    std::string cut(const std::string& text, std::size_t width)
    {
        return text.substr(0, std::min(text.size(), width));
    }

    // Compares byte by byte after std::tolower, so "Admin" and "ADMIN" match but names of
    // different length never do.
    bool sameNameIgnoringCase(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }

    // Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
    int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
    {
        // Moves January and February to the end of the previous year so that the leap day falls
        // last; e.g. 1970-01-01 gives 0 and 2024-03-05 gives 19787.
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const auto yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int64_t>(doe) - 719468;
    }

    void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
    {
        // The inverse of daysFromCivil, e.g. 19787 gives 2024, 3, 5; negative day counts give
        // dates before 1970.
        z += 719468;
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const auto doe = static_cast<unsigned>(z - era * 146097);
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const unsigned mp = (5 * doy + 2) / 153;
        d = doy - (153 * mp + 2) / 5 + 1;
        m = mp < 10 ? mp + 3 : mp - 9;
        y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    }

    // Another valid server ID: the last hexadecimal digit moved on by one.
    link::ServerIdChars neighbourId(link::ServerIdChars id)
    {
        // Steps through the digits and capital letters in order, wrapping after F: "0000A1" gives
        // "0000A2", "0000A9" gives "0000AA", "0000AF" gives "0000A0".
        char& last = id[5];
        last = last == '9' ? 'A' : last == 'F' ? '0' : static_cast<char>(last + 1);
        return id;
    }

    // Filler appended by the Long reply shape.
    constexpr uint8_t kExtraByte = 0xEE;

} // namespace

SimulatedBoard::SimulatedBoard(BoardSetup setup, uint64_t nowMs)
    : setup_(std::move(setup))
    , id_(link::ServerIdFromMac(setup_.mac))
    , name_(setup_.name)
    , address_(setup_.ip)
    , mask_(setup_.mask)
    , effectiveGateway_(setup_.gateway)
{
    const BoardClock c = setup_.clock.value_or(BoardClock {});
    // Stores the configured time in seconds since 1970, minus the seconds already on the caller's
    // clock, so timeConfig only adds nowMs / 1000; at nowMs 5000 the base is the clock setting
    // minus 5.
    clockBaseSeconds_
        = daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) * 86400
        + c.hour * 3600 + c.minute * 60 + c.second - static_cast<int64_t>(nowMs / 1000);
    resetRecords();
}

// Rebuilds every configurable record and the administrator account from the setup; called at
// construction and by a factory default. It does not touch the live address, name, gateway or DHCP
// state, which change at the next return from a restart.
void SimulatedBoard::resetRecords()
{
    const bool wireless = setup_.networkType != 0;

    general_ = {};
    general_.Description = "Simulated LAN board";
    general_.ServerName = cut(setup_.name, 16);
    general_.Workgroup = "WORKGROUP";
    general_.GeneralFlag = 1;
    general_.Format = 1;
    general_.ModelName = setup_.model;
    general_.FirmwareVersion = setup_.firmwareVersion;
    general_.SerialName = setup_.serialName;
    general_.MacAddress = MacToText(setup_.mac);

    tcpIp_ = {};
    if (setup_.ip)
        tcpIp_.Ip = *setup_.ip;
    else if (address_)
        tcpIp_.Ip = *address_;
    // The configured mask follows the setup unless only a current address is known, in which case
    // the current mask goes with it.
    tcpIp_.SubnetMask = setup_.ip || !address_ ? setup_.mask : mask_;
    tcpIp_.Gateway = setup_.gateway;
    tcpIp_.Dns = setup_.gateway;
    tcpIp_.Format = 1;

    protocol_ = {};
    protocol_.IppOn = 1;
    protocol_.FtpOn = 1;
    protocol_.SaneOn = 1;
    protocol_.LprOn = 1;
    protocol_.RawOn = 1;
    protocol_.SmbOn = 1;
    protocol_.RawPort1 = 9100;
    protocol_.RawPort2 = 9101;
    protocol_.FtpPort = 21;
    protocol_.SanePort = 6566;
    protocol_.FtpMaxSessions = 4;
    protocol_.PrintDataTimeout = 300;
    protocol_.WirelessLink = wireless ? 1 : 0;
    protocol_.EthernetPriority = 1;

    snmp_ = {};
    snmp_.SysName = setup_.name;
    snmp_.EnableTrap = 2;

    email_ = {};
    email_.Port = 25;

    wireless_ = {};
    wireless_.StationName = cut(setup_.name, 20);
    wireless_.Ssid = setup_.ssid;
    if (wireless) {
        link::MacBytes bssid = setup_.mac;
        // The reported BSSID is the board's own MAC with its second byte replaced, so each
        // simulated board gets a distinct one.
        bssid[1] = 0xAA;
        wireless_.Bssid = MacToText(bssid);
        wireless_.LinkQuality = 80;
        wireless_.SignalStrength = 70;
        wireless_.CurrentChannel = 6;
    }

    accounts_ = {};
    time_ = {};
    adminUser_ = setup_.adminUser;
    adminPassword_ = setup_.adminPassword;
}

void SimulatedBoard::setAddress(const link::Ipv4Address& ip, const link::Ipv4Address& mask)
{
    // Only the first address learned fills a still-zero TCP/IP record, so a record the client
    // already set is not overwritten.
    const bool first = !address_;
    address_ = ip;
    mask_ = mask;
    if (first && tcpIp_.Ip == link::Ipv4Address {}) {
        tcpIp_.Ip = ip;
        tcpIp_.SubnetMask = mask;
    }
    if (!setup_.ip) {
        // The address found on the interface is the one a factory default returns to.
        setup_.ip = ip;
        setup_.mask = mask;
    }
}

bool SimulatedBoard::sameSubnet(uint32_t senderIp) const
{
    if (!address_)
        return false;
    const uint32_t mask = hostOrder(mask_);
    return (senderIp & mask) == (hostOrder(*address_) & mask);
}

// Reports the live state (address, gateway, DHCP as applied at the last return from restart),
// which can differ from the stored TCP/IP record until the next restart.
link::TTcpIpConfig SimulatedBoard::tcpIpStatus() const
{
    link::TTcpIpConfig status;
    if (address_)
        status.Ip = *address_;
    status.SubnetMask = mask_;
    status.Gateway = effectiveGateway_;
    status.Dns = effectiveGateway_;
    status.DhcpOn = effectiveDhcp_ ? 1 : 0;
    if (effectiveDhcp_) {
        status.DhcpServer = effectiveGateway_;
        status.LeaseTime = 86400;
    }
    status.Format = 1;
    return status;
}

// Derives CurrentTime from the clock base and nowMs: with a 14:07:09 setting made at nowMs 5000,
// nowMs 65000 gives "2024/03/05 14:08:09". The other fields come from the stored record.
link::TTimeConfig SimulatedBoard::timeConfig(uint64_t nowMs) const
{
    link::TTimeConfig config = time_;
    const int64_t seconds = clockBaseSeconds_ + static_cast<int64_t>(nowMs / 1000);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Integer division truncates toward zero, so a negative remainder is moved into the previous
    // day to keep the time of day between 0 and 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld/%02u/%02u %02lld:%02lld:%02lld", static_cast<long long>(year),
        month, day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
        static_cast<long long>(rest % 60));
    config.CurrentTime = text;
    return config;
}

link::TPrinterShareInfo SimulatedBoard::printerShares() const
{
    link::TPrinterShareInfo shares;
    // Only as many share names as the board has USB ports; with zero ports both stay empty.
    if (setup_.usbPortCount >= 1)
        shares.Usb1ShareName = setup_.share1;
    if (setup_.usbPortCount >= 2)
        shares.Usb2ShareName = setup_.share2;
    return shares;
}

// Requires session_ to be set. A nowMs earlier than the last activity counts as not idle, which
// also keeps the unsigned subtraction from wrapping.
bool SimulatedBoard::sessionIdle(uint64_t nowMs) const
{
    return nowMs >= session_->lastActivityMs
        && nowMs - session_->lastActivityMs >= static_cast<uint64_t>(setup_.idleLogoutMs);
}

std::optional<link::MacBytes> SimulatedBoard::sessionClient(uint64_t nowMs) const
{
    if (!session_ || sessionIdle(nowMs))
        return std::nullopt;
    return session_->client;
}

void SimulatedBoard::expireSession(uint64_t nowMs)
{
    if (session_ && sessionIdle(nowMs))
        session_.reset();
}

// Expires an idle login first, so it neither counts for its own client nor blocks another client's
// login.
bool SimulatedBoard::loggedIn(uint64_t nowMs, const link::MacBytes& client)
{
    expireSession(nowMs);
    return session_ && session_->client == client;
}

// Time.

void SimulatedBoard::advanceTo(uint64_t nowMs)
{
    // The restart begins at its scheduled moment, not at nowMs, so the silence period ends where
    // it would have without a late call.
    if (!down_ && restartAtMs_ && nowMs >= *restartAtMs_)
        beginRestart(*restartAtMs_);
    // Can run in the same call as the restart above when nowMs is already past the silence.
    // Returning applies the pending address and the stored gateway, DHCP flag and server name.
    if (down_ && nowMs >= upAtMs_) {
        down_ = false;
        if (pendingAddress_) {
            address_ = pendingAddress_->first;
            mask_ = pendingAddress_->second;
            pendingAddress_.reset();
        }
        effectiveGateway_ = tcpIp_.Gateway;
        effectiveDhcp_ = tcpIp_.DhcpOn == 1;
        if (!general_.ServerName.empty())
            name_ = general_.ServerName;
    }
}

// While silent the next event is the return; otherwise it is the pending restart, if any.
std::optional<uint64_t> SimulatedBoard::nextEventMs() const
{
    if (down_)
        return upAtMs_;
    return restartAtMs_;
}

// A restart forgets the login, any upload in progress, the resend guard for firmware chunks and
// every TCP connection. Callers watch restartCount to notice this.
void SimulatedBoard::beginRestart(uint64_t nowMs)
{
    down_ = true;
    upAtMs_ = nowMs + static_cast<uint64_t>(setup_.restartSilenceMs);
    restartAtMs_.reset();
    ++restartCount_;
    session_.reset();
    upload_.reset();
    lastChunk_.reset();
    connections_.clear();
}

// Each call overwrites the moment, so a later set moves the restart on: sets at 1000 and 2500 with
// 2000 ms give a restart at 4500. A negative setting leaves any earlier schedule untouched.
void SimulatedBoard::scheduleRestart(uint64_t atMs)
{
    if (setup_.restartAfterSetMs >= 0)
        restartAtMs_ = atMs + static_cast<uint64_t>(setup_.restartAfterSetMs);
}

// Requests.

std::vector<Transmission> SimulatedBoard::receiveDatagram(
    uint64_t nowMs, const platform::SockAddrIn& from, std::span<const uint8_t> bytes)
{
    advanceTo(nowMs);
    // The board's own broadcasts come back to its socket; they are no requests.
    if (address_ && from.ip == hostOrder(*address_))
        return {};
    // The discovery signature is tested first. Anything else must start with this board's ServerId
    // and hold a whole header; other datagrams are ignored without a log entry.
    if (beginsWith(bytes, link::kDiscoveryRequestSignature))
        return handleDiscovery(nowMs, from, bytes);
    if (bytes.size() >= link::TRequestHeader::kSize && std::equal(id_.begin(), id_.end(), bytes.begin()))
        return handleConfig(nowMs, BoardTransport::Udp, from, bytes);
    return {};
}

ConnectionId SimulatedBoard::openConnection(uint64_t nowMs, const platform::SockAddrIn& peer)
{
    advanceTo(nowMs);
    // 0 tells the caller the board is silent and refuses the connection.
    if (down_)
        return 0;
    const ConnectionId id = nextConnection_++;
    connections_[id] = Connection { peer, {} };
    return id;
}

void SimulatedBoard::closeConnection(ConnectionId connection)
{
    connections_.erase(connection);
}

std::vector<Transmission> SimulatedBoard::receiveStream(
    uint64_t nowMs, ConnectionId connection, std::span<const uint8_t> bytes)
{
    advanceTo(nowMs);
    std::vector<Transmission> out;
    auto it = connections_.find(connection);
    if (it == connections_.end())
        return out;
    // Bytes are buffered per connection, so a request may arrive in several pieces or several
    // requests in one piece.
    it->second.pending.insert(it->second.pending.end(), bytes.begin(), bytes.end());
    // Requests are framed by the header and the payload size of their opcode; the bytes
    // may have come in any pieces.
    for (;;) {
        // Looked up again on each pass because handleConfig may restart the board, which clears
        // connections_ and invalidates the iterator.
        it = connections_.find(connection);
        if (it == connections_.end())
            break; // a restart ended the connection
        auto& pending = it->second.pending;
        link::TRequestHeader header;
        // An incomplete header leaves the bytes buffered until more arrive.
        if (!header.unpack(pending))
            break;
        // E.g. a TCPIP set needs the header plus TTcpIpConfig::kSize bytes, while a get needs only
        // the header.
        const std::size_t size = link::TRequestHeader::kSize + payloadSizeOf(header.Opcode, header.Direction);
        if (pending.size() < size)
            break;
        const std::vector<uint8_t> request(
            pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        auto replies = handleConfig(nowMs, BoardTransport::Tcp, it->second.peer, request);
        out.insert(
            out.end(), std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
    }
    return out;
}

std::vector<Transmission> SimulatedBoard::handleDiscovery(
    uint64_t nowMs, const platform::SockAddrIn& from, std::span<const uint8_t> bytes)
{
    RequestLogEntry entry;
    entry.timeMs = nowMs;
    entry.transport = BoardTransport::Udp;
    entry.sender = from;
    entry.discovery = true;
    entry.raw.assign(bytes.begin(), bytes.end());
    link::TDiscoveryRequest request;
    // Unpacked before the size check so that a malformed datagram still logs whatever client MAC
    // and sequence could be read.
    if (request.unpack(bytes)) {
        entry.clientMac = request.ClientMac;
        entry.sequence = request.Sequence;
    }
    if (bytes.size() != link::TDiscoveryRequest::kSize) {
        entry.outcome = RequestOutcome::Malformed;
        record(std::move(entry));
        return {};
    }
    if (down_) {
        entry.outcome = RequestOutcome::Silent;
        record(std::move(entry));
        return {};
    }

    link::TDiscoveryReply reply;
    reply.Mac = setup_.mac;
    reply.Name = name_;
    reply.Model = setup_.model;
    reply.Text32 = setup_.text32;
    reply.FirmwareVersion = setup_.firmwareVersion;
    reply.ConfigdVersion = setup_.configdVersion;
    reply.Id = idText();
    if (setup_.faults.lowerCaseId)
        std::transform(reply.Id.begin(), reply.Id.end(), reply.Id.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    reply.NetworkType = setup_.networkType;
    reply.SoftwareBus = setup_.softwareBus;
    reply.ConfigdType = setup_.configdType;
    reply.UsbPortCount = setup_.usbPortCount;
    std::vector<uint8_t> datagram = bytesOf(link::BuildDiscoveryReply(reply));
    // Pads with zeros or cuts the correct reply to the fault's size, keeping at least one byte.
    datagram.resize(static_cast<std::size_t>(std::max(1, setup_.faults.discoveryReplySize)), 0);

    entry.outcome = RequestOutcome::Answered;
    record(std::move(entry));
    return { Transmission {
        nowMs + static_cast<uint64_t>(setup_.faults.discoveryDelayMs), std::move(datagram) } };
}

// Both callers pass at least a whole header, so the subspan below is valid; an unpack failure is
// not checked here.
std::vector<Transmission> SimulatedBoard::handleConfig(uint64_t nowMs, BoardTransport transport,
    const platform::SockAddrIn& from, std::span<const uint8_t> bytes)
{
    link::TRequestHeader header;
    header.unpack(bytes);
    const auto payload = bytes.subspan(link::TRequestHeader::kSize);

    RequestLogEntry entry;
    entry.timeMs = nowMs;
    entry.transport = transport;
    entry.sender = from;
    entry.serverId.assign(header.ServerId.begin(), header.ServerId.end());
    entry.opcode = header.Opcode;
    entry.direction = header.Direction;
    entry.clientMac = header.ClientMac;
    entry.payloadSize = payload.size();
    entry.raw.assign(bytes.begin(), bytes.end());

    const OpcodeRule* rule = ruleFor(header.Opcode);
    const auto finish = [&](RequestOutcome outcome) {
        entry.outcome = outcome;
        record(std::move(entry));
        return std::vector<Transmission> {};
    };
    // Checked in this order: an unknown opcode is logged Unknown even during a restart. Only
    // requests that pass the first two checks use up the dropFirst count, and each dropped one
    // counts once.
    if (header.ServerId != id_ || !rule || (setup_.faults.exUnknown && rule->ex))
        return finish(RequestOutcome::Unknown);
    if (down_)
        return finish(RequestOutcome::Silent);
    if (dropped_ < setup_.faults.dropFirst) {
        ++dropped_;
        return finish(RequestOutcome::Dropped);
    }

    Reply reply;
    const auto forced = setup_.faults.statusFor.find(header.Opcode);
    // A known opcode in a direction it does not serve is refused with a status before any forced
    // status applies.
    if (!served(*rule, header.Direction)) {
        reply.status = kStatusBadRequest;
    } else if (forced != setup_.faults.statusFor.end()) {
        // A forced status has no other effect, but a get still carries its record.
        loggedIn(nowMs, header.ClientMac);
        reply.status = forced->second;
        // With statusBare, a forced non-zero status on a get leaves out the record and sends only
        // the header.
        if (header.Direction == link::kDirectionGet && !(setup_.faults.statusBare && reply.status != 0))
            reply.payload = recordFor(header.Opcode, nowMs);
    } else {
        reply = serve(nowMs, header, payload);
    }

    link::TReplyHeader replyHeader;
    replyHeader.ServerId = id_;
    replyHeader.Opcode = header.Opcode;
    replyHeader.Direction = header.Direction;
    replyHeader.Status = reply.status;
    // The reply header echoes the request's opcode and direction with this board's own ServerId,
    // followed by the record, if any.
    std::vector<uint8_t> message = bytesOf(replyHeader.packed());
    message.insert(message.end(), reply.payload.begin(), reply.payload.end());

    entry.status = reply.status;
    entry.outcome = RequestOutcome::Answered;
    record(std::move(entry));
    // The entry is recorded with its status before shaping, so the log shows the status even if
    // the shaped reply is cut short or never fully leaves.
    return shape(nowMs, transport, header, std::move(message));
}

// Packs the current record for a get. GENERAL itself has no get, only GENERAL_EX; opcodes not
// listed give an empty payload.
std::vector<uint8_t> SimulatedBoard::recordFor(uint32_t opcode, uint64_t nowMs) const
{
    switch (opcode) {
    case link::OPCODE_PRINTER_INFO:
        return bytesOf(printerShares().packed());
    case link::OPCODE_TCPIP:
        return bytesOf(tcpIp_.packed());
    case link::OPCODE_TCPIP_STATUS:
        return bytesOf(tcpIpStatus().packed());
    case link::OPCODE_PROTOCOL:
    case link::OPCODE_PROTOCOL_EX:
        return bytesOf(protocol_.packed());
    case link::OPCODE_SNMP:
        return bytesOf(snmp_.packed());
    case link::OPCODE_EMAIL:
    case link::OPCODE_EMAIL_EX:
        return bytesOf(email_.packed());
    case link::OPCODE_USER_ACCOUNT:
        return bytesOf(accounts_.packed());
    case link::OPCODE_WIRELESS:
        return bytesOf(wireless_.packed());
    case link::OPCODE_GENERAL_EX:
        return bytesOf(general_.packed());
    case link::OPCODE_TIME:
        return bytesOf(timeConfig(nowMs).packed());
    default:
        return {};
    }
}

SimulatedBoard::Reply SimulatedBoard::serve(
    uint64_t nowMs, const link::TRequestHeader& header, std::span<const uint8_t> payload)
{
    const uint32_t opcode = header.Opcode;
    const bool isGet = header.Direction == link::kDirectionGet;
    // A request from the logged-in client refreshes its idle timer; std::max keeps the time from
    // moving backwards.
    const bool session = loggedIn(nowMs, header.ClientMac);
    if (session)
        session_->lastActivityMs = std::max(session_->lastActivityMs, nowMs);

    Reply reply;
    // Login and logout are handled before the get/set split because both directions have their own
    // meaning for them.
    if (opcode == link::OPCODE_LOGIN)
        return serveLogin(nowMs, header);
    if (opcode == link::OPCODE_LOGOUT) {
        if (session)
            session_.reset();
        return reply;
    }

    // Gets need no login.
    if (isGet) {
        reply.payload = recordFor(opcode, nowMs);
        return reply;
    }

    // Everything that changes the board needs the login of this client.
    if (payload.size() < payloadSizeOf(opcode, header.Direction)) {
        // A short payload is refused before the login check, so even a logged-out client gets
        // kStatusBadRequest.
        reply.status = kStatusBadRequest;
        return reply;
    }
    if (!session) {
        reply.status = link::CONFIG_LOGGED_OUT;
        return reply;
    }

    switch (opcode) {
    case link::OPCODE_GENERAL:
    // The new server name reaches discovery only at the return from the restart scheduled here.
    case link::OPCODE_GENERAL_EX: {
        link::TGeneralConfig record;
        record.unpack(payload);
        general_.Description = record.Description;
        general_.ServerName = record.ServerName;
        general_.Workgroup = record.Workgroup;
        general_.CodePage = record.CodePage;
        scheduleRestart(nowMs);
        break;
    }
    case link::OPCODE_TCPIP:
    case link::OPCODE_TCPIP_EX: {
        link::TTcpIpConfig record;
        record.unpack(payload);
        // The whole record is stored as sent; the live address changes only when the restart
        // applies pendingAddress_.
        tcpIp_ = record;
        // No DHCP server answers a simulated board: under DHCP it keeps its address.
        if (record.DhcpOn == 0 && record.Ip != link::Ipv4Address {}) {
            const bool noMask = record.SubnetMask == link::Ipv4Address {};
            pendingAddress_ = std::make_pair(record.Ip, noMask ? mask_ : record.SubnetMask);
        } else {
            pendingAddress_.reset();
        }
        scheduleRestart(nowMs);
        break;
    }
    case link::OPCODE_PROTOCOL:
    case link::OPCODE_PROTOCOL_EX:
        // The protocol record is replaced wholesale, flags and ports alike.
        protocol_.unpack(payload);
        scheduleRestart(nowMs);
        break;
    case link::OPCODE_WIRELESS: {
        link::TWirelessConfig record;
        record.unpack(payload);
        // What the board measures stays the board's.
        record.Bssid = wireless_.Bssid;
        record.LinkQuality = wireless_.LinkQuality;
        record.SignalStrength = wireless_.SignalStrength;
        record.CurrentChannel = wireless_.CurrentChannel;
        wireless_ = record;
        scheduleRestart(nowMs);
        break;
    }
    case link::OPCODE_USER_ACCOUNT: {
        link::TUserAccountRequest request;
        request.unpack(payload);
        reply = serveUserAccount(request);
        break;
    }
    case link::OPCODE_TIME: {
        link::TTimeConfig record;
        record.unpack(payload);
        // Only the NTP and zone settings are taken; the sent CurrentTime is ignored, so the clock
        // cannot be set and no restart follows.
        time_.NtpServerIndex = record.NtpServerIndex;
        time_.TimeZoneCode = record.TimeZoneCode;
        time_.Daylight = record.Daylight;
        time_.CustomNtpServer = record.CustomNtpServer;
        break;
    }
    case link::OPCODE_UPGRADE_FIRMWARE: {
        link::TFirmwareBlock block;
        block.unpack(payload);
        reply = serveFirmware(nowMs, block);
        break;
    }
    case link::OPCODE_RESTART:
        // Restarts at once, unlike the delayed restart after a record set.
        beginRestart(nowMs);
        break;
    case link::OPCODE_FACTORY_DEFAULT:
        // The records return to the setup's values, and the setup address (which setAddress may
        // have filled in) is applied at the return from the immediate restart.
        resetRecords();
        if (setup_.ip)
            pendingAddress_ = std::make_pair(*setup_.ip, setup_.mask);
        beginRestart(nowMs);
        break;
    default:
        break;
    }
    return reply;
}

// Direction 0 logs a client in and direction 1 changes the administrator account; any other
// direction is refused.
SimulatedBoard::Reply SimulatedBoard::serveLogin(uint64_t nowMs, const link::TRequestHeader& header)
{
    Reply reply;
    const std::string user = link::LoginUserName(header);
    const std::string password = link::LoginPassword(header);
    const std::size_t width = link::TRequestHeader::kLoginFieldWidth;
    const bool own = session_ && session_->client == header.ClientMac;

    if (header.Direction == 0) {
        // Stored credentials are cut to the header's field width because a login field cannot
        // carry more, so a longer stored password still matches its first kLoginFieldWidth bytes.
        if (user != cut(adminUser_, width) || password != cut(adminPassword_, width))
            reply.status = link::CONFIG_LOGIN_INCORRECT;
        else if (session_ && !own)
            reply.status = link::CONFIG_ALREADY_LOGGED_IN;
        else
            session_ = Session { header.ClientMac, nowMs };
    } else if (header.Direction == 1) {
        // Changes the administrator account of the client that holds the login.
        if (!own) {
            reply.status = link::CONFIG_LOGGED_OUT;
        } else {
            // The new credentials apply to the next login; the current session continues, and a
            // factory default restores the setup's account.
            adminUser_ = user;
            adminPassword_ = password;
        }
    } else {
        reply.status = kStatusBadRequest;
    }
    return reply;
}

SimulatedBoard::Reply SimulatedBoard::serveUserAccount(const link::TUserAccountRequest& request)
{
    Reply reply;
    auto& entries = accounts_.Entries;
    // Names match case-insensitively and empty slots never match, so "bob" and "BOB" are the same
    // account.
    const auto named = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
        return !e.UserName.empty() && sameNameIgnoringCase(e.UserName, request.UserName);
    });
    // Add is refused for an empty name, a name already present, or a table with no empty slot.
    if (request.Command == "Add") {
        const auto free
            = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.UserName.empty(); });
        if (request.UserName.empty() || named != entries.end() || free == entries.end()) {
            reply.status = kStatusRefused;
        } else {
            free->UserName = request.UserName;
            free->Password = request.Password;
            free->Permission = request.Permission;
        }
    } else if (request.Command == "Delete") {
        // Delete needs the stored password, compared exactly, and clears the slot back to empty.
        if (named == entries.end() || named->Password != request.Password)
            reply.status = kStatusRefused;
        else
            *named = link::TUserAccountEntry {};
    } else {
        // Any other command text, including a different letter case of "Add" or "Delete", is
        // refused.
        reply.status = kStatusRefused;
    }
    return reply;
}

// Assembles a firmware image from chunks that must arrive in order, one request per chunk. The
// first chunk's Marker carries the image size (or 1 if it is also the last), middle chunks carry
// 0, and the final chunk carries 1.
SimulatedBoard::Reply SimulatedBoard::serveFirmware(uint64_t nowMs, const link::TFirmwareBlock& block)
{
    Reply reply;
    const auto chunk = block.chunk();
    if (chunk.empty()) {
        reply.status = kStatusBadChunk; // Length outside 1 to 512
        return reply;
    }
    // A chunk sent again because its reply was lost is answered again and not stored twice.
    if (lastChunk_ && *lastChunk_ == block)
        return reply;
    const int failChunk = setup_.faults.firmwareFailChunk;
    // Chunk n starts at (n - 1) * kDataSize, so firmwareFailChunk 3 hits the chunk at offset 2 *
    // kDataSize. It is not stored and nextOffset stays put, so a resend of that chunk fails again.
    if (failChunk > 0 && block.Offset == uint64_t(failChunk - 1) * link::TFirmwareBlock::kDataSize) {
        reply.status = setup_.faults.firmwareFailStatus;
        return reply;
    }

    if (block.Offset == 0) {
        // The first chunk carries the image size, or 1 when it is also the last.
        const uint32_t size = block.Marker == 1 ? block.Length : block.Marker;
        const bool last = block.Length >= size;
        // Refused: a zero marker, a whole-image chunk without marker 1, or a chunk longer than the
        // announced size.
        if (block.Marker == 0 || (last && block.Marker != 1) || block.Length > size) {
            reply.status = kStatusBadChunk;
            return reply;
        }
        if (setup_.faults.firmwareMallocFail) {
            upload_.reset();
            reply.status = link::ERROR_ID_UPGRADE_FIRMWARE_MALLOC_FAIL;
            return reply;
        }
        // A new first chunk discards any upload in progress and starts over.
        upload_ = Upload { size, 0, {} };
        upload_->image.reserve(size);
    } else if (!upload_ || block.Offset != upload_->nextOffset) {
        reply.status = kStatusBadChunk;
        return reply;
    }

    Upload& upload = *upload_;
    const uint64_t end = uint64_t { block.Offset } + block.Length;
    const bool last = end == upload.size;
    // Continuing the 1000-byte example: a second chunk at Offset 512 with Length 488 ends at 1000,
    // is the last, and must carry Marker 1; a middle chunk must carry 0.
    const uint32_t expectedMarker = last ? 1 : block.Offset == 0 ? upload.size : 0;
    if (end > upload.size || block.Marker != expectedMarker) {
        reply.status = kStatusBadChunk;
        return reply;
    }
    upload.image.insert(upload.image.end(), chunk.begin(), chunk.end());
    upload.nextOffset = static_cast<uint32_t>(end);
    // Remembered so that an identical resend after a lost reply is acknowledged without being
    // stored again.
    lastChunk_ = block;
    if (last) {
        // The finished image replaces any earlier one and the upload count goes up; with
        // restartAfterFirmware the board falls silent right after this reply.
        firmwareImage_ = std::move(upload.image);
        ++firmwareUploads_;
        upload_.reset();
        if (setup_.restartAfterFirmware)
            beginRestart(nowMs);
    }
    return reply;
}

std::vector<Transmission> SimulatedBoard::shape(
    uint64_t nowMs, BoardTransport transport, const link::TRequestHeader& header, std::vector<uint8_t> reply)
{
    const BoardFaults& faults = setup_.faults;
    // The delay applies to the listed opcodes, or to all when none are listed; a shaped reply
    // keeps the same due time for its first part.
    const bool delayed = faults.delayOpcodes.empty()
        || std::find(faults.delayOpcodes.begin(), faults.delayOpcodes.end(), header.Opcode)
            != faults.delayOpcodes.end();
    const uint64_t due = nowMs + static_cast<uint64_t>(delayed ? faults.replyDelayMs : 0);
    const bool opcodeChosen = faults.shapeOpcodes.empty()
        || std::find(faults.shapeOpcodes.begin(), faults.shapeOpcodes.end(), header.Opcode)
            != faults.shapeOpcodes.end();
    // shapeTimes limits how many replies are shaped in total across every chosen opcode, counted
    // by shaped_; 0 means no limit.
    if (faults.shape == ReplyShape::Normal || !opcodeChosen
        || (faults.shapeTimes > 0 && shaped_ >= faults.shapeTimes))
        return { Transmission { due, std::move(reply) } };
    ++shaped_;

    const bool tcp = transport == BoardTransport::Tcp;
    const uint64_t pause = static_cast<uint64_t>(faults.splitPauseMs);
    switch (faults.shape) {
    case ReplyShape::Short:
        // Halves the reply, keeping at least one byte; e.g. a 20-byte reply leaves as 10 bytes.
        reply.resize(std::max<std::size_t>(1, reply.size() / 2));
        return { Transmission { due, std::move(reply) } };
    case ReplyShape::Long:
        reply.insert(reply.end(), static_cast<std::size_t>(faults.longExtra), kExtraByte);
        return { Transmission { due, std::move(reply) } };
    case ReplyShape::Split: {
        // The cut is kept between 1 and size - 1 so both parts are non-empty: splitAt 11 on 40
        // bytes gives 11 + 29, and splitAt 100 on 20 bytes gives 19 + 1.
        const auto at = static_cast<std::ptrdiff_t>(
            std::clamp<std::size_t>(static_cast<std::size_t>(faults.splitAt), 1, reply.size() - 1));
        std::vector<uint8_t> first(reply.begin(), reply.begin() + at);
        // Over UDP only the first part is sent, so the client sees a cut-short datagram.
        if (!tcp)
            return { Transmission { due, std::move(first) } };
        std::vector<uint8_t> second(reply.begin() + at, reply.end());
        return { Transmission { due, std::move(first) }, Transmission { due + pause, std::move(second) } };
    }
    case ReplyShape::Foreign: {
        // Both decoys are copies of the real reply with a rewritten header: first with a
        // neighbouring ServerId, then with the right ServerId and the next opcode.
        link::TReplyHeader other;
        other.unpack(reply);
        std::vector<uint8_t> foreignId = reply;
        other.ServerId = neighbourId(id_);
        other.pack(foreignId);
        std::vector<uint8_t> foreignOpcode = reply;
        other.ServerId = id_;
        other.Opcode = header.Opcode + 1;
        other.pack(foreignOpcode);
        // Over TCP the three replies are spaced by the split pause; over UDP all three leave at
        // the same moment.
        const uint64_t step = tcp ? pause : 0;
        return { Transmission { due, std::move(foreignId) },
            Transmission { due + step, std::move(foreignOpcode) },
            Transmission { due + 2 * step, std::move(reply) } };
    }
    case ReplyShape::Normal:
        break;
    }
    return { Transmission { due, std::move(reply) } };
}

// The observer sees each entry before it is stored. With a logLimit_ above zero the oldest entries
// are dropped so at most that many remain; zero keeps all.
void SimulatedBoard::record(RequestLogEntry entry)
{
    if (observer_)
        observer_(entry);
    log_.push_back(std::move(entry));
    if (logLimit_ > 0 && log_.size() > logLimit_)
        log_.pop_front();
}

} // namespace veltrane::simboard
