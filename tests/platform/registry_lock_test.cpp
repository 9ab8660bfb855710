// The settings file's lock and the folders a write may make: another process holding the
// lock for ever delays a change only a bounded time and never stops the reads; a
// terminate request ends a wait at once; a lock file that cannot be opened, or that is a
// link, is traced and never followed; a dangling link never makes its target's folders.

#include "platform/Registry.h"
#include "registry_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    class RegistryLockTest : public RegistryFixture {
    protected:
        void SetUp() override
        {
            RegistryFixture::SetUp();
            previousWait_ = SetRegistryLockWait(50);
            ResumeRegistryLockWaitsForTests();
            writeFile(userFile_, "[" + kSettingsKey + "]\n\"Language\"=\"English\"\n");
        }

        void TearDown() override
        {
            releaseLock();
            SetRegistryLockWait(previousWait_);
            ResumeRegistryLockWaitsForTests();
            RegistryFixture::TearDown();
        }

        // Holds the settings file's lock as another process would (a lock of its own
        // open file, which this process's writes do not share).
        void holdLock()
        {
            holder_ = ::open((userFile_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(holder_, 0);
            ASSERT_EQ(::flock(holder_, LOCK_EX), 0);
        }

        void releaseLock()
        {
            if (holder_ >= 0)
                ::close(holder_);
            holder_ = -1;
        }

        static RegResult write(const std::string& name, const std::string& text)
        {
            Registry registry;
            if (!registry.openKey(kSettingsKey, false))
                return registry.lastError();
            return registry.writeString(name, text);
        }

        static std::string read(const std::string& name)
        {
            Registry registry(KEY_READ);
            std::string text;
            if (registry.openKeyReadOnly(kSettingsKey))
                registry.readString(name, text);
            return text;
        }

        std::size_t tracesWith(const std::string& part)
        {
            std::size_t count = 0;
            for (const std::string& line : traces())
                count += line.find(part) != std::string::npos ? 1 : 0;
            return count;
        }

        int holder_ = -1;
        int previousWait_ = 0;
    };

    TEST_F(RegistryLockTest, ALockHeldElsewhereDropsChangesAfterOneBoundedWaitAndReadsGoOn)
    {
        holdLock();
        EXPECT_EQ(write("Language", "Japanese"), RegResult::WriteFailed);
        EXPECT_EQ(tracesWith("is locked by another process; waiting up to 50 ms"), 1u);
        EXPECT_EQ(tracesWith("stays locked by another process; changes are not written"), 1u);
        EXPECT_EQ(read("Language"), "English");
        EXPECT_EQ(readFile(userFile_).find("Japanese"), std::string::npos);

        // While it stays held, later changes are dropped without another wait or trace.
        EXPECT_EQ(write("Hide Information", "1"), RegResult::WriteFailed);
        EXPECT_EQ(tracesWith("waiting up to"), 1u);
        EXPECT_EQ(tracesWith("stays locked"), 1u);

        // Once it is free, changes are written again.
        releaseLock();
        EXPECT_EQ(write("Language", "Japanese"), RegResult::Ok);
        EXPECT_EQ(read("Language"), "Japanese");
        EXPECT_EQ(tracesWith("is free again"), 1u);
    }

    TEST_F(RegistryLockTest, ATerminateRequestEndsAWaitForTheLockAtOnce)
    {
        SetRegistryLockWait(600000);
        holdLock();
        std::atomic<bool> done { false };
        RegResult result = RegResult::Ok;
        std::thread writer([&] {
            result = write("Language", "Japanese");
            done = true;
        });
        while (tracesWith("waiting up to 600000 ms") == 0)
            std::this_thread::yield();
        EXPECT_FALSE(done.load());
        // As the program's SIGTERM handler does.
        CancelRegistryLockWaits();
        writer.join();
        EXPECT_EQ(result, RegResult::WriteFailed);
        EXPECT_EQ(read("Language"), "English");
        // After it, a lock still held is not waited for at all; a free one is taken.
        EXPECT_EQ(write("Other", "1"), RegResult::WriteFailed);
        releaseLock();
        EXPECT_EQ(write("Other", "1"), RegResult::Ok);
    }

    TEST_F(RegistryLockTest, ALockFileThatCannotBeOpenedOrIsALinkIsTracedAndNotFollowed)
    {
        const std::string lock = userFile_ + ".lock";
        const std::string elsewhere = folder_ + "/elsewhere";
        std::filesystem::create_directories(elsewhere);
        const struct {
            const char* what;
            std::function<void()> make;
        } cases[] = {
            { "a folder", [&] { std::filesystem::create_directory(lock); } },
            { "a link to a file", [&] { std::filesystem::create_symlink(elsewhere + "/taken.lock", lock); } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove_all(lock);
            c.make();
            const std::size_t before = tracesWith("Registry lock file " + lock + " cannot be opened");
            EXPECT_NE(write("Language", "Japanese"), RegResult::Ok);
            EXPECT_EQ(tracesWith("Registry lock file " + lock + " cannot be opened"), before + 1);
            EXPECT_EQ(read("Language"), "English");
            EXPECT_FALSE(std::filesystem::exists(elsewhere + "/taken.lock")) << "the lock was made through the link";
        }
    }

    TEST_F(RegistryLockTest, ADanglingLinkNeverMakesTheFoldersOfItsTarget)
    {
        std::filesystem::remove(userFile_);
        const std::string missing = folder_ + "/missing/deeper";
        std::filesystem::create_symlink(missing + "/user.reg", userFile_);
        Registry registry;
        EXPECT_FALSE(registry.openKey(kSettingsKey, true));
        EXPECT_EQ(registry.lastError(), RegResult::WriteFailed);
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/missing"));
        EXPECT_EQ(tracesWith("whose folder does not exist; it is not written"), 1u);
        EXPECT_TRUE(std::filesystem::is_symlink(userFile_));
    }

} // namespace
} // namespace veltrane::testing
