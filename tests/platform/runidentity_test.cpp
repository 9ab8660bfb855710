// A run's id tells a later run whether the run that left a mark lives: this process is
// this run; a mark of another host, or of another process id namespace (a sandboxed run
// of the program on this host), is never taken for gone (its run may live there); one of
// an earlier boot, of a process id now held by a process started at another time, or
// without a readable id, is of a run that has ended.

#include "platform/Runidentity.h"
#include "tests/support/Childrun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrane::testing {
namespace {

    using platform::RunState;

    // The id's five parts: host, boot, process id namespace, process id, start.
    std::vector<std::string> RunIdParts(const std::string& id)
    {
        std::vector<std::string> parts;
        std::string rest = id;
        for (int i = 0; i < 4; ++i) {
            const std::size_t slash = rest.rfind('/');
            parts.insert(parts.begin(), rest.substr(slash + 1));
            rest.resize(slash);
        }
        parts.insert(parts.begin(), rest);
        return parts;
    }

    std::string RunIdOf(const std::vector<std::string>& parts)
    {
        std::string id = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i)
            id += "/" + parts[i];
        return id;
    }

    TEST(RunIdentity, TellsThisRunALiveOneAndAGoneOneApart)
    {
        const std::string own = platform::ThisRunId();
        const std::vector<std::string> parts = RunIdParts(own);
        ASSERT_EQ(parts.size(), 5u);
        const auto with = [&](std::size_t part, const std::string& value) {
            std::vector<std::string> changed = parts;
            changed[part] = value;
            return RunIdOf(changed);
        };
        const struct {
            const char* what;
            std::string id;
            RunState state;
        } cases[] = {
            { "this run", own, RunState::ThisRun },
            { "another host's", with(0, parts[0] + "-elsewhere"), RunState::Unknown },
            { "an earlier boot's", with(1, "00000000" == parts[1] ? "11111111" : "00000000"),
                RunState::Gone },
            { "another process id namespace's", with(2, parts[2] + "1"), RunState::Unknown },
            { "no process id namespace", with(2, "x"), RunState::Gone },
            { "this process id started at another time", with(4, parts[4] + "1"), RunState::Gone },
            { "no process id", with(3, "x"), RunState::Gone },
            { "no id at all", "", RunState::Gone },
            { "an id without a namespace", parts[0] + "/" + parts[1] + "/" + parts[3] + "/" + parts[4],
                RunState::Gone },
            { "a host's name with slashes",
                "a/b/" + parts[1] + "/" + parts[2] + "/" + parts[3] + "/" + parts[4], RunState::Unknown },
        };
        for (const auto& each : cases)
            EXPECT_EQ(platform::StateOfRun(each.id), each.state) << each.what << ": " << each.id;
    }

    constexpr const char* kSandboxVariable = "VELTRANE_RUNIDENTITY_SANDBOX";
    constexpr auto kSandboxBound = std::chrono::seconds(60);

    bool SandboxWait(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + kSandboxBound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // A run of the program in a process id namespace of its own with its own /proc (a
    // sandboxed program), here this test run again behind unshare: its process id there
    // names another process here, or none, yet it lives. The fault: its mark taken for one a run left that
    // had ended, and its hold freed under it.
    TEST(RunIdentity, ARunInAnotherProcessIdNamespaceMayLive)
    {
        if (const char* folder = std::getenv(kSandboxVariable)) {
            std::ofstream(std::string(folder) + "/id.part") << platform::ThisRunId();
            std::filesystem::rename(std::string(folder) + "/id.part", std::string(folder) + "/id");
            ASSERT_TRUE(SandboxWait([&] { return std::filesystem::exists(std::string(folder) + "/end"); }));
            return;
        }
        int status = 0;
        RunCommand("unshare --pid --fork --mount-proc true 2>/dev/null", status);
        if (status != 0)
            GTEST_SKIP() << "no process id namespace can be made here";
        char folderTemplate[] = "/tmp/veltrane-runid-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        const std::string folder = folderTemplate;
        const std::string variable = std::string(kSandboxVariable) + "=" + folder;
        // Its own /proc does not know this process: the program by its path.
        const std::string exe = std::filesystem::read_symlink(ThisTestProgram()).string();
        const std::string filter = "--gtest_filter=" + CurrentTestFilter();
        std::vector<char*> env;
        for (char** each = environ; *each != nullptr; ++each)
            env.push_back(*each);
        env.push_back(const_cast<char*>(variable.c_str()));
        env.push_back(nullptr);
        std::vector<char*> argv { const_cast<char*>("unshare"), const_cast<char*>("--pid"),
            const_cast<char*>("--fork"), const_cast<char*>("--mount-proc"), const_cast<char*>("--kill-child"),
            const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr };
        pid_t child = -1;
        ASSERT_EQ(posix_spawnp(&child, "unshare", nullptr, nullptr, argv.data(), env.data()), 0);
        int ended = 0;
        bool gone = false;
        const bool written = SandboxWait([&] {
            gone = gone || waitpid(child, &ended, WNOHANG) == child;
            return gone || std::filesystem::exists(folder + "/id");
        }) && !gone;
        std::string id;
        std::ifstream(folder + "/id") >> id;
        // Looked at while it runs.
        const RunState state = platform::StateOfRun(id);
        std::ofstream(folder + "/end").flush();
        if (!gone)
            waitpid(child, &ended, 0);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(written);
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
        EXPECT_EQ(state, RunState::Unknown) << id;
    }

} // namespace
} // namespace veltrane::testing
