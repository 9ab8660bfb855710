// Files written whole through the platform's writer: what a crashed writer leaves is
// cleared by a later write once it is certainly abandoned, a replaced file's set-ID bits
// are not carried over, and a disk that fills during the write fails it and keeps what
// was there.
#include "platform/Fdio.h"
#include "platform/Wholefile.h"
#include "tests/support/Childrun.h"
#include "tests/support/Labfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    using platform::FileNaming;
    using platform::WholeFileOptions;
    using platform::WholeFileResult;
    using platform::WriteWholeFile;

    class WholeFileTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            char folderTemplate[] = "/tmp/veltrane-wholefile-XXXXXX";
            ASSERT_NE(mkdtemp(folderTemplate), nullptr);
            folder_ = folderTemplate;
        }

        void TearDown() override
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }

        std::string path(const std::string& name) const { return folder_ + "/" + name; }

        std::vector<std::string> names() const
        {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(folder_))
                found.push_back(entry.path().filename().string());
            std::sort(found.begin(), found.end());
            return found;
        }

        static WholeFileResult write(const std::string& target, const std::string& text,
            FileNaming naming = FileNaming::Replace, bool flush = true)
        {
            WholeFileOptions how;
            how.naming = naming;
            how.flush = flush;
            return WriteWholeFile(target, how,
                [&text](int fd, std::string&) { return platform::WriteAll(fd, text.data(), text.size()); });
        }

        // Sets a file's modification time this many seconds into the past (0: now).
        static void age(const std::string& file, long seconds)
        {
            const timespec times[2]
                = { { std::time(nullptr) - seconds, 0 }, { std::time(nullptr) - seconds, 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
                << std::strerror(errno);
        }

        static constexpr long kTwoHours = 2 * 3600;
        std::string folder_;
    };

    // A writer killed in the middle of its write leaves its temporary file. While the
    // writer lives, the file is its own however old it looks; once the writer is gone, the
    // file is cleared by the next write into the folder, but only after it has been
    // unchanged for a while.
    TEST_F(WholeFileTest, ATemporaryLeftByAKilledWriterIsClearedOnceAbandoned)
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(ready[0]);
            WriteWholeFile(path("Picture.jpg"), WholeFileOptions {}, [&](int fd, std::string&) {
                const char mark = 1;
                if (!platform::WriteAll(fd, "half a picture", 14) || ::write(ready[1], &mark, 1) != 1)
                    ::_exit(1);
                for (;;)
                    ::pause();
                return true;
            });
            ::_exit(2);
        }
        ::close(ready[1]);
        char mark = 0;
        ASSERT_EQ(::read(ready[0], &mark, 1), 1) << "the writer did not start its write";
        ::close(ready[0]);

        const std::vector<std::string> during = names();
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].rfind(".veltrane-", 0), 0u) << during[0];
        const std::string left = path(during[0]);
        age(left, kTwoHours);
        ASSERT_TRUE(write(path("Other.jpg"), "another picture").ok);
        EXPECT_TRUE(std::filesystem::exists(left)) << "a live writer's file was taken away";

        ASSERT_EQ(::kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status));

        age(left, 0);
        ASSERT_TRUE(write(path("Other.jpg"), "another picture").ok);
        EXPECT_TRUE(std::filesystem::exists(left)) << "a file changed a moment ago may be another machine's";
        age(left, kTwoHours);
        ASSERT_TRUE(write(path("Other.jpg"), "the last picture").ok);
        EXPECT_EQ(names(), std::vector<std::string> { "Other.jpg" });
        EXPECT_EQ(test::ReadAll(path("Other.jpg")), "the last picture");
    }

    // Only what is certainly an abandoned temporary file of this program is removed: a
    // regular file of this user, its name the prefix and six letters or digits, held by
    // nobody. Everything else beside it stays, however old.
    TEST_F(WholeFileTest, OnlyAbandonedTemporariesOfTheProgramAreCleared)
    {
        ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
        std::ofstream(path("elsewhere/target")) << "a file the link leads to";
        const struct {
            const char* name;
            std::function<void(const std::string&)> make;
            bool cleared;
        } cases[] = {
            { ".veltrane-Ab3dE9", [](const std::string& p) { std::ofstream(p) << "abandoned"; }, true },
            { ".veltrane-Ab3dE", [](const std::string& p) { std::ofstream(p) << "five letters"; }, false },
            { ".veltrane-Ab3dE9x", [](const std::string& p) { std::ofstream(p) << "seven letters"; }, false },
            { ".veltrane-Ab-dE9", [](const std::string& p) { std::ofstream(p) << "not a letter"; }, false },
            { "veltrane-Ab3dE9", [](const std::string& p) { std::ofstream(p) << "not hidden"; }, false },
            { ".veltrane-LINK01",
                [this](const std::string& p) { ::symlink(path("elsewhere/target").c_str(), p.c_str()); },
                false },
            { ".veltrane-FIFO01", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, false },
            { ".veltrane-DIR001", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, false },
        };
        for (const auto& c : cases) {
            c.make(path(c.name));
            age(path(c.name), kTwoHours);
        }
        // One that a writer of this process holds, and one of another user's.
        const int held = ::open(path(".veltrane-HELD01").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        age(path(".veltrane-HELD01"), kTwoHours);
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) {
            std::ofstream(path(".veltrane-OTHER1")) << "another user's";
            ASSERT_EQ(::chown(path(".veltrane-OTHER1").c_str(), 65534, 65534), 0);
            age(path(".veltrane-OTHER1"), kTwoHours);
        }

        ASSERT_TRUE(write(path("Picture.jpg"), "a picture").ok);
        for (const auto& c : cases)
            EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(path(c.name))), c.cleared)
                << c.name;
        EXPECT_TRUE(std::filesystem::exists(path(".veltrane-HELD01")));
        if (asRoot) {
            EXPECT_TRUE(std::filesystem::exists(path(".veltrane-OTHER1")));
        }
        EXPECT_EQ(test::ReadAll(path("elsewhere/target")), "a file the link leads to");
        ::close(held);
    }

    // A replaced file's permissions carry over to the new one, but never the set-user-ID
    // and set-group-ID bits, which a picture or a document must not be given.
    TEST_F(WholeFileTest, AReplacedFileKeepsItsPermissionsWithoutTheSetIdBits)
    {
        const struct {
            mode_t before;
            mode_t after;
        } cases[] = { { 06755, 0755 }, { 04700, 0700 }, { 02640, 0640 }, { 0600, 0600 }, { 01644, 01644 } };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.before);
            const std::string target = path("Picture.jpg");
            std::ofstream(target) << "the old picture";
            ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
            struct stat made;
            ASSERT_EQ(::stat(target.c_str(), &made), 0);
            if ((made.st_mode & 07777) != c.before)
                GTEST_SKIP() << "this user cannot set " << std::oct << c.before;
            ASSERT_TRUE(write(target, "the new picture").ok);
            ASSERT_EQ(::stat(target.c_str(), &made), 0);
            EXPECT_EQ(made.st_mode & 07777, c.after) << std::oct << (made.st_mode & 07777);
            EXPECT_EQ(test::ReadAll(target), "the new picture");
            std::filesystem::remove(target);
        }
    }

    // A disk that fills during the write (a small tmpfs in a mount namespace of the test's
    // own): the write fails with the system's reason, the file that was there keeps its
    // bytes, and no file is left that was not there.
    TEST_F(WholeFileTest, ADiskThatFillsDuringTheWriteFailsItAndKeepsTheFile)
    {
        if (!RunInOwnMountNamespace())
            return;
        ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        std::ofstream(path("Picture.jpg")) << "the user's picture";
        const std::string large(256 * 1024, 'x');
        const struct {
            const char* name;
            std::string target;
            FileNaming naming;
            bool flush;
        } cases[] = {
            { "replacing", path("Picture.jpg"), FileNaming::Replace, true },
            { "a new file", path("New.jpg"), FileNaming::Exclusive, true },
            { "a working file", path("Picture.jpg"), FileNaming::Replace, false },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const WholeFileResult result = write(c.target, large, c.naming, c.flush);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, ENOSPC);
            EXPECT_EQ(result.why, std::strerror(ENOSPC));
            EXPECT_EQ(test::ReadAll(path("Picture.jpg")), "the user's picture");
            EXPECT_EQ(names(), std::vector<std::string> { "Picture.jpg" });
        }
        ASSERT_EQ(::umount2(folder_.c_str(), MNT_DETACH), 0);
    }

    // The folder's flush after the rename fails: the file has its name and its bytes, and
    // the write says so, with the flush's failure beside it; one written a part at a time
    // that its writer failed, or never committed, leaves nothing.
    TEST_F(WholeFileTest, AFolderThatCannotBeFlushedLeavesTheFileWrittenAndSaysSo)
    {
        platform::FailFolderFlushesForTests(EIO);
        const WholeFileResult result = write(path("Picture.jpg"), "a picture");
        platform::FailFolderFlushesForTests(0);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.unflushedFolder, EIO);
        EXPECT_EQ(test::ReadAll(path("Picture.jpg")), "a picture");
        EXPECT_EQ(write(path("Other.jpg"), "another").unflushedFolder, 0);

        {
            platform::WholeFileWriter failed(path("Failed.jpg"), WholeFileOptions {});
            ASSERT_GE(failed.Fd(), 0);
            ASSERT_TRUE(platform::WriteAll(failed.Fd(), "half", 4));
            failed.Fail(ENOSPC);
            const WholeFileResult committed = failed.Commit();
            EXPECT_FALSE(committed.ok);
            EXPECT_EQ(committed.error, ENOSPC);
            platform::WholeFileWriter dropped(path("Dropped.jpg"), WholeFileOptions {});
            ASSERT_TRUE(platform::WriteAll(dropped.Fd(), "half", 4));
        }
        EXPECT_EQ(names(), (std::vector<std::string> { "Other.jpg", "Picture.jpg" }));
    }

} // namespace
} // namespace veltrane::testing
