// The built program started twice, in a host of a private lab network: one instance per
// user, the second start brings the first one's window forward and ends with 0, and a
// suppressed automatic start leaves nothing behind.

#include "tools/netlab/NetLab.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using veltrane::netlab::NetLab;

namespace {

const std::string kProgram = std::string(VELTRANE_BINARY_DIR) + "/app/veltrane";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces here";
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram;
        char folderTemplate[] = "/tmp/veltrane-instance-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        folder_ = folderTemplate;
        runtime_ = folder_ + "/run";
        std::filesystem::create_directory(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        lab_ = std::make_unique<NetLab>();
        lab_->addHost("pc", "10.93.0.1/24", "02:00:00:00:93:01");
    }

    void TearDown() override
    {
        lab_.reset();
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }

    // The program's command line with its environment: offscreen, private runtime folder
    // and settings, trace lines on standard error.
    std::vector<std::string> command(const std::vector<std::string>& parameters) const
    {
        std::vector<std::string> argv = { "env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime_,
            "VELTRANE_USER_REG=" + folder_ + "/user.reg", "VELTRANE_SYSTEM_REG=" + folder_ + "/system.reg",
            "VELTRANE_DEBUG=1", kProgram };
        argv.insert(argv.end(), parameters.begin(), parameters.end());
        return argv;
    }

    bool waitForLog(const std::string& log, const std::string& text, int timeoutMs = 30000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (readFile(log).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void writeUserSettings(const std::string& text) const { std::ofstream(folder_ + "/user.reg") << text; }

    std::string folder_;
    std::string runtime_;
    std::unique_ptr<NetLab> lab_;
};

TEST_F(InstanceTest, SecondStartEndsWithZeroAndBringsTheFirstWindowForward)
{
    const struct {
        const char* name;
        std::vector<std::string> firstParameters;
        const char* ready; // the first instance is up
        const char* activated; // and was brought forward
    } cases[] = {
        { "visible window", {}, "start-up search over", "activated by a second start: raised" },
        // "-mini" on a desktop without a notification area (offscreen has none): minimised.
        { "window minimised by -mini", { "-mini" }, "no notification area: minimised",
            "activated by a second start: restored" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string firstLog = folder_ + "/first.log";
        const std::string secondLog = folder_ + "/second.log";
        std::filesystem::remove(firstLog);
        std::filesystem::remove(secondLog);
        const pid_t first = lab_->spawn("pc", command(c.firstParameters), firstLog);
        ASSERT_TRUE(waitForLog(firstLog, c.ready)) << readFile(firstLog);

        const pid_t second = lab_->spawn("pc", command({}), secondLog);
        EXPECT_EQ(lab_->wait(second), 0);
        EXPECT_NE(
            readFile(secondLog).find("the running instance was asked to show its window"), std::string::npos)
            << readFile(secondLog);
        // The second start made no window of its own.
        EXPECT_EQ(readFile(secondLog).find("FindTarvelThread Start"), std::string::npos);
        EXPECT_TRUE(waitForLog(firstLog, c.activated)) << readFile(firstLog);

        // The first instance ends in order on SIGTERM, and takes its lock and socket along.
        kill(first, SIGTERM);
        EXPECT_EQ(lab_->wait(first), 0);
        EXPECT_NE(readFile(firstLog).find("FormCloseQuery() start"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(runtime_));
    }
}

TEST_F(InstanceTest, MiniWithAutoRunCheckOffEndsAtOnceLeavingNothing)
{
    const std::string settings = "[Software\\Quintar\\QuintarLAN]\n\"AutoRun Check\"=\"0\"\n";
    writeUserSettings(settings);
    const std::string log = folder_ + "/mini.log";
    const pid_t pid = lab_->spawn("pc", command({ "-mini" }), log);
    EXPECT_EQ(lab_->wait(pid), 0);
    EXPECT_TRUE(std::filesystem::is_empty(runtime_));
    EXPECT_EQ(readFile(folder_ + "/user.reg"), settings);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/system.reg"));
    EXPECT_EQ(readFile(log).find("FindTarvelThread Start"), std::string::npos) << readFile(log);

    // And a manual start afterwards runs as usual.
    const std::string manualLog = folder_ + "/manual.log";
    const pid_t manual = lab_->spawn("pc", command({}), manualLog);
    ASSERT_TRUE(waitForLog(manualLog, "start-up search over")) << readFile(manualLog);
    kill(manual, SIGTERM);
    EXPECT_EQ(lab_->wait(manual), 0);
}

// Another process holds the settings file's lock for ever (a hung editor, a stuck
// copy of the program): the start waits a bounded time and goes on without writing, and a
// SIGTERM that comes during that wait still ends the program in order.
TEST_F(InstanceTest, ASettingsLockHeldElsewhereNeitherBlocksTheStartNorTheTerminate)
{
    writeUserSettings("[Software\\Quintar\\QuintarLAN]\n\"Language\"=\"English\"\n");
    const int holder = ::open((folder_ + "/user.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // Left alone, the window comes up after the wait.
    const std::string log = folder_ + "/locked.log";
    const pid_t pid = lab_->spawn("pc", command({}), log);
    ASSERT_TRUE(waitForLog(log, "changes are not written until it is free")) << readFile(log);
    ASSERT_TRUE(waitForLog(log, "start-up search over")) << readFile(log);
    kill(pid, SIGTERM);
    EXPECT_EQ(lab_->wait(pid), 0);

    // A terminate during the wait gets through.
    const std::string termLog = folder_ + "/terminated.log";
    const pid_t terminated = lab_->spawn("pc", command({}), termLog);
    ASSERT_TRUE(waitForLog(termLog, "is locked by another process; waiting up to")) << readFile(termLog);
    kill(terminated, SIGTERM);
    EXPECT_EQ(lab_->wait(terminated), 0);
    EXPECT_NE(readFile(termLog).find("termination signal: closing"), std::string::npos) << readFile(termLog);
    ::close(holder);
    EXPECT_EQ(readFile(folder_ + "/user.reg"), "[Software\\Quintar\\QuintarLAN]\n\"Language\"=\"English\"\n");
}

} // namespace
