// Every test runs in a private network namespace of its own, not only inside the one that
// `make test` makes for the whole run: ctest, which runs many tests at once, stands in
// another one than the test, and the test's namespace holds nothing but loopback, up.

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace {

std::string NetNamespaceOf(const std::string& process)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/" + process + "/ns/net", error);
    return error ? std::string() : target.string();
}

// The process that started `process` (none for the first one, or when it cannot be read).
std::optional<pid_t> ParentOf(pid_t process)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0) {
            const pid_t parent = static_cast<pid_t>(std::stol(line.substr(5)));
            return parent > 0 ? std::optional<pid_t>(parent) : std::nullopt;
        }
    return std::nullopt;
}

std::string NameOf(pid_t process)
{
    std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(OwnNetNamespace, EachTestHasANamespaceOfItsOwnWithOnlyLoopbackUp)
{
    std::optional<pid_t> ctest = ParentOf(getpid());
    while (ctest && NameOf(*ctest) != "ctest")
        ctest = ParentOf(*ctest);
    if (!ctest)
        GTEST_SKIP() << "not started by ctest";
    const std::string own = NetNamespaceOf("self");
    const std::string runner = NetNamespaceOf(std::to_string(*ctest));
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(runner.empty());
    EXPECT_NE(own, runner) << "the test shares ctest's network namespace, and so every other test's";

    std::set<std::string> names;
    if (struct if_nameindex* all = if_nameindex(); all != nullptr) {
        for (const struct if_nameindex* i = all; i->if_index != 0; ++i)
            names.insert(i->if_name);
        if_freenameindex(all);
    }
    EXPECT_EQ(names, std::set<std::string> { "lo" });

    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(probe, SIOCGIFFLAGS, &request), 0);
    close(probe);
    EXPECT_TRUE(request.ifr_flags & IFF_UP);
}

} // namespace
