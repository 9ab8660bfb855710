#pragma once
// The link layer over the in-memory network: this computer's adapters with their
// sockets open, simulated LAN boards or scripted peers on the segments, the trace and
// the log captured, message boxes recorded. Every wait runs on the virtual clock.

#include "link/Configrecords.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "tests/support/LinkState.h"
#include "platform/DebugOutput.h"
#include "tests/support/FakeNet.h"
#include "platform/MessageBox.h"
#include "tools/simboard/FakeNetBoard.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::test {

inline constexpr std::array<uint8_t, 6> kPcMac0 { 0x02, 0x50, 0x43, 0x00, 0x00, 0x01 };
inline constexpr std::array<uint8_t, 6> kPcMac1 { 0x02, 0x50, 0x43, 0x00, 0x00, 0x02 };
inline constexpr uint32_t kPcIp0 = 0x0A000001u; // 10.0.0.1 on eth0
inline constexpr uint32_t kPcIp1 = 0x0A010001u; // 10.1.0.1 on eth1

// A board on a segment: its MAC ends in `last`, its address is 10.<segment>.0.<host>.
inline simboard::BoardSetup BoardOn(int segment, int host, uint8_t last, const std::string& name = "")
{
    simboard::BoardSetup setup;
    setup.name = name.empty() ? "BOARD" + std::to_string(last) : name;
    setup.mac = { 0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(segment), last };
    setup.ip = link::Ipv4Address { 10, static_cast<uint8_t>(segment), 0, static_cast<uint8_t>(host) };
    setup.mask = link::Ipv4Address { 255, 255, 255, 0 };
    setup.adminUser = "admin";
    setup.adminPassword = "Board-Pw-77";
    setup.restartAfterSetMs = -1;
    setup.restartAfterFirmware = false;
    return setup;
}

inline link::ServerIdChars IdOf(const simboard::BoardSetup& setup)
{
    return link::ServerIdFromMac(setup.mac);
}

template <class Record> std::vector<uint8_t> BytesOf(const Record& record)
{
    const auto packed = record.packed();
    return std::vector<uint8_t>(packed.begin(), packed.end());
}

// A reply as a server builds it: the request's ServerId, Opcode and Direction, a
// status, and the payload after the header.
inline std::vector<uint8_t> ReplyTo(
    const link::TRequestHeader& request, int32_t status, const std::vector<uint8_t>& payload = {})
{
    link::TReplyHeader reply;
    reply.ServerId = request.ServerId;
    reply.Opcode = request.Opcode;
    reply.Direction = request.Direction;
    reply.Status = status;
    std::vector<uint8_t> bytes(link::TReplyHeader::kSize + payload.size());
    reply.pack(bytes);
    std::copy(payload.begin(), payload.end(), bytes.begin() + link::TReplyHeader::kSize);
    return bytes;
}

// One answer of a scripted server: bytes, sent `delayMs` after the request arrived.
struct ScriptedReply {
    std::vector<uint8_t> bytes;
    int delayMs = 0;
};
// Sees each configuration request (header and the bytes after it) and answers.
using ConfigScript
    = std::function<std::vector<ScriptedReply>(const link::TRequestHeader&, const std::vector<uint8_t>&)>;

class LinkOnFakeNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::InstallNet(&net);
        ResetLinkState();
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        previousCapture_ = platform::SetDebugCapture([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            traces_.emplace_back(line);
        });
        link::SetDebugLogHook([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            logs_.push_back(text);
        });
    }

    void TearDown() override
    {
        boards.clear();
        ResetLinkState();
        link::SetDebugLogHook({});
        platform::SetDebugCapture(previousCapture_);
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        platform::InstallNet(nullptr);
    }

    // eth0 on 10.0.0.0/24 and, with two, eth1 on 10.1.0.0/24; the sockets opened.
    void openAdapters(int count = 1)
    {
        net.addAdapter("eth0", "10.0.0.1", "255.255.255.0", kPcMac0);
        if (count > 1)
            net.addAdapter("eth1", "10.1.0.1", "255.255.255.0", kPcMac1);
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        net.clearSent();
    }

    simboard::SimulatedBoard& addBoard(const std::string& adapter, simboard::BoardSetup setup)
    {
        boards.push_back(std::make_unique<simboard::FakeNetBoard>(net, adapter, std::move(setup)));
        return boards.back()->board();
    }

    // A scripted server at `ip` on eth0 answering over UDP 7303.
    void scriptUdpServer(uint32_t ip, ConfigScript script, const std::string& adapter = "eth0")
    {
        net.addUdpPeer(adapter, ip, link::kServerUdpPort, [script](const platform::FakeDatagram& d) {
            std::vector<platform::FakeReply> out;
            link::TRequestHeader header;
            if (d.bytes.size() < link::TRequestHeader::kSize || !header.unpack(d.bytes))
                return out;
            if (std::string_view(reinterpret_cast<const char*>(d.bytes.data()), 19) == "WHERE ARE YOU RX300")
                return out;
            const std::vector<uint8_t> payload(d.bytes.begin() + link::TRequestHeader::kSize, d.bytes.end());
            for (auto& r : script(header, payload))
                out.push_back(platform::FakeReply { std::move(r.bytes), r.delayMs, std::nullopt });
            return out;
        });
    }

    // The same server answering on TCP 7305.
    void scriptTcpServer(uint32_t ip, ConfigScript script)
    {
        net.addTcpListener(platform::SockAddrIn { ip, link::kServerTcpPort },
            platform::FakeConnectMode::Accept,
            [script](const std::vector<uint8_t>& received, const platform::SockAddrIn&) {
                std::vector<platform::FakeChunk> out;
                link::TRequestHeader header;
                if (!header.unpack(received))
                    return out;
                const std::vector<uint8_t> payload(
                    received.begin() + link::TRequestHeader::kSize, received.end());
                for (auto& r : script(header, payload))
                    out.push_back(platform::FakeChunk { std::move(r.bytes), r.delayMs });
                return out;
            });
    }

    // Connects to `ip`:7305 and parks the connection in slot 10 for the transactions.
    void useTcp(uint32_t ip)
    {
        const int s = link::OpenSocketTCPIP(platform::IpToText(ip), 2);
        ASSERT_GT(s, 0);
        link::AdapterSocket[link::kConfigSocketSlot] = s;
        link::ConfigSocketIndex = link::kConfigSocketSlot;
        net.clearSent();
    }

    // The configuration requests the program put on the wire (discovery left out).
    std::vector<platform::FakeSend> configSends()
    {
        std::vector<platform::FakeSend> out;
        for (auto& s : net.sent())
            if (s.bytes.size() >= link::TRequestHeader::kSize
                && std::string_view(reinterpret_cast<const char*>(s.bytes.data()), 19)
                    != "WHERE ARE YOU RX300")
                out.push_back(s);
        return out;
    }

    static link::TRequestHeader headerOf(const platform::FakeSend& send)
    {
        link::TRequestHeader header;
        header.unpack(send.bytes);
        return header;
    }

    std::vector<std::string> traces()
    {
        std::lock_guard lock(mutex_);
        return traces_;
    }
    std::vector<std::string> logs()
    {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    bool traced(const std::string& part)
    {
        for (const auto& line : traces())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    bool logged(const std::string& part)
    {
        for (const auto& line : logs())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Whether a text appears in any trace line or log line captured so far.
    bool anywhereInTraceOrLog(const std::string& text) { return traced(text) || logged(text); }

    platform::FakeNet net;
    // Destroyed before the network they are attached to.
    std::vector<std::unique_ptr<simboard::FakeNetBoard>> boards;

private:
    platform::DebugCapture previousCapture_;
    std::mutex mutex_;
    std::vector<std::string> traces_;
    std::vector<std::string> logs_;
};

} // namespace veltrane::test
