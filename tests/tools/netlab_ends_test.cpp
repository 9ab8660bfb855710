// How the lab judges the end of a program it started: a program stopped by the lab's own
// signals ended well; one that exited with another status, died of another signal or left a
// sanitizer's report in its log ended badly and is reported, whether the lab stops it
// itself or the lab's end does.

#include "tools/netlab/NetLab.h"
#include "tests/support/Labfiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using veltrane::netlab::NetLab;

namespace {

using veltrane::test::kSimboard;

// The lab's reports while it lives; the handler before it is put back at its end (in a
// test program that handler fails the test, which these tests do on purpose).
class BadEnds {
public:
    BadEnds()
        : previous_(NetLab::setBadEndHandler([this](const std::string& what) { lines.push_back(what); }))
    {
    }
    ~BadEnds() { NetLab::setBadEndHandler(previous_); }
    BadEnds(const BadEnds&) = delete;
    BadEnds& operator=(const BadEnds&) = delete;

    std::vector<std::string> lines;

private:
    NetLab::BadEndHandler previous_;
};

// Waits until a child has ended without reaping it, so that the lab still finds it.
void WaitUntilEnded(pid_t pid)
{
    siginfo_t info {};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

bool LogHolds(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

enum class Stopper { Stop, LabEnd };

struct EndCase {
    const char* name;
    std::string script; // run by sh on a host of the lab, its output in a log
    bool endsByItself; // the test lets it end before the lab stops it
    Stopper stopper;
    const char* report; // a part of the lab's report, or nullptr when it ended well
    std::string logBefore = ""; // the log's text before the program starts
};

const char* const kReport = "==7==ERROR: AddressSanitizer: heap-use-after-free on address";

const std::vector<EndCase> kEndCases = {
    { "ExitsZeroOnTheStopSignal", "trap 'exit 0' TERM; echo up; while :; do sleep 0.01; done", false,
        Stopper::Stop, nullptr },
    { "DiesOfTheStopSignal", "echo up; exec sleep 600", false, Stopper::Stop, nullptr },
    { "IgnoresTheStopSignalAndIsKilledAfterTheGrace", "trap '' TERM; echo up; while :; do sleep 0.01; done",
        false, Stopper::Stop, nullptr },
    { "ExitsZeroByItself", "exit 0", true, Stopper::Stop, nullptr },
    { "StoppedAtTheLabsEnd", "echo up; exec sleep 600", false, Stopper::LabEnd, nullptr },
    { "ExitsNonZeroByItself", "exit 3", true, Stopper::Stop, "exited with status 3" },
    { "ExitsNonZeroBeforeTheLabsEnd", "exit 66", true, Stopper::LabEnd, "exited with status 66" },
    { "DiesOfAnotherSignal", "kill -SEGV $$", true, Stopper::Stop, "died of signal 11" },
    { "AbortsBeforeTheLabsEnd", "kill -ABRT $$", true, Stopper::LabEnd, "died of signal 6" },
    { "PrintsASanitizerReportAndExitsZero", std::string("echo '") + kReport + "' >&2; exit 0", true,
        Stopper::Stop, "holds a sanitizer's report: ==7==ERROR: AddressSanitizer" },
    { "PrintsAnUndefinedBehaviourReportAndIsStopped",
        "echo 'link/Wire.cpp:12:5: runtime error: shift exponent 40 is too large'; exec sleep 600", false,
        Stopper::Stop, "runtime error: shift exponent" },
    { "AnEarlierProgramsReportInItsLogIsNotItsOwn", "echo up; exec sleep 600", false, Stopper::Stop, nullptr,
        std::string(kReport) + "\n" },
};

class NetLabEnds : public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override
    {
        if (!NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        char pattern[] = "/tmp/veltrane-netlab-ends-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

} // namespace

TEST_P(NetLabEnds, OnlyABadEndIsReported)
{
    const EndCase& c = GetParam();
    const std::string log = dir_ + "/program.log";
    std::ofstream(log) << c.logBefore;
    BadEnds bad;
    pid_t pid = -1;
    {
        NetLab lab;
        lab.addHost("h");
        pid = lab.spawn("h", { "sh", "-c", c.script }, log);
        if (c.endsByItself)
            WaitUntilEnded(pid);
        else
            while (!LogHolds(log, c.logBefore + "up") && !LogHolds(log, "runtime error"))
                usleep(1000);
        if (c.stopper == Stopper::Stop) {
            lab.stop(pid, 200);
            EXPECT_EQ(bad.lines.size(), c.report ? 1u : 0u) << ::testing::PrintToString(bad.lines);
        }
    }
    if (!c.report) {
        EXPECT_TRUE(bad.lines.empty()) << ::testing::PrintToString(bad.lines);
        return;
    }
    ASSERT_EQ(bad.lines.size(), 1u) << ::testing::PrintToString(bad.lines);
    EXPECT_NE(bad.lines[0].find("sh (pid " + std::to_string(pid) + ") "), std::string::npos) << bad.lines[0];
    EXPECT_NE(bad.lines[0].find(c.report), std::string::npos) << bad.lines[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, NetLabEnds, ::testing::ValuesIn(kEndCases),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A simulated board that cannot run (its interface is missing) exits with status 1; when its
// lab ends, the test that started it fails with a line that names the board's program.
void RunAFailingBoard()
{
    char pattern[] = "/tmp/veltrane-netlab-board-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string scenario = dir + "/board.ini";
    std::ofstream(scenario) << "[board]\nname = FAILBOARD\nmac = 02:00:00:00:00:B7\ninterface = eth0\n";
    {
        NetLab lab;
        lab.addHost("board");
        WaitUntilEnded(lab.spawn("board", { kSimboard, scenario }, dir + "/board.out"));
    }
    std::filesystem::remove_all(dir);
}

TEST(NetLabBoardEnds, ABoardThatFailedFailsItsTest)
{
    if (!NetLab::available())
        GTEST_SKIP() << "no rights to build network namespaces";
    EXPECT_NONFATAL_FAILURE(RunAFailingBoard(), "a program of the lab ended badly: veltrane-simboard (pid ");
    EXPECT_NONFATAL_FAILURE(RunAFailingBoard(), ") exited with status 1");
}
