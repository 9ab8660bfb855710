// The running instance's socket for later starts: it belongs to its user alone, a request
// that is no activation is dropped without effect, and an activation request is answered,
// also when its sender has gone before the answer.

#include "console/Singleinstance.h"
#include "gui_test_base.h"
#include "platform/Localsocket.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::GuiTest;

namespace {

class SingleInstanceTest : public GuiTest { };

// True once the peer has closed the connection (what it sent is read and dropped).
bool PeerClosed(int fd)
{
    pollfd ready { fd, POLLIN, 0 };
    if (::poll(&ready, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(fd, &byte, 1) == 0;
}

TEST_F(SingleInstanceTest, OnlyTheActivateRequestIsAnsweredAndAnythingElseIsDropped)
{
    SingleInstance running("Pendrake");
    ASSERT_EQ(running.TryClaim(), SingleInstance::Claim::First);
    ASSERT_TRUE(running.Listen());
    struct stat socketFile { };
    ASSERT_EQ(::lstat(running.SocketPath().c_str(), &socketFile), 0);
    EXPECT_TRUE(S_ISSOCK(socketFile.st_mode));
    EXPECT_EQ(socketFile.st_mode & 077, 0u);
    int activations = 0;
    QObject::connect(&running, &SingleInstance::Activated, [&] { ++activations; });

    const std::string refused[] = { "show\n", std::string(kActivationRequestLimit + 8, 'a') };
    for (const std::string& request : refused) {
        const int client = platform::ConnectLocal(running.SocketPath(), 10000);
        ASSERT_GE(client, 0);
        ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return PeerClosed(client); }, 30000)) << request;
        ::close(client);
    }
    EXPECT_EQ(activations, 0);

    // A start that asks and goes at once: the answer it misses used to end the running
    // instance with SIGPIPE.
    const int hasty = platform::ConnectLocal(running.SocketPath(), 10000);
    ASSERT_GE(hasty, 0);
    ASSERT_EQ(::write(hasty, "activate\n", 9), 9);
    ::close(hasty);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 30000));

    // A later start asks from a thread of its own while this one serves the socket.
    std::atomic<int> answered { -1 };
    std::thread later([&] { answered = SingleInstance("Pendrake").AskRunningToActivate(30000) ? 1 : 0; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load() != -1; }, 60000));
    later.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(activations, 2);

    // Nothing is left behind.
    running.Release();
    EXPECT_FALSE(std::filesystem::exists(running.SocketPath()));
    EXPECT_FALSE(std::filesystem::exists(running.LockPath()));
}

} // namespace
