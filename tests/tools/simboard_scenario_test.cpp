// The scenario files that start veltrane-simboard.

#include "tools/simboard/BoardSetup.h"

#include "link/Configrecords.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace veltrane;
using namespace veltrane::simboard;

// Parses a scenario with one board that sets every key and a second board that sets only a MAC,
// then reads each parsed field back.
TEST(SimboardScenario, EveryKeyReachesTheBoardSetup)
{
    // The file has several traps. The MAC mixes upper- and lower-case hex. The quoted ssid keeps
    // its inner spaces. admin_password splits on its first "=" only, and ";" after it starts no
    // comment. Opcode lists mix full names, short names (TCPIP) and bare numbers (19).
    const ScenarioResult result = ParseScenario(R"(
# Two boards, one with every switch set.
[simboard]
log = /tmp/boards.log

[board]
name = LANBOARD1
mac = 02:00:00:AB:cd:EF
model = RX300-SIM
text32 = some text
firmware_version = 2.0.1
configd_version = 1.24
configd_type = 1
network_type = 1
software_bus = 1
usb_ports = 4
serial = SN-9
share1 = lp1
share2 = lp2
ssid = "  spaced ssid  "
interface = veth3
address = 10.1.2.3/16
gateway = 10.1.0.1
netns = /proc/42/ns/net
admin_user = root
admin_password = pa=ss ; not a comment
idle_logout_ms = 1500
restart_silence_ms = 800
restart_after_set_ms = -1
restart_after_firmware = no
clock = 2023-01-02 03:04:05
log = /tmp/board1.log
drop_first = 2
reply_delay_ms = 250
delay_opcodes = OPCODE_GENERAL_EX, 19
reply_shape = Split
shape_opcodes = OPCODE_LOGIN, TCPIP, 19
shape_times = 3
split_at = 5
split_pause_ms = 40
long_extra = 100
ex_unknown = yes
status_bare = yes
firmware_malloc_fail = on
discovery_reply_size = 1100
discovery_delay_ms = 70
lowercase_id = true
status.OPCODE_WIRELESS = 5
status.17 = 20

[board]
mac = 02-00-00-00-00-02
)");
    // The message is only streamed when the assertion fails, that is when errors is non-empty, so
    // front() has an element to return.
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    const Scenario& s = result.scenario;
    EXPECT_EQ(s.logFile, "/tmp/boards.log");
    ASSERT_EQ(s.boards.size(), 2u);
    const BoardSetup& b = s.boards[0];
    EXPECT_EQ(b.name, "LANBOARD1");
    // BoardIdText is built from the last three MAC bytes in upper-case hex: AB:cd:EF gives
    // "ABCDEF". It stays upper case even though this board sets lowercase_id.
    EXPECT_EQ(BoardIdText(b), "ABCDEF");
    EXPECT_EQ(b.model, "RX300-SIM");
    EXPECT_EQ(b.text32, "some text");
    EXPECT_EQ(b.firmwareVersion, "2.0.1");
    EXPECT_EQ(b.configdVersion, "1.24");
    EXPECT_EQ(b.configdType, 1u);
    EXPECT_EQ(b.networkType, 1u);
    EXPECT_EQ(b.softwareBus, 1u);
    EXPECT_EQ(b.usbPortCount, 4u);
    EXPECT_EQ(b.serialName, "SN-9");
    EXPECT_EQ(b.share1, "lp1");
    EXPECT_EQ(b.share2, "lp2");
    EXPECT_EQ(b.ssid, "  spaced ssid  ");
    EXPECT_EQ(b.interfaceName, "veth3");
    EXPECT_EQ(b.ip, (link::Ipv4Address { 10, 1, 2, 3 }));
    // The mask is derived from the /16 prefix: sixteen leading one bits give 255.255.0.0.
    EXPECT_EQ(b.mask, (link::Ipv4Address { 255, 255, 0, 0 }));
    EXPECT_EQ(b.gateway, (link::Ipv4Address { 10, 1, 0, 1 }));
    EXPECT_EQ(b.netns, "/proc/42/ns/net");
    EXPECT_EQ(b.adminUser, "root");
    EXPECT_EQ(b.adminPassword, "pa=ss ; not a comment");
    EXPECT_EQ(b.idleLogoutMs, 1500);
    EXPECT_EQ(b.restartSilenceMs, 800);
    // restart_after_set_ms accepts -1, while reply_delay_ms refuses negative values in the next
    // test.
    EXPECT_EQ(b.restartAfterSetMs, -1);
    EXPECT_FALSE(b.restartAfterFirmware);
    // clock is optional and is only filled when the key is present; the second board, without the
    // key, has none.
    ASSERT_TRUE(b.clock);
    EXPECT_EQ(b.clock->year, 2023);
    EXPECT_EQ(b.clock->second, 5);
    EXPECT_EQ(b.logFile, "/tmp/board1.log");
    EXPECT_EQ(b.faults.dropFirst, 2);
    EXPECT_EQ(b.faults.replyDelayMs, 250);
    // Opcode lists keep their order, and a plain number such as 19 is stored as given.
    EXPECT_EQ(b.faults.delayOpcodes, (std::vector<uint32_t> { link::OPCODE_GENERAL_EX, 19 }));
    EXPECT_EQ(b.faults.shape, ReplyShape::Split);
    EXPECT_EQ(b.faults.shapeOpcodes, (std::vector<uint32_t> { link::OPCODE_LOGIN, link::OPCODE_TCPIP, 19 }));
    EXPECT_EQ(b.faults.shapeTimes, 3);
    EXPECT_EQ(b.faults.splitAt, 5);
    EXPECT_EQ(b.faults.splitPauseMs, 40);
    EXPECT_EQ(b.faults.longExtra, 100);
    EXPECT_TRUE(b.faults.exUnknown);
    EXPECT_TRUE(b.faults.statusBare);
    EXPECT_TRUE(b.faults.firmwareMallocFail);
    EXPECT_EQ(b.faults.discoveryReplySize, 1100);
    EXPECT_EQ(b.faults.discoveryDelayMs, 70);
    EXPECT_TRUE(b.faults.lowerCaseId);
    EXPECT_EQ(b.faults.statusFor.at(link::OPCODE_WIRELESS), 5);
    // The key status.17 is read as a number, so its status lands under the opcode whose value is
    // 17, here OPCODE_UPGRADE_FIRMWARE.
    EXPECT_EQ(b.faults.statusFor.at(link::OPCODE_UPGRADE_FIRMWARE), 20);

    // The second board keeps the defaults.
    const BoardSetup& d = s.boards[1];
    // "-" separators are accepted in a MAC as well. The missing keys show their defaults: user
    // "admin", an empty password, no address, no clock, Normal shape and a discovery reply size of
    // 173.
    EXPECT_EQ(BoardIdText(d), "000002");
    EXPECT_EQ(d.adminUser, "admin");
    EXPECT_EQ(d.adminPassword, "");
    EXPECT_FALSE(d.ip);
    EXPECT_FALSE(d.clock);
    EXPECT_EQ(d.faults.shape, ReplyShape::Normal);
    EXPECT_EQ(d.faults.discoveryReplySize, 173);
}

TEST(SimboardScenario, BadLinesAreReportedWithTheirNumbers)
{
    struct Case {
        const char* fault;
        const char* line;
        const char* error;
    };
    // Key names in errors appear lower-cased, so status.NOPE is reported as status.nope. A short
    // opcode name (LOGIN) passes where NOPE fails. A zero idle time, a negative delay, an octet of
    // 256 and a prefix of 33 are all refused.
    for (const Case c :
        {
            Case { "unknown key", "colour = red", "line 3: unknown key colour" },
            Case { "mac too short", "mac = 02:00:00:00:01", "line 3: bad value for mac" },
            Case { "mac not hexadecimal", "mac = 02:00:00:00:00:GG", "line 3: bad value for mac" },
            Case { "address out of range", "address = 10.0.0.256/24", "line 3: bad value for address" },
            Case { "prefix out of range", "address = 10.0.0.1/33", "line 3: bad value for address" },
            Case { "number with trailing text", "drop_first = 3x", "line 3: bad value for drop_first" },
            Case { "negative delay", "reply_delay_ms = -5", "line 3: bad value for reply_delay_ms" },
            Case { "zero idle time", "idle_logout_ms = 0", "line 3: bad value for idle_logout_ms" },
            Case { "unknown shape", "reply_shape = twisted", "line 3: bad value for reply_shape" },
            Case { "unknown opcode", "shape_opcodes = LOGIN, NOPE", "line 3: bad value for shape_opcodes" },
            Case { "bad switch", "ex_unknown = maybe", "line 3: bad value for ex_unknown" },
            Case { "bad clock", "clock = 2024-13-01 00:00:00", "line 3: bad value for clock" },
            Case {
                "status of an unknown opcode", "status.NOPE = 5", "line 3: bad status switch status.nope" },
            Case { "status that is no number", "status.LOGIN = x", "line 3: bad status switch status.login" },
            Case { "no equals sign", "just words", "line 3: expected key = value" },
            Case { "unknown section", "[boards]", "line 3: unknown section [boards]" },
        }) {
        const ScenarioResult result = ParseScenario(std::string("# comment\n[board]\n") + c.line + "\n");
        ASSERT_EQ(result.errors.size(), 1u) << c.fault;
        EXPECT_EQ(result.errors[0], c.error) << c.fault;
    }
    const ScenarioResult outside = ParseScenario("name = x\n");
    ASSERT_EQ(outside.errors.size(), 1u);
    EXPECT_EQ(outside.errors[0], "line 1: key outside a section");
}

// OpcodeName falls back to "OPCODE_?" for an unknown number. OpcodeFromText takes a full name, a
// short name in any case ("time") or a decimal number ("81"). The bare prefix gives an empty
// optional.
TEST(SimboardScenario, OpcodeNamesRoundTrip)
{
    EXPECT_EQ(OpcodeName(link::OPCODE_UPGRADE_FIRMWARE), "OPCODE_UPGRADE_FIRMWARE");
    EXPECT_EQ(OpcodeName(999), "OPCODE_?");
    EXPECT_EQ(OpcodeFromText("OPCODE_TCPIP_EX"), link::OPCODE_TCPIP_EX);
    EXPECT_EQ(OpcodeFromText("time"), link::OPCODE_TIME);
    EXPECT_EQ(OpcodeFromText("81"), link::OPCODE_LOGOUT);
    EXPECT_FALSE(OpcodeFromText("OPCODE_"));
}

namespace {

// Runs veltrane-simboard with an argument vector and gives its exit status and output.
std::pair<int, std::string> RunSimboard(const std::vector<std::string>& args)
{
    // A single pipe carries both stdout and stderr of the child, so the returned output
    // interleaves the two streams.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return { -1, "" };
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        // argv[0] is the program path, built from the build directory given at compile time. The
        // caller's arguments follow it.
        std::vector<std::string> argv { VELTRANE_BINARY_DIR "/tools/simboard/veltrane-simboard" };
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        // This line is only reached when execv fails. _exit leaves the forked copy without running
        // the test process's exit handlers.
        _exit(127);
    }
    // The parent must close its write end. Otherwise read never sees end-of-file, because the pipe
    // would still have a writer after the child exits.
    close(pipeFds[1]);
    std::string output;
    char buffer[512];
    // The loop reads until end-of-file (0) or an error (-1) and appends only the bytes actually
    // read.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit gives its code; a child killed by a signal is reported as -1.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

} // namespace

TEST(SimboardScenario, ProgramListsAGoodScenarioAndRefusesABadOne)
{
    // mkdtemp rewrites the XXXXXX in place, so pattern afterwards names the created directory.
    char pattern[] = "/tmp/simboard-scenario-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Each ofstream is a temporary, so it flushes and closes at the end of its statement, before
    // the program reads the file.
    std::ofstream(dir + "/good.ini") << "[board]\nname = ONE\nmac = 02:00:00:00:00:B1\n[board]\nmac = "
                                        "02:00:00:00:00:B2\nnetns = /proc/1/ns/net\n";
    std::ofstream(dir + "/bad.ini") << "[board]\nmac = nonsense\nreply_shape = twisted\n";
    std::ofstream(dir + "/empty.ini") << "# nothing\n";

    // --check prints one line per board. Defaults show up as name=LANBOARD, interface=eth0 and "-"
    // for a missing netns.
    const auto good = RunSimboard({ "--check", dir + "/good.ini" });
    EXPECT_EQ(good.first, 0) << good.second;
    EXPECT_EQ(good.second,
        "board 0000B1 name=ONE interface=eth0 netns=-\n"
        "board 0000B2 name=LANBOARD interface=eth0 netns=/proc/1/ns/net\n");

    // A bad file exits with 2 and reports every bad line, not only the first. Each error is
    // prefixed by the file name and line number.
    const auto bad = RunSimboard({ "--check", dir + "/bad.ini" });
    EXPECT_EQ(bad.first, 2);
    EXPECT_NE(bad.second.find("bad.ini:line 2: bad value for mac"), std::string::npos) << bad.second;
    EXPECT_NE(bad.second.find("bad.ini:line 3: bad value for reply_shape"), std::string::npos) << bad.second;

    // A file without boards, a missing file and no arguments at all each exit with 2.
    EXPECT_EQ(RunSimboard({ dir + "/empty.ini" }).first, 2);
    EXPECT_EQ(RunSimboard({ dir + "/missing.ini" }).first, 2);
    EXPECT_EQ(RunSimboard({}).first, 2);
    std::filesystem::remove_all(dir);
}
