#pragma once
// A network namespace of a test's own, on a thread of its own, so that the links and
// addresses the test changes belong to nobody else; and `ip` commands run in it.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace veltrane::testing {

// Runs body on a thread that first moves into a fresh network namespace. Skips when
// that is not allowed.
inline void inPrivateNamespace(const std::function<void()>& body)
{
    bool entered = false;
    std::thread thread([&] {
        if (unshare(CLONE_NEWNET) != 0)
            return;
        entered = true;
        body();
    });
    thread.join();
    if (!entered)
        GTEST_SKIP() << "no rights to make a network namespace";
}

// A command in the calling thread's network namespace (the child inherits it).
inline int ip(const std::string& arguments)
{
    const int status = std::system(("ip " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace veltrane::testing
