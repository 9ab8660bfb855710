#pragma once
// A test that runs again in a child process: with an environment of its own, behind a
// command that wraps it (unshare for a mount namespace of its own, where a test may mount
// small file systems), its result checked by the test that started it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// For tests that mount file systems: the test runs again in a child with a private mount
// namespace (unshare).
inline bool RunInOwnMountNamespace()
{
    return RunInChild("VELTRANE_OWN_MOUNTNS", "unshare --mount --propagation private");
}

} // namespace veltrane::testing
