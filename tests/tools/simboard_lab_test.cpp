// veltrane-simboard on real sockets in the network lab: the "pc" host talks to it with
// plain sockets as the program would, and the board's log file records what it got.

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "tools/netlab/NetLab.h"
#include "tests/support/Labfiles.h"
#include "simboard_test_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace veltrane;
using veltrane::netlab::NetLab;

namespace {

using veltrane::test::kSimboard;
using veltrane::simboard::testing::kPcMac;

using veltrane::test::ReadAll;

// Rereads the whole file every 20 ms for up to 10 s. Searching again from at + 1 counts
// overlapping occurrences, so a count of 2 needs two separate starts of text. It returns false at
// the deadline, and callers then print the file.
bool WaitForText(const std::string& path, const std::string& text, int count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string content = ReadAll(path);
        int found = 0;
        for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
            ++found;
        if (found >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The port is put in network byte order. The address text is parsed by inet_pton into sin_addr.
sockaddr_in Address(const char* ip, uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A socket like the program's adapter socket: 0.0.0.0:7303, broadcast, tied to eth0.
int AdapterSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Passes 4 as the length of "eth0", without its terminator, so broadcasts leave and arrive
    // only on the namespace's eth0.
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 4);
    // With a 700 ms receive timeout, recvfrom in Broadcast returns regularly, so the deadline is
    // checked even when nothing arrives.
    timeval tv { 0, 700000 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const sockaddr_in any = Address("0.0.0.0", 7303);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    return fd;
}

// One received datagram with the dotted IPv4 text of its sender, which tests compare with the
// board's address.
struct Datagram {
    std::vector<uint8_t> bytes;
    std::string from;
};

// Broadcasts a request and collects what comes back, the own echo left out, until
// `expected` datagrams came or `maxMs` passed.
std::vector<Datagram> Broadcast(int fd, const std::vector<uint8_t>& request, const char* ownIp,
    std::size_t expected = 1, int maxMs = 5000)
{
    const sockaddr_in to = Address("255.255.255.255", 7303);
    // The socket is bound to port 7303 and sends to 7303 with broadcast, so its own request comes
    // back to it. That echo is dropped below by comparing the sender with ownIp.
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<Datagram> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
        uint8_t buffer[2048];
        sockaddr_in from {};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // A timeout or error is not a reply. The loop goes round and checks the deadline again.
        if (n < 0)
            continue;
        const std::string sender = inet_ntoa(from.sin_addr);
        // Only datagrams from other hosts count towards expected, so the loop can end early once
        // enough boards have answered.
        if (sender != ownIp)
            received.push_back({ std::vector<uint8_t>(buffer, buffer + n), sender });
    }
    return received;
}

std::vector<uint8_t> LabDiscoveryRequest()
{
    // Uses the pc's MAC and the current clock stamp, with 1 as the last argument.
    const auto bytes = link::BuildDiscoveryRequest(kPcMac, link::MakeClockStamp(), 1);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ConfigRequest(const std::string& id, uint32_t opcode, uint32_t direction,
    std::span<const uint8_t> payload = {}, const std::string& user = "", const std::string& password = "")
{
    link::ServerIdChars serverId {};
    // Copies exactly serverId.size() characters of id into the fixed-size id field. The ids passed
    // in these tests are six characters long.
    std::copy_n(id.begin(), serverId.size(), serverId.begin());
    link::TRequestHeader header = link::MakeRequestHeader(serverId, opcode, direction);
    header.ClientMac = kPcMac;
    // Only a login request carries user and password. Every other opcode sends the bare header and
    // then payload.
    if (opcode == link::OPCODE_LOGIN)
        link::SetLoginParams(header, user, password);
    const auto packed = header.packed();
    std::vector<uint8_t> bytes(packed.size() + payload.size());
    std::copy(packed.begin(), packed.end(), bytes.begin());
    // The payload starts right after the packed header, so a set request is the header bytes
    // followed by the record bytes.
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(packed.size()));
    return bytes;
}

std::optional<int32_t> StatusOfReplies(
    const std::vector<uint8_t>& request, const std::vector<Datagram>& replies)
{
    for (const auto& reply : replies) {
        link::TReplyHeader header;
        // Skips replies meant for another request. It takes the first reply that both matches
        // request and unpacks.
        if (link::ReplyMatchesRequest(request, reply.bytes) && header.unpack(reply.bytes))
            return header.Status;
    }
    // No matching reply gives nullopt, which fails any EXPECT_EQ against a status.
    return std::nullopt;
}

// Reads exactly `size` bytes from a connection, or fewer when it ends or times out.
std::vector<uint8_t> ReadExactly(int fd, std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, bytes.data() + got, size - got, 0);
        // 0 means the peer closed and a negative value means the timeout or an error. Either way
        // the partial bytes are returned, and a short result then fails the reply checks.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

class SimboardLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped before mkdtemp runs, so dir_ is still empty and TearDown removes nothing.
        if (!NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        char pattern[] = "/tmp/simboard-lab-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::string writeScenario(const std::string& text)
    {
        const std::string path = dir_ + "/scenario.ini";
        // The temporary stream is flushed and closed at the end of this statement, so the scenario
        // file is complete before the board is spawned.
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_;
};

} // namespace

TEST_F(SimboardLab, BoardAnswersDiscoveryAndLoginOverUdpAndTcpLogsMaskedAndStopsCleanly)
{
    NetLab lab;
    lab.addHost("pc", "10.61.0.1/24", "02:00:00:00:00:09");
    lab.addHost("board", "10.61.0.20/24", "02:00:00:00:00:a1");
    const std::string log = dir_ + "/requests.log";
    const std::string out = dir_ + "/stdout.log";
    // The password set here is later searched for in the log, which must not contain it.
    const std::string scenario = writeScenario("[simboard]\nlog = " + log
        + "\n[board]\nname = LABBOARD\nmac = 02:00:00:00:00:A1\ninterface = eth0\n"
          "admin_user = admin\nadmin_password = lab-secret-pw\n");
    const pid_t pid = lab.spawn("board", { kSimboard, scenario }, out);
    // Requests sent before the ready line could reach no socket. Waiting up to 10 s for it keeps
    // the test from racing the start-up.
    ASSERT_TRUE(WaitForText(out, "ready at 10.61.0.20")) << ReadAll(out);

    {
        // The sockets in this block are opened as the pc host. The board is reached only over the
        // lab network.
        NetLab::Enter in(lab, "pc");
        const int udp = AdapterSocket();
        const auto replies = Broadcast(udp, LabDiscoveryRequest(), "10.61.0.1");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].from, "10.61.0.20");
        // The board's own address is passed in, and the reply must parse against it.
        const auto server
            = link::ParseDiscoveryReply(replies[0].bytes, 0, link::Ipv4Address { 10, 61, 0, 20 }, 0);
        ASSERT_TRUE(server);
        // The expected id is the last three bytes of the configured MAC, 02:00:00:00:00:A1.
        EXPECT_EQ(server->idText(), "0000A1");
        EXPECT_EQ(server->nameText(), "LABBOARD");

        // The wrong password goes first. It must be refused, and the later log checks make sure
        // "nope" was never written out.
        const auto wrong = ConfigRequest("0000A1", link::OPCODE_LOGIN, 0, {}, "admin", "nope");
        EXPECT_EQ(StatusOfReplies(wrong, Broadcast(udp, wrong, "10.61.0.1")), link::CONFIG_LOGIN_INCORRECT);
        const auto login = ConfigRequest("0000A1", link::OPCODE_LOGIN, 0, {}, "admin", "lab-secret-pw");
        EXPECT_EQ(StatusOfReplies(login, Broadcast(udp, login, "10.61.0.1")), link::CONFIG_OK);
        close(udp);

        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv { 2, 0 };
        setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const sockaddr_in board = Address("10.61.0.20", 7305);
        ASSERT_EQ(connect(tcp, reinterpret_cast<const sockaddr*>(&board), sizeof board), 0);
        // Login again from the same client, then a get, in one write.
        auto both = login;
        const auto get = ConfigRequest("0000A1", link::OPCODE_GENERAL_EX, 0);
        both.insert(both.end(), get.begin(), get.end());
        ASSERT_EQ(send(tcp, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
        const auto loginReply = ReadExactly(tcp, link::TReplyHeader::kSize);
        ASSERT_TRUE(link::ReplyMatchesRequest(login, loginReply));
        // The 32-bit value at byte 14 of the reply header is read as the status.
        EXPECT_EQ(link::ReadI32(loginReply, 14), link::CONFIG_OK);
        // The reply to the get is the header followed by a whole general-config record, and the
        // record is unpacked from just past the header.
        const auto general = ReadExactly(tcp, link::TReplyHeader::kSize + link::TGeneralConfig::kSize);
        ASSERT_TRUE(link::ReplyMatchesRequest(get, general));
        link::TGeneralConfig record;
        ASSERT_TRUE(record.unpack(std::span(general).subspan(link::TReplyHeader::kSize)));
        EXPECT_EQ(record.ServerName, "LABBOARD");
        close(tcp);
    }

    // SIGTERM must end the board with exit code 0. The log is read only after the process has
    // exited.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(lab.wait(pid), 0) << ReadAll(out);

    const std::string lines = ReadAll(log);
    // Discovery lines name the board by id and give the sender's address and port, which here is
    // 7303 because the pc socket is bound to it.
    EXPECT_NE(lines.find(
                  "board=0000A1 transport=udp from=10.61.0.1:7303 op=DISCOVERY client_mac=02:00:00:00:00:09"),
        std::string::npos)
        << lines;
    EXPECT_NE(
        lines.find(
            "transport=udp from=10.61.0.1:7303 op=OPCODE_LOGIN opcode=1 dir=0 server_id=\"0000A1\" "
            "client_mac=02:00:00:00:00:09 payload=0 outcome=answered status=0 user=\"admin\" password=***"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("transport=tcp from=10.61.0.1:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("op=OPCODE_GENERAL_EX opcode=50 dir=0"), std::string::npos) << lines;
    // Neither the right password nor the wrong one may appear anywhere in the log.
    EXPECT_EQ(lines.find("lab-secret-pw"), std::string::npos) << "a password reached the log file";
    EXPECT_EQ(lines.find("nope"), std::string::npos) << "a password reached the log file";
}

// Board ONE is given an address of its own, which it puts on its interface at start.
TEST_F(SimboardLab, TwoBoardsInOneProcessEachInItsNamespaceAndARestartMovesOneToANewAddress)
{
    NetLab lab;
    lab.addHost("pc", "10.62.0.1/24", "02:00:00:00:00:09");
    lab.addHost("b1", "10.62.0.21/24", "02:00:00:00:00:b1");
    lab.addHost("b2", "10.62.0.22/24", "02:00:00:00:00:b2");
    // "sim" is added without an address and runs the one process. Each board's netns key points it
    // into the namespace of b1 or b2.
    lab.addHost("sim");
    const std::string out = dir_ + "/stdout.log";
    const std::string log = dir_ + "/requests.log";
    const std::string common = "interface = eth0\nrestart_silence_ms = 300\nrestart_after_set_ms = -1\n";
    const std::string scenario = writeScenario("[simboard]\nlog = " + log
        + "\n[board]\nname = ONE\nmac = 02:00:00:00:00:B1\naddress = 10.62.0.41/24\nnetns = "
        + lab.namespacePath("b1") + "\n" + common
        + "[board]\nname = TWO\nmac = 02:00:00:00:00:B2\nnetns = " + lab.namespacePath("b2") + "\n" + common);
    const pid_t pid = lab.spawn("sim", { kSimboard, scenario }, out);
    // Waits for two "ready at" lines, one for each board in the scenario.
    ASSERT_TRUE(WaitForText(out, "ready at", 2)) << ReadAll(out);

    {
        NetLab::Enter in(lab, "pc");
        const int udp = AdapterSocket();
        const auto replies = Broadcast(udp, LabDiscoveryRequest(), "10.62.0.1", 2);
        std::vector<std::string> found;
        for (const auto& reply : replies) {
            if (const auto server = link::ParseDiscoveryReply(reply.bytes, 0, {}, 0))
                found.push_back(server->idText() + "@" + reply.from);
        }
        // The two boards answer in no fixed order, so the list is sorted before comparing.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string> { "0000B1@10.62.0.41", "0000B2@10.62.0.22" }));

        // TWO sets no admin_password, and this login with an empty password is expected to
        // succeed.
        const auto login = ConfigRequest("0000B2", link::OPCODE_LOGIN, 0, {}, "admin", "");
        ASSERT_EQ(StatusOfReplies(login, Broadcast(udp, login, "10.62.0.1")), 0);
        link::TTcpIpConfig tcpIp;
        tcpIp.Ip = { 10, 62, 0, 32 };
        tcpIp.SubnetMask = { 255, 255, 255, 0 };
        tcpIp.Format = 1;
        const auto packed = tcpIp.packed();
        // Direction 1 makes this a set, and the packed TTcpIpConfig is its payload.
        const auto set = ConfigRequest("0000B2", link::OPCODE_TCPIP_EX, 1, packed);
        ASSERT_EQ(StatusOfReplies(set, Broadcast(udp, set, "10.62.0.1")), 0);
        const auto restart = ConfigRequest("0000B2", link::OPCODE_RESTART, 1);
        ASSERT_EQ(StatusOfReplies(restart, Broadcast(udp, restart, "10.62.0.1")), 0);

        // After its silence the board answers from the address it was given.
        std::string twoAt;
        // Up to 20 rounds of 500 ms broadcasts, about 10 s in all, wait out the 300 ms restart
        // silence. The loop stops as soon as TWO answers from 10.62.0.32.
        for (int pass = 0; pass < 20 && twoAt != "10.62.0.32"; ++pass) {
            for (const auto& reply : Broadcast(udp, LabDiscoveryRequest(), "10.62.0.1", 2, 500)) {
                const auto server = link::ParseDiscoveryReply(reply.bytes, 0, {}, 0);
                if (server && server->idText() == "0000B2")
                    twoAt = reply.from;
            }
        }
        EXPECT_EQ(twoAt, "10.62.0.32");
        close(udp);

        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in moved = Address("10.62.0.32", 7305);
        // After the move, TCP port 7305 must also be reachable on the new address.
        EXPECT_EQ(connect(tcp, reinterpret_cast<const sockaddr*>(&moved), sizeof moved), 0);
        close(tcp);
    }

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(lab.wait(pid), 0) << ReadAll(out);
    const std::string lines = ReadAll(log);
    EXPECT_NE(lines.find("board=0000B1"), std::string::npos);
    EXPECT_NE(lines.find("board=0000B2 transport=udp from=10.62.0.1:7303 op=OPCODE_TCPIP_EX opcode=51 dir=1"),
        std::string::npos)
        << lines;
    // The log shows the set's payload fields decoded, not only its size.
    EXPECT_NE(lines.find("Ip=10.62.0.32 SubnetMask=255.255.255.0"), std::string::npos) << lines;
}
