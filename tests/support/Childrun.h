#pragma once
// A test that runs again in a child process: with an environment of its own, behind a
// command that wraps it (unshare for a mount namespace of its own, where a test may mount
// small file systems), its result checked by the test that started it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace veltrane::testing {

// Runs a command; its standard output, and its exit status in status.
inline std::string RunCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    status = pclose(pipe);
    return output;
}

// The running test as a filter that selects it alone ("Suite.Name"), and the program it
// runs in, to start that test again in another process.
inline std::string CurrentTestFilter()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
inline std::string ThisTestProgram()
{
    return "/proc/" + std::to_string(::getpid()) + "/exe";
}

// Runs the current test again in a child process, started with the marker variable set and
// behind prefix (more variables, a command that wraps the test program), and checks its
// result, then returns false; in that child returns true and the test goes on.
inline bool RunInChild(const std::string& marker, const std::string& prefix)
{
    if (std::getenv(marker.c_str()))
        return true;
    int status = 0;
    const std::string output
        = RunCommand(marker + "=1 " + prefix + " " + ThisTestProgram() + " --gtest_filter=" + CurrentTestFilter() + " 2>&1",
            status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return false;
}

// The current test run again in a child process that goes on beside the test: started with
// the variable set to the value (the child's cue to play its part), its standard output
// and error written to a file. The test that started it ends it, or kills it as a crash
// would end it; one still running at the end is killed.
class ChildTestRun {
public:
    ChildTestRun(const std::string& variable, const std::string& value, const std::string& outputFile)
        : outputFile_(outputFile)
    {
        const std::string filter = "--gtest_filter=" + CurrentTestFilter();
        const std::string exe = ThisTestProgram();
        const std::string setting = variable + "=" + value;
        std::vector<char*> env;
        for (char** each = environ; *each != nullptr; ++each)
            env.push_back(*each);
        env.push_back(const_cast<char*>(setting.c_str()));
        env.push_back(nullptr);
        std::vector<char*> argv { const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        started_ = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), env.data()) == 0;
        if (!started_)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildTestRun() { Kill(); }
    ChildTestRun(const ChildTestRun&) = delete;
    ChildTestRun& operator=(const ChildTestRun&) = delete;

    bool Started() const { return started_; }
    pid_t Pid() const { return pid_; }
    // Whether it has ended (it is reaped then); its wait status in Status().
    bool Ended()
    {
        if (pid_ <= 0)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        status_ = status;
        pid_ = -1;
        return true;
    }
    int Status() const { return status_; }
    bool EndedWell() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
    // Ends it as a crash would (its clean-up never runs), and reaps it.
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    std::string Output() const
    {
        std::ifstream in(outputFile_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string outputFile_;
    pid_t pid_ = -1;
    bool started_ = false;
    int status_ = 0;
};

// For tests that mount file systems: the test runs again in a child with a private mount
// namespace (unshare).
inline bool RunInOwnMountNamespace()
{
    return RunInChild("VELTRANE_OWN_MOUNTNS", "unshare --mount --propagation private");
}

} // namespace veltrane::testing
