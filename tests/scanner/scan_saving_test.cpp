// Saving scanned pages when things go wrong around it, on both paths: a program killed
// (kill -9) in the middle of writing a page leaves nothing damaged under a name the user
// sees and nothing that takes the next group's name, and what it left is cleared; a folder
// the system cannot flush once a picture has its name leaves the picture saved, said with
// a warning, never taken for unsaved or left twice.
#include "platform/Wholefile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Scanfiles.h"
#include "tests/support/FakeScanDriver.h"
#include "wia_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern char** environ;

namespace veltrane::testing {
namespace {

    using test::FakePage;
    using test::FakeScanDriver;
    using test::FakeScanScript;
    using test::MakeTestDib;

    // The variables that make the test's second run the one that is killed, and give it
    // the first run's folders.
    constexpr const char* kKilledCase = "VELTRANE_KILLED_SAVE_CASE";
    constexpr const char* kKilledRoot = "VELTRANE_KILLED_SAVE_ROOT";

    // Scanned pages of noise: their bitmaps and their JPEGs are both far larger than the
    // part a killed save gets written.
    FakeScanScript NoisyPages(int pages)
    {
        FakeScanScript script;
        script.feeder = pages > 1;
        if (script.feeder) {
            script.sourceChoices = { "Flatbed", "ADF" };
            script.source = "ADF";
        }
        for (int page = 0; page < pages; ++page) {
            std::vector<uint8_t> dib = MakeTestDib(400, 300, 24, 300);
            uint32_t noise = 12345u + static_cast<uint32_t>(page);
            for (std::size_t i = 40; i < dib.size(); ++i) {
                noise = noise * 1103515245u + 12345u;
                dib[i] = static_cast<uint8_t>(noise >> 16);
            }
            script.pages.push_back(FakePage { dib });
        }
        return script;
    }

    // A write past this many bytes of a file kills the program on the spot, as kill -9
    // would: the kernel stops the write at the limit and signals the next one.
    constexpr rlim_t kKilledAfterBytes = 64 * 1024;
    extern "C" void KillOnTheSpot(int)
    {
        ::kill(::getpid(), SIGKILL);
    }
    void KillAtTheNextLargeWrite()
    {
        struct sigaction action {};
        action.sa_handler = KillOnTheSpot;
        ::sigaction(SIGXFSZ, &action, nullptr);
        const rlimit none { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &none);
        const rlimit limit { kKilledAfterBytes, kKilledAfterBytes };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

    // Runs the current test again as the run that is killed, for case number which, with
    // root as its folders; its end status (its output in root/killed.log).
    int RunKilledSave(int which, const std::string& root)
    {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry)
            variables.emplace_back(*entry);
        variables.push_back(std::string(kKilledCase) + "=" + std::to_string(which));
        variables.push_back(std::string(kKilledRoot) + "=" + root);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string program = ThisTestProgram();
        std::string filter = "--gtest_filter=" + CurrentTestFilter();
        char* argv[] = { program.data(), filter.data(), nullptr };
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = root + "/killed.log";
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, program.c_str(), &files, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0)
            return -1;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        return status;
    }

    // What the scan left in the temporary folder (Qt keeps a folder of its own there).
    std::vector<std::string> LeftInTemporaryFolder(const std::string& folder)
    {
        std::vector<std::string> left;
        for (const std::string& name : FilesIn(folder)) {
            if (name.rfind("veltrane-", 0) == 0)
                left.push_back(name);
        }
        return left;
    }

    bool KilledBySigkill(int status)
    {
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    std::string KilledRunLog(const std::string& root)
    {
        const auto bytes = ReadBytes(root + "/killed.log");
        return std::string(bytes.begin(), bytes.end());
    }

    // Makes a file an hour and more old, as an abandoned temporary file is once the
    // program that wrote it is long gone.
    void MakeOld(const std::string& file)
    {
        const timespec twoHoursAgo { std::time(nullptr) - 2 * 3600, 0 };
        const timespec times[2] = { twoHoursAgo, twoHoursAgo };
        ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // Runs case which as the run that is killed and checks that it was: what it left in
    // pictures, each a marked temporary file (made an hour old for the next save).
    std::vector<std::string> LeftByAKilledSave(int which, const std::string& root, const std::string& pictures)
    {
        const int status = RunKilledSave(which, root);
        EXPECT_TRUE(KilledBySigkill(status)) << status << "\n" << KilledRunLog(root);
        const auto left = FilesIn(pictures);
        for (const std::string& name : left) {
            EXPECT_EQ(name.rfind(".veltrane-", 0), 0u) << name << " is under a name the user sees";
            MakeOld(pictures + "/" + name);
        }
        return left;
    }

    // Every folder flush fails with EIO while it lives.
    struct FolderFlushesFail {
        FolderFlushesFail() { platform::FailFolderFlushesForTests(EIO); }
        ~FolderFlushesFail() { platform::FailFolderFlushesForTests(0); }
    };

    class ScanSavingTest : public ScanTest {
    protected:
        // In the run that is killed: the first run's folders.
        void UseTheFirstRunsFolders(const std::string& root)
        {
            fs::remove_all(root_);
            root_ = root;
            pictures_ = root + "/pictures";
            temp_ = root + "/tmp";
            setenv("TMPDIR", temp_.c_str(), 1);
            setenv("HOME", (root + "/home").c_str(), 1);
        }
    };

    // The scan window killed while it writes a page of each format, a page the driver hands
    // over whole and one SANE's test backend sends a row at a time: no file under the
    // user's name, only a marked temporary file beside it (BMP, JPG) or, for a PDF group,
    // its private folder in the temporary folder. The next start clears that folder, the
    // next save into the group's folder clears a temporary file an hour old, and the next
    // scan takes the group's plain name.
    TEST_F(ScanSavingTest, AScanKilledWhileItSavesLeavesNoPictureUnderTheUsersName)
    {
        const struct {
            const char* name;
            int format;
            const char* picture;
        } cases[] = { { "a BMP group", 1, "Picture.bmp" }, { "a JPG group", 0, "Picture.jpg" },
            { "a PDF group", 2, "Picture.pdf" } };
        const char* sources[] = { "a page handed over whole", "SANE's rows as they arrive" };
        // The scanner of source number source: a driver's page of noise, or SANE's test
        // backend's colour pattern, whose picture is larger than a killed save gets written.
        std::unique_ptr<FakeScanDriver> fake;
        auto window = [&](int source) -> scanner::TNetScanFm& {
            fake = source == 0 ? std::make_unique<FakeScanDriver>(NoisyPages(1)) : nullptr;
            auto& made = MakeWindow(fake.get());
            if (source == 1) {
                FeederColour(made, 300, 1);
                made.Ombrel.SourceSettings.Extra = { { "test-picture", "Color pattern" }, { "br-x", "60" },
                    { "br-y", "60" }, { "read-return-value", "Default" } };
            }
            return made;
        };
        if (const char* which = std::getenv(kKilledCase)) {
            UseTheFirstRunsFolders(std::getenv(kKilledRoot));
            const int number = std::atoi(which);
            auto& killed = window(number / 3);
            Format(killed, cases[number % 3].format);
            KillAtTheNextLargeWrite();
            ScanAndWait(killed);
            return; // not killed: the first run says so
        }
        for (int source = 0; source < 2; ++source) {
            for (int i = 0; i < 3; ++i) {
                const auto& c = cases[i];
                SCOPED_TRACE(std::string(sources[source]) + ", " + c.name);
                StartCase();
                const auto left = LeftByAKilledSave(source * 3 + i, root_, pictures_);
                EXPECT_EQ(left.size(), c.format == 2 ? 0u : 1u) << "the page was cut off while it was written";
                EXPECT_EQ(LeftInTemporaryFolder(temp_).size(), c.format == 2 ? 1u : 0u);

                auto& next = window(source);
                EXPECT_TRUE(LeftInTemporaryFolder(temp_).empty())
                    << "the next start clears the killed scan's private folder";
                Format(next, c.format);
                ASSERT_TRUE(ScanAndWait(next));
                EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { c.picture });
                EXPECT_TRUE(test::ShownMessageTexts().empty()) << test::ShownMessageTexts().front();
                window_.reset();
            }
        }
    }

    // The WIA-style path killed while it writes a page, BMP and JPG: the same.
    TEST_F(WiaTest, AScanKilledWhileItSavesLeavesNoPictureUnderTheUsersName)
    {
        const struct {
            const char* name;
            int format;
            const char* picture;
        } cases[] = { { "a BMP group", 1, "Picture.bmp" }, { "a JPG group", 0, "Picture.jpg" } };
        if (const char* which = std::getenv(kKilledCase)) {
            const std::string root = std::getenv(kKilledRoot);
            fs::remove_all(root_);
            pictures_ = root + "/pictures";
            setenv("HOME", (root + "/home").c_str(), 1);
            FakeScanDriver driver(NoisyPages(1));
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            nameSteps_ = { Next("Picture", cases[std::atoi(which)].format) };
            beforeTransfer_ = [](scanner::TNetWIASaveFm&) { KillAtTheNextLargeWrite(); };
            RunWia("fake:0", &driver);
            return;
        }
        for (int i = 0; i < 2; ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.name);
            StartCase();
            EXPECT_EQ(LeftByAKilledSave(i, root_, pictures_).size(), 1u) << "the page was cut off while it was written";

            FakeScanDriver driver(NoisyPages(1));
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            nameSteps_ = { Next("Picture", c.format) };
            RunWia("fake:0", &driver);
            EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { c.picture });
            EXPECT_TRUE(test::ShownMessageTexts().empty()) << test::ShownMessageTexts().front();
        }
    }

    // A folder that cannot be flushed once the pictures have their names: each group is
    // saved and said to be, with a warning that names its files; a PDF group whose document
    // could not be written keeps its pages where the pictures go all the same (a move that
    // took the folder's flush for a failure once removed them again and kept them in the
    // temporary folder).
    TEST_F(ScanSavingTest, PicturesWhoseFolderCannotBeFlushedAreSavedWithAWarning)
    {
        const struct {
            const char* name;
            int format;
            bool documentTaken;
            std::vector<std::string> files;
        } cases[] = {
            { "a JPG group", 0, false, { "Name.jpg", "Name_2.jpg" } },
            { "a BMP group", 1, false, { "Name.bmp", "Name_2.bmp" } },
            { "a PDF group", 2, false, { "Name.pdf" } },
            { "a PDF group whose document's name was taken", 2, true, { "Name.jpg", "Name_2.jpg", "Name.pdf" } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StartCase();
            FolderFlushesFail failing;
            FakeScanDriver driver(NoisyPages(2));
            auto& window = MakeWindow(&driver);
            FileMadeAtShow taken(window.SaveFileForm(), c.documentTaken ? PicturePath("Name.pdf") : "");
            window.FileNameEdit->setText("Name");
            Format(window, c.format);
            ASSERT_TRUE(ScanAndWait(window));
            auto expected = c.files;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(FilesIn(pictures_), expected);
            const auto texts = test::ShownMessageTexts();
            ASSERT_FALSE(texts.empty());
            std::vector<std::string> saved;
            for (const std::string& file : c.files) {
                if (!(c.documentTaken && file == "Name.pdf"))
                    saved.push_back(PicturePath(file));
            }
            EXPECT_EQ(texts.back(), scanner::UnflushedFolderText(saved, EIO));
            EXPECT_EQ(platform::ShownMessageBoxes().back().request.icon, platform::MessageIcon::Warning);
            if (c.documentTaken) {
                ASSERT_EQ(texts.size(), 2u);
                EXPECT_NE(texts[0].find("The scanned pages are kept as:\n" + saved[0] + "\n" + saved[1]),
                    std::string::npos)
                    << texts[0];
                EXPECT_TRUE(LeftInTemporaryFolder(temp_).size() <= 1u && FilesIn(documents_).empty())
                    << "no page kept twice";
            } else {
                EXPECT_EQ(texts.size(), 1u) << texts.front();
                EXPECT_TRUE(window.PBtn->isEnabled()) << "the group was saved";
            }
            window_.reset();
        }
    }

    // The same for pages that must be copied to another file system to be kept: each
    // copy that has its name is kept, not left beside the pages it was to replace.
    TEST_F(ScanSavingTest, PagesCopiedToAFolderThatCannotBeFlushedAreKeptOnce)
    {
        if (!RunInOwnMountNamespace())
            return;
        ASSERT_EQ(::mount("tmpfs", pictures_.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
        FolderFlushesFail failing;
        FakeScanDriver driver(NoisyPages(2));
        auto& window = MakeWindow(&driver);
        FileMadeAtShow taken(window.SaveFileForm(), PicturePath("Name.pdf"));
        window.FileNameEdit->setText("Name");
        Format(window, 2);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.jpg", "Name.pdf", "Name_2.jpg" }));
        EXPECT_TRUE(FilesIn(documents_).empty());
        const auto texts = test::ShownMessageTexts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find("The scanned pages are kept as:\n" + PicturePath("Name.jpg")), std::string::npos)
            << texts[0];
        EXPECT_EQ(texts[1], scanner::UnflushedFolderText({ PicturePath("Name.jpg"), PicturePath("Name_2.jpg") }, EIO));
        window.CloseBtn->click();
        window_.reset();
        EXPECT_TRUE(LeftInTemporaryFolder(temp_).empty());
        ::umount2(pictures_.c_str(), MNT_DETACH);
    }

    // The WIA-style path: a JPG group in a folder that cannot be flushed is saved, and one
    // warning names its pages.
    TEST_F(WiaTest, PicturesWhoseFolderCannotBeFlushedAreSavedWithAWarning)
    {
        FolderFlushesFail failing;
        FakeScanDriver driver(NoisyPages(2));
        platform::ScanOptions feeder;
        feeder.Source = "ADF";
        scanner::SetNextDeviceDialogAnswer(feeder);
        nameSteps_ = { Next("Name", 0) };
        RunWia("fake:0", &driver);
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.jpg", "Name_001.jpg" }));
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> {
                scanner::UnflushedFolderText({ PicturePath("Name.jpg"), PicturePath("Name_001.jpg") }, EIO) });
        EXPECT_TRUE(saveForm_->BackBtn->isEnabled()) << "the transfer ended well";
    }

} // namespace
} // namespace veltrane::testing
