// The scan window's rules over a scripted scanner: resolution negotiation, a failed
// first read, pages kept when a scan ends early, names of groups, the idle unlock and
// relock, the picture information and zoom tables, Save As and the desktop links.
#include "console/Uitexts.h"
#include "scan_fixture.h"
#include "scanner/Datasourcedialog.h"

#include "platform/Workerthread.h"
#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Scannersubsystem.h"
#include "tests/support/FakeScanDriver.h"
#include "tests/support/UrlRecorder.h"

#include <QToolButton>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane::testing {
namespace {

    using platform::ScanStatus;
    using test::FakePage;
    using test::FakeScanDriver;
    using test::FakeScanScript;
    using test::MakeTestDib;

    class ScanWindowTest : public ScanTest {
    protected:
        // A feeder of `pages` small colour pages at dpi.
        static FakeScanScript Pages(int pages, int dpi = 300, int bits = 24)
        {
            FakeScanScript script;
            script.resolution = dpi;
            script.bits = bits;
            for (int i = 0; i < pages; ++i)
                script.pages.push_back(FakePage { MakeTestDib(40, 30, bits, dpi, static_cast<uint8_t>(40 * i)) });
            return script;
        }

        // The window with the driver's page scanned as a BMP group and on show, and an
        // empty folder of the test's (other_) for Save As.
        scanner::TNetScanFm& WindowWithAPage(FakeScanDriver& driver)
        {
            auto& window = MakeWindow(&driver);
            Format(window, 1);
            EXPECT_TRUE(ScanAndWait(window));
            other_ = root_ + "/other";
            fs::create_directories(other_);
            return window;
        }

        std::string other_;
    };

    // The window asks 600, 550, ... until the source reports what was asked; below 100 it
    // refuses and nothing is scanned.
    TEST_F(ScanWindowTest, ResolutionNegotiationFollowsTheSourcesReadBack)
    {
        const struct {
            const char* name;
            int reported;
            int bits;
            std::function<double(double)> readBack;
            std::vector<double> asked;
            bool refused;
        } cases[] = {
            { "600 at 24 bits is kept", 600, 24, nullptr, {}, false },
            { "1200 exact", 1200, 24, nullptr, { 600 }, false },
            { "600 at 16 bits is asked again", 600, 16, nullptr, { 600 }, false },
            { "550 after 600 is taken", 1200, 24, [](double a) { return a >= 600 ? 550.0 : a; }, { 600 }, false },
            { "inexact down to 300", 1200, 24, [](double a) { return a > 300 ? a - 7 : a; },
                { 600, 550, 500, 450, 400, 350, 300 }, false },
            { "never below 100", 1200, 24, [](double) { return 37.0; },
                { 600, 550, 500, 450, 400, 350, 300, 250, 200, 150, 100 }, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            for (const auto& entry : fs::directory_iterator(pictures_))
                fs::remove(entry.path());
            FakeScanScript script = Pages(1, c.reported, c.bits);
            script.readBack = c.readBack;
            FakeScanDriver driver(script);
            auto& window = MakeWindow(&driver);
            Format(window, 1);
            ASSERT_TRUE(ScanAndWait(window));
            EXPECT_EQ(driver.AskedResolutions(), c.asked);
            if (c.refused) {
                ASSERT_EQ(Boxes().size(), 1u);
                EXPECT_EQ(Boxes()[0].request.text, "Sorry, this resolution can not be supported by this application.");
                EXPECT_EQ(Boxes()[0].request.icon, platform::MessageIcon::Information);
                EXPECT_TRUE(Boxes()[0].request.topMost);
                EXPECT_TRUE(FilesIn(pictures_).empty());
            } else {
                EXPECT_TRUE(Boxes().empty());
                EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Picture.bmp" });
            }
            window_.reset();
        }
    }

    // A scan that fails after some pages keeps them and converts them, and says so.
    TEST_F(ScanWindowTest, PagesBeforeAFailureAreConvertedAndTheUserIsTold)
    {
        FakeScanScript script = Pages(3);
        script.pages[2].readStatus = ScanStatus::Jammed;
        FakeScanDriver driver(script);
        auto& window = MakeWindow(&driver);
        window.FileNameEdit->setText("Name");
        Format(window, 0);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.jpg", "Name_2.jpg" }));
        const auto texts = test::ShownMessageTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("SANE_STATUS_JAMMED"), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("2 picture(s) arrived and were saved"), std::string::npos) << texts[0];
        EXPECT_TRUE(window.PBtn->isEnabled());
    }

    // A first page whose read fails: the window returns to idle, says why in the
    // driver's words, and writes nothing.
    TEST_F(ScanWindowTest, AFailedReadLeavesTheWindowIdleWithAMessage)
    {
        for (const ScanStatus status : { ScanStatus::Jammed, ScanStatus::IoError, ScanStatus::Cancelled }) {
            const std::string name = platform::ScanStatusName(status);
            SCOPED_TRACE(name);
            platform::ClearShownMessageBoxes();
            FakeScanScript script = Pages(3);
            script.pages[0].readStatus = status;
            FakeScanDriver driver(script);
            auto& window = MakeWindow(&driver);
            ASSERT_TRUE(ScanAndWait(window));
            EXPECT_EQ(window.PageCount, 0);
            const auto texts = test::ShownMessageTexts();
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], "The scan stopped: " + name);
            EXPECT_TRUE(FilesIn(pictures_).empty());
            EXPECT_TRUE(window.NoteSText->text().isEmpty()) << "no call to wait while idle";
            EXPECT_TRUE(window.ScanBtn->isEnabled());
            EXPECT_TRUE(window.TimeoutTimer->isActive());
            window_.reset();
        }
    }

    // A page read that throws (memory that cannot be had, an error inside the program)
    // ends the scan as a failed transfer: the user is told, the pages before it are saved,
    // and the window is idle again (the exception once ended the transfer's thread without
    // a word, and the window stayed busy for good).
    TEST_F(ScanWindowTest, AnExceptionWhileAPageIsReadEndsTheScanWithAMessage)
    {
        for (const ThrowingRead& c : ThrowingReads()) {
            SCOPED_TRACE(c.name);
            StartCase();
            FakeScanScript script = Pages(3);
            script.onRead = [&c](int read) {
                if (read == c.read)
                    c.fail();
            };
            FakeScanDriver driver(script);
            auto& window = MakeWindow(&driver);
            window.FileNameEdit->setText("Name");
            Format(window, 0);
            ASSERT_TRUE(ScanAndWait(window, 60000)) << "the window stays busy";
            const auto texts = test::ShownMessageTexts();
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].rfind(StoppedBy(c.kind), 0), 0u) << texts[0];
            // The pages before the one that failed are saved.
            const std::vector<std::string> saved = c.read > 1 ? std::vector<std::string> { "Name.jpg" }
                                                              : std::vector<std::string> {};
            EXPECT_EQ(FilesIn(pictures_), saved);
            EXPECT_EQ(window.PageCount, c.read - 1);
            window_.reset();
        }
    }

    // A stop that arrives once the batch has ended by itself cut nothing short: the user
    // is not told that the scan was stopped. A stop that ends a batch with sheets left is
    // still said.
    TEST_F(ScanWindowTest, AStopAfterTheLastPageCutsNothingShort)
    {
        enum class When { Start, Read };
        const struct {
            const char* name;
            bool feeder;
            int xferCount;
            When when;
            int at; // the Start or the page read during which Stop is pressed
            int pages;
            bool said;
        } cases[] = {
            { "as the feeder turns out empty", true, -1, When::Start, 4, 3, false },
            { "while a flatbed's page is read", false, -1, When::Read, 1, 1, false },
            { "while the last page wanted is read", true, 2, When::Read, 2, 2, false },
            { "while a page is read with sheets left", true, -1, When::Read, 2, 2, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StartCase();
            FakeScanScript script = Pages(3);
            script.feeder = c.feeder;
            scanner::TNetScanFm* shown = nullptr;
            // Stop is pressed on the GUI thread while the source's thread waits in the call.
            auto pressStop = [&shown](int n, int at) {
                if (n == at)
                    platform::Synchronize([&shown] { shown->StopBtn->click(); });
            };
            if (c.when == When::Start)
                script.onStart = [&pressStop, &c](int start) { pressStop(start, c.at); };
            else
                script.onRead = [&pressStop, &c](int read) { pressStop(read, c.at); };
            FakeScanDriver driver(script);
            auto& window = MakeWindow(&driver);
            shown = &window;
            window.Ombrel.XferCount = c.xferCount;
            window.FileNameEdit->setText("Name");
            Format(window, 1);
            ASSERT_TRUE(ScanAndWait(window));
            EXPECT_EQ(window.PageCount, c.pages);
            const auto texts = test::ShownMessageTexts();
            if (c.said) {
                ASSERT_EQ(texts.size(), 1u);
                EXPECT_NE(texts[0].find("The scan was stopped after page " + std::to_string(c.pages) + "."),
                    std::string::npos)
                    << texts[0];
            } else {
                EXPECT_TRUE(texts.empty()) << texts.front();
            }
            window_.reset();
        }
    }

    // A page whose file exists already (another group's) stops the scan: nothing is
    // overwritten, the pages before it are kept, and later pages never start again from
    // page 1.
    TEST_F(ScanWindowTest, APageFileThatExistsStopsTheScanWithoutOverwritingAnything)
    {
        std::ofstream(PicturePath("Name_3.bmp")) << "another group's page";
        FakeScanDriver driver(Pages(5));
        auto& window = MakeWindow(&driver);
        window.FileNameEdit->setText("Name");
        Format(window, 1);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.bmp", "Name_2.bmp", "Name_3.bmp" }));
        EXPECT_EQ(ReadBytes(PicturePath("Name_3.bmp")).size(), std::string("another group's page").size());
        EXPECT_EQ(window.PageCount, 2);
        const auto texts = test::ShownMessageTexts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "Can't open file :  : " + PicturePath("Name_3.bmp") + "\n(" + std::strerror(EEXIST) + ")");
        EXPECT_NE(texts[1].find("stopped at page 3"), std::string::npos) << texts[1];
        EXPECT_LE(driver.Starts(), 4) << "no page is asked for after the failure but the one already started";
    }

    // A PDF group whose document cannot be written: the user is told, and the pages are
    // kept where the user's pictures go (the group's folder, else the documents folder),
    // named in the message and on show, also after the window closed; nothing is left in
    // the temporary folder, which the system may empty. Only when neither folder takes
    // them do they stay there, and the message says what that means.
    TEST_F(ScanWindowTest, APdfGroupThatCannotBeWrittenKeepsItsPagesWhereThePicturesGoAndSaysWhere)
    {
        if (!RunInOwnMountNamespace())
            return;
        const struct {
            const char* name;
            bool picturesReadOnly;
            bool documentsReadOnly;
            bool pageNameTaken; // another group's Name_2.jpg is in the group's folder
            std::string keptIn; // empty: still in the temporary folder
            int error;
        } cases[] = {
            { "the document's name taken meanwhile", false, false, false, pictures_, EEXIST },
            { "a page's name taken too: all pages go elsewhere", false, false, true, documents_, EEXIST },
            { "a read-only folder", true, false, false, documents_, EROFS },
            { "a read-only folder and documents folder", true, true, false, "", EROFS },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            for (const auto& [readOnly, folder] : { std::pair { c.picturesReadOnly, pictures_ },
                     std::pair { c.documentsReadOnly, documents_ } }) {
                if (readOnly) {
                    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0)
                        << std::strerror(errno);
                }
            }
            if (c.pageNameTaken)
                std::ofstream(PicturePath("Name_2.jpg")) << "another group's page";
            const auto before = FilesIn(pictures_);
            FakeScanDriver driver(Pages(2));
            auto& window = MakeWindow(&driver);
            FileMadeAtShow taken(window.SaveFileForm(), c.picturesReadOnly ? "" : PicturePath("Name.pdf"));
            window.FileNameEdit->setText("Name");
            Format(window, 2);
            ASSERT_TRUE(ScanAndWait(window));

            const std::string privateFolder = window.PdfTempBase.substr(0, window.PdfTempBase.rfind('/'));
            const std::string folder = c.keptIn.empty() ? privateFolder : c.keptIn;
            const std::vector<std::string> kept { folder + "/Name.jpg", folder + "/Name_2.jpg" };
            const auto texts = test::ShownMessageTexts();
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].rfind("Can't save file :  : \n" + PicturePath("Name.pdf") + "\n("
                              + std::strerror(c.error) + ")\n\n",
                          0),
                0u)
                << texts[0];
            const std::string said = c.keptIn.empty()
                ? "The scanned pages could not be moved out of the temporary folder, which the system may "
                  "empty when it starts. Please copy them elsewhere:"
                : "The scanned pages are kept as:";
            EXPECT_NE(texts[0].find(said + "\n" + kept[0] + "\n" + kept[1]), std::string::npos) << texts[0];
            EXPECT_EQ(window.InfoSText_FileName->text().toStdString() + " in "
                    + window.LocationEdit->text().toStdString(),
                "Name_2.jpg in " + folder + "/")
                << "the page on show is named by the picture kept, not by the document that is not there";
            window.CloseBtn->click();
            window_.reset();
            // Pages left in the temporary folder are the user's: the clearing of what a
            // killed program left does not take them.
            scanner::ClearAbandonedPrivateFolders();
            for (const std::string& page : kept)
                EXPECT_TRUE(scanner::DecodeJpegFile(page)) << page;
            EXPECT_EQ(fs::exists(privateFolder), c.keptIn.empty())
                << "the temporary folder keeps only what was not moved";
            if (!c.picturesReadOnly) {
                EXPECT_EQ(ReadBytes(PicturePath("Name.pdf")).size(), std::string("someone else's").size());
            }
            if (c.keptIn != pictures_) {
                auto expected = before;
                if (!c.picturesReadOnly)
                    expected.insert(expected.begin(), "Name.pdf");
                EXPECT_EQ(FilesIn(pictures_), expected) << "no page is left in a folder that did not take them all";
            }
            if (c.pageNameTaken) {
                EXPECT_EQ(ReadBytes(PicturePath("Name_2.jpg")).size(), std::string("another group's page").size());
            }
            for (const std::string& mounted : { pictures_, documents_ })
                ::umount2(mounted.c_str(), MNT_DETACH);
            for (const std::string& emptied : { pictures_, documents_, temp_ })
                for (const auto& entry : fs::directory_iterator(emptied))
                    fs::remove_all(entry.path());
        }
    }

    // A JPG group whose last page cannot be saved as its picture (another group's picture
    // has its name): the page on show is named by the bitmap that was kept, not by a
    // picture that is not this group's. When an earlier page was kept so and the last one
    // saved, the last is named by its picture, not by another group's bitmap of its name.
    TEST_F(ScanWindowTest, AFailedConversionNamesTheBitmapKeptForThePageOnShow)
    {
        const struct {
            const char* name;
            int pages;
            std::vector<std::string> others; // another group's files in the folder
            std::vector<std::string> files;
            const char* shown;
        } cases[] = {
            { "the last page kept", 2, { "Name_2.jpg" }, { "Name.jpg", "Name_2.bmp", "Name_2.jpg" }, "Name_2.bmp" },
            { "an earlier page kept", 3, { "Name_2.jpg", "Name_3.bmp" },
                { "Name.jpg", "Name_2.bmp", "Name_2.jpg", "Name_3.bmp", "Name_3.jpg" }, "Name_3.jpg" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StartCase();
            for (const std::string& other : c.others)
                std::ofstream(PicturePath(other)) << "another group's file";
            FakeScanDriver driver(Pages(c.pages));
            auto& window = MakeWindow(&driver);
            window.FileNameEdit->setText("Name");
            Format(window, 0);
            ASSERT_TRUE(ScanAndWait(window));
            EXPECT_EQ(FilesIn(pictures_), c.files);
            ASSERT_EQ(test::ShownMessageTexts().size(), 1u);
            EXPECT_NE(test::ShownMessageTexts()[0].find("(" + std::string(std::strerror(EEXIST)) + ")"), std::string::npos) << test::ShownMessageTexts()[0];
            EXPECT_EQ(window.PageLabel->text(), QString("No. %1 Page.").arg(c.pages));
            EXPECT_EQ(window.InfoSText_FileName->text().toStdString(), c.shown);
            EXPECT_EQ(window.LocationEdit->text().toStdString(), pictures_ + "/");
            window_.reset();
        }
    }

    // A first page that cannot be written says why in the system's words, leaves no
    // torn page, and the window idle without its call to wait.
    TEST_F(ScanWindowTest, AFirstPageThatCannotBeWrittenSaysWhy)
    {
        if (!RunInOwnMountNamespace())
            return;
        const struct {
            const char* name;
            unsigned long flags;
            const char* options;
            int error;
        } cases[] = {
            { "a read-only folder", MS_RDONLY, "size=64k", EROFS },
            { "a full disk", 0, "size=4k", ENOSPC },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            ASSERT_EQ(::mount("tmpfs", pictures_.c_str(), "tmpfs", c.flags, c.options), 0) << std::strerror(errno);
            FakeScanScript script = Pages(2);
            script.pages[0].dib = MakeTestDib(200, 200, 24, 300);
            FakeScanDriver driver(script);
            auto& window = MakeWindow(&driver);
            Format(window, 1);
            ASSERT_TRUE(ScanAndWait(window));
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Can't open file :  : " + PicturePath("Picture.bmp") + "\n("
                                   + std::strerror(c.error) + ")" });
            EXPECT_EQ(window.PageCount, 0);
            EXPECT_TRUE(window.NoteSText->text().isEmpty());
            EXPECT_TRUE(FilesIn(pictures_).empty());
            window_.reset();
            ASSERT_EQ(::umount2(pictures_.c_str(), MNT_DETACH), 0);
        }
    }

    // The end of a scan shows its first page from the picture made of it as it arrived:
    // nothing is read back (a first page whose file another program spoils meanwhile is
    // still shown as it was scanned, and nothing is said).
    TEST_F(ScanWindowTest, TheEndOfAScanShowsItsFirstPageWithoutReadingItBack)
    {
        FakeScanScript script = Pages(2);
        script.pages[0].dib = MakeTestDib(40, 30, 24, 300, 0x20);
        script.onRead = [this](int read) {
            if (read == 2)
                std::ofstream(PicturePath("Name.jpg"), std::ios::trunc) << "spoilt";
        };
        FakeScanDriver driver(script);
        auto& window = MakeWindow(&driver);
        window.FileNameEdit->setText("Name");
        Format(window, 0);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_TRUE(test::ShownMessageTexts().empty()) << test::ShownMessageTexts().front();
        EXPECT_EQ(window.PageLabel->text(), "No. 1 Page.");
        EXPECT_EQ(window.PictureSize, QSize(40, 30));
        ASSERT_FALSE(window.Picture.isNull());
        EXPECT_EQ(window.Picture.pixelColor(5, 5), QColor(0x20, 0x20, 0x20));
        EXPECT_EQ(window.InfoSText_Res->text(), "300 dpi");
    }

    // A page larger than the viewer is held only as large as the viewer shows it: Actual
    // Pixels reads the rest of it from its file, and Save As writes it whole.
    TEST_F(ScanWindowTest, ABigPageIsHeldAsLargeAsItIsShownAndReadAgainForMore)
    {
        FakeScanScript script = Pages(1);
        std::vector<uint8_t>& dib = script.pages[0].dib;
        dib = MakeTestDib(2400, 1800, 24, 300);
        // Each pixel's blue, green and red tell its place.
        const std::size_t stride = 2400 * 3;
        for (std::size_t y = 0; y < 1800; ++y)
            for (std::size_t x = 0; x < 2400; ++x) {
                uint8_t* pixel = dib.data() + 40 + (1799 - y) * stride + 3 * x;
                pixel[0] = static_cast<uint8_t>(x);
                pixel[1] = static_cast<uint8_t>(y);
                pixel[2] = static_cast<uint8_t>(x / 256 + 16 * (y / 256));
            }
        FakeScanDriver driver(script);
        auto& window = WindowWithAPage(driver);
        EXPECT_EQ(window.PictureSize, QSize(2400, 1800));
        EXPECT_LT(window.Picture.width(), 2400);
        EXPECT_EQ(window.InfoSText_Pixel->text(), "2400 x 1800 pixels");
        auto placeOf = [](const QImage& picture, int x, int y) {
            return picture.pixelColor(x, y) == QColor(x / 256 + 16 * (y / 256), y % 256, x % 256);
        };
        window.ActualTBtnClick();
        ASSERT_EQ(window.Picture.size(), QSize(2400, 1800));
        for (const auto& [x, y] : { std::pair { 0, 0 }, { 2399, 1799 }, { 1234, 567 }, { 7, 1700 } })
            EXPECT_TRUE(placeOf(window.Picture, x, y)) << x << ", " << y;
        console::SetNextOpenFileName(QString::fromStdString(other_ + "/whole.bmp"));
        window.SaveBtnClick();
        const auto saved = scanner::LoadDibFromBmp(other_ + "/whole.bmp");
        ASSERT_TRUE(saved);
        EXPECT_TRUE(std::equal(saved->begin() + 40, saved->end(), dib.begin() + 40));
        EXPECT_TRUE(Boxes().empty());
    }

    TEST_F(ScanWindowTest, GroupNamesFollowTheRules)
    {
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        Format(window, 1);

        // A .jpg of the candidate blocks it whatever the format.
        std::ofstream(PicturePath("Picture.jpg")) << "x";
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_TRUE(fs::exists(PicturePath("Picture1.bmp")));
        EXPECT_EQ(window.ScanFileName, PicturePath("Picture1.bmp"));

        // Names that would leave the folder are refused.
        for (const char* bad : { "../Up", "a/b", "..", "." }) {
            SCOPED_TRACE(bad);
            platform::ClearShownMessageBoxes();
            window.FileNameEdit->setText(bad);
            window.ScanBtn->click();
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].request.text, std::string("Can't save file : \n\n") + bad);
        }

        // The full name may be 250 characters long, not 251.
        const std::string folder = pictures_ + "/";
        const std::size_t room = 250 - folder.size() - 4;
        platform::ClearShownMessageBoxes();
        window.FileNameEdit->setMaxLength(1000);
        window.FileNameEdit->setText(QString(static_cast<int>(room + 1), 'n'));
        window.ScanBtn->click();
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].request.text.rfind("Can't save file : \n\n", 0), 0u);
        platform::ClearShownMessageBoxes();
        window.FileNameEdit->setText(QString(static_cast<int>(room), 'n'));
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_TRUE(Boxes().empty());
        EXPECT_TRUE(fs::exists(folder + std::string(room, 'n') + ".bmp"));

        // Empty name or folder.
        platform::ClearShownMessageBoxes();
        window.FileNameEdit->setText("");
        window.ScanBtn->click();
        window.FileNameEdit->setText("Picture");
        window.FilePathEdit->setText("");
        window.ScanBtn->click();
        EXPECT_EQ(test::ShownMessageTexts(), (std::vector<std::string> { "Please input a name for this group of pictures !",
                               "Please choose a place to save this group of pictures !" }));
    }

    TEST_F(ScanWindowTest, WithAllThousandNamesTakenTheUserDecides)
    {
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        Format(window, 1);
        std::ofstream(PicturePath("Picture.bmp")) << "plain";
        for (int i = 1; i <= 1000; ++i)
            std::ofstream(PicturePath("Picture" + std::to_string(i) + ".jpg")) << "x";

        platform::SetNextAnswer(platform::MessageAnswer::No);
        window.ScanBtn->click();
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].request.text, "File existed already ! Overwirte?");
        EXPECT_EQ(Boxes()[0].request.buttons, platform::MessageButtons::YesNo);
        EXPECT_EQ(Boxes()[0].request.caption, "Welcome to the Auto-Connect Scanner");
        EXPECT_EQ(driver.Starts(), 0);
        EXPECT_EQ(ReadBytes(PicturePath("Picture.bmp")).size(), 5u);

        platform::SetNextAnswer(platform::MessageAnswer::Yes);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(window.ScanFileName, PicturePath("Picture.bmp"));
        EXPECT_TRUE(scanner::LoadDibFromBmp(PicturePath("Picture.bmp"))) << "the user agreed: the plain name is replaced";
    }

    // The device's lock: given back after 3 idle minutes, taken again by the next Scan;
    // never taken when the copy of the device record names another PC.
    TEST_F(ScanWindowTest, IdleUnlockAfterThreeMinutesAndRelockAtTheNextScan)
    {
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        EXPECT_EQ(window.TimeoutTimer->interval(), 180000);
        EXPECT_TRUE(window.TimeoutTimer->isActive());
        EXPECT_EQ(window.Locked, 1);

        bus_->advance(180000);
        window.TimeoutTimerTimer();
        EXPECT_EQ(window.Locked, 0);
        EXPECT_FALSE(window.TimeoutTimer->isActive());
        auto requests = bus_->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].code, simbus::SIM_UNLOCK_DEVICE);
        EXPECT_TRUE(requests[0].ok);

        Format(window, 1);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(window.Locked, 1);
        requests = bus_->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].code, simbus::SIM_LOCK_DEVICE);
        EXPECT_TRUE(requests[1].ok);
        EXPECT_TRUE(window.TimeoutTimer->isActive());
    }

    TEST_F(ScanWindowTest, ARefusedRelockClosesTheWindowAndScansNothing)
    {
        // The message names the scanner and says why after its own words, which stay as
        // they are in either language.
        const struct {
            const char* name;
            std::string recordOwner;
            std::string driverOwner;
            const char* language;
            std::string said;
        } cases[] = {
            { "the record names another PC", "OTHER-PC", kHost, "English",
                "This scanner was used by someone !\n\nScanner: Mintra Scanmate 7\n"
                "(Another computer (OTHER-PC) is using it.)" },
            { "the driver refuses the lock", kHost, "OTHER-PC", "English",
                "This scanner was used by someone !\n\nScanner: Mintra Scanmate 7\n"
                "(The server refused this computer's lock; another computer may be using it.)" },
            { "another PC, in Japanese", "OTHER-PC", kHost, "Japanese",
                "This scanner was used by someone !\n\nスキャナ: Mintra Scanmate 7\n"
                "(ほかのコンピュータ (OTHER-PC) が使用しています。)" },
        };
        const std::string language = console::UiLanguage;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            console::UiLanguage = c.language;
            bus_->edit([&c](simbus::BusScenario& s) { s.buses[0].devices[0].owner = c.driverOwner; });
            FakeScanDriver driver(Pages(1));
            auto& window = MakeWindow(&driver);
            window.Locked = 0;
            window.DeviceRecord->Owner = c.recordOwner;
            window.ScanBtn->click();
            console::UiLanguage = language;
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].request.text, c.said);
            EXPECT_FALSE(window.isVisible());
            EXPECT_EQ(driver.Starts(), 0);
            EXPECT_EQ(window.Locked, 0);
            window_.reset();
        }
    }

    TEST_F(ScanWindowTest, PictureInformationTable)
    {
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        const struct {
            int width, height, bits, dpi;
            const char *pixels, *cm, *res, *size, *bitsText;
        } cases[] = {
            { 2480, 3508, 24, 300, "2480 x 3508 pixels", "20.9 x 29.7 cm", "300 dpi", "24.9 MB", "24 bit(s)" },
            { 32, 32, 8, 0, "32 x 32 pixels", "", "", "1024 Bytes", "8 bit(s)" },
            { 33, 33, 8, 0, "33 x 33 pixels", "", "", "1.1 KB", "8 bit(s)" },
            { 30, 30, 8, 100, "30 x 30 pixels", "0.7 x 0.7 cm", "100 dpi", "900 Bytes", "8 bit(s)" },
            { 100, 100, 24, 150, "100 x 100 pixels", "1.6 x 1.6 cm", "150 dpi", "29.3 KB", "24 bit(s)" },
            { 1, 1, 1, 300, "1 x 1 pixels", "", "", "0 Bytes", "1 bit(s)" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pixels);
            window.ShowPicture(QImage(c.width, c.height, QImage::Format_RGB888));
            window.ShowPictureInfo(c.bits, c.dpi);
            EXPECT_EQ(window.InfoSText_Pixel->text(), c.pixels);
            EXPECT_EQ(window.InfoSText_CM->text(), c.cm);
            EXPECT_EQ(window.InfoSText_Res->text(), c.res);
            EXPECT_EQ(window.InfoSText_FSize->text(), c.size);
            EXPECT_EQ(window.InfoSText_Bits->text(), c.bitsText);
            EXPECT_EQ(window.ShownDpi, c.dpi);
        }
    }

    TEST_F(ScanWindowTest, ZoomSteps)
    {
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        window.ShowPicture(QImage(1000, 1000, QImage::Format_RGB888));
        window.FitScale = 47;
        window.Scale = 47;
        std::vector<int> in;
        for (int i = 0; i < 30; ++i) {
            window.ZInTBtnClick();
            in.push_back(window.Scale);
        }
        EXPECT_EQ(in.front(), 50);
        EXPECT_EQ(in[1], 60);
        EXPECT_EQ(in.back(), 300);
        EXPECT_EQ(window.ScaleLabel->text(), "300 %");
        EXPECT_EQ(window.ScanImage->width(), 3000);

        window.Scale = 60;
        std::vector<int> out;
        for (int i = 0; i < 3; ++i) {
            window.ZOutTBtnClick();
            out.push_back(window.Scale);
        }
        EXPECT_EQ(out, (std::vector<int> { 50, 47, 47 }));
        window.FitScale = 40;
        window.Scale = 47;
        window.ZOutTBtnClick();
        EXPECT_EQ(window.Scale, 44);

        window.ActualTBtnClick();
        EXPECT_EQ(window.Scale, 100);
        EXPECT_FALSE(window.ActualTBtn->isEnabled());
        EXPECT_TRUE(window.OPSizeTBtn->isEnabled());
        window.OPSizeTBtnClick();
        EXPECT_TRUE(window.ActualTBtn->isEnabled());
        EXPECT_FALSE(window.OPSizeTBtn->isEnabled());
        EXPECT_LE(window.ScanImage->width(), window.MainPanel->width() - 16);
    }

    TEST_F(ScanWindowTest, SaveAsWritesTheChosenFormatAndNothingBesideIt)
    {
        FakeScanDriver driver(Pages(1, 200));
        auto& window = WindowWithAPage(driver);
        const std::string other = other_;

        console::SetNextOpenFileName(QString::fromStdString(other + "/x.pdf"));
        window.SaveBtnClick();
        console::SetNextOpenFileName(QString::fromStdString(other + "/x.jpg"));
        window.SaveBtnClick();
        console::SetNextOpenFileName(QString::fromStdString(other + "/x.bmp"));
        window.SaveBtnClick();
        // Another suffix takes the chosen filter's (JPEG by default).
        console::SetNextOpenFileName(QString::fromStdString(other + "/x.png"));
        window.SaveBtnClick();
        EXPECT_EQ(FilesIn(other), (std::vector<std::string> { "x.bmp", "x.jpg", "x.pdf", "x.png.jpg" }));
        EXPECT_TRUE(Boxes().empty());
        int status = 0;
        RunCommand("qpdf --check '" + other + "/x.pdf' >/dev/null 2>&1", status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(scanner::GetJpegDensity(other + "/x.jpg"), 200);
        EXPECT_EQ(scanner::ReadBmpResolution(other + "/x.bmp"), 200);
        EXPECT_TRUE(FilesIn(temp_).empty());

        // An existing file is replaced only when the user says so.
        platform::SetNextAnswer(platform::MessageAnswer::No);
        console::SetNextOpenFileName(QString::fromStdString(other + "/x.pdf"));
        const auto before = ReadBytes(other + "/x.pdf");
        fs::remove(other + "/x.jpg");
        std::ofstream(other + "/x.jpg") << "keep";
        console::SetNextOpenFileName(QString::fromStdString(other + "/x.jpg"));
        platform::SetNextAnswer(platform::MessageAnswer::No);
        window.SaveBtnClick();
        window.SaveBtnClick();
        EXPECT_EQ(ReadBytes(other + "/x.pdf"), before);
        EXPECT_EQ(ReadBytes(other + "/x.jpg").size(), 4u);
    }

    // Save As over a file the user agreed to replace: with room on the disk the file is
    // replaced by a whole one that keeps the old file's permissions; on a full disk the
    // old bytes stay, a new name stays free, the user hears why, and no temporary file is
    // left. Per format.
    TEST_F(ScanWindowTest, SaveAsReplacesAFileOnlyWithAWholeOne)
    {
        if (!RunInOwnMountNamespace())
            return;
        // A picture of noise: its files are larger than the one block that a small old
        // file gives back when it is cut short.
        FakeScanScript script = Pages(1, 200);
        script.pages[0].dib = MakeTestDib(120, 90, 24, 200);
        uint32_t noise = 12345;
        for (std::size_t i = 40; i < script.pages[0].dib.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            script.pages[0].dib[i] = static_cast<uint8_t>(noise >> 16);
        }
        FakeScanDriver driver(script);
        auto& window = WindowWithAPage(driver);
        const std::string other = other_;
        ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);

        const struct {
            const char* name;
            std::function<bool(const std::string&)> whole;
        } formats[] = {
            { "x.jpg", [](const std::string& f) { return scanner::GetJpegDensity(f) == 200; } },
            { "x.bmp", [](const std::string& f) { return scanner::ReadBmpResolution(f) == 200; } },
            { "x.pdf",
                [](const std::string& f) {
                    int status = 0;
                    RunCommand("qpdf --check '" + f + "' >/dev/null 2>&1", status);
                    return status == 0;
                } },
        };
        auto saveAs = [&window](const std::string& file) {
            platform::SetNextAnswer(platform::MessageAnswer::Yes);
            console::SetNextOpenFileName(QString::fromStdString(file));
            window.SaveBtnClick();
        };
        for (const auto& f : formats) {
            SCOPED_TRACE(f.name);
            const std::string file = other + "/" + f.name;
            std::ofstream(file) << "the user's old file";
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            saveAs(file);
            EXPECT_TRUE(f.whole(file));
            EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_TRUE(Boxes().size() == 3u) << "only the three questions";

        // The disk fills up: every format keeps the file it was to replace.
        for (const auto& f : formats)
            std::ofstream(other + "/" + f.name) << "the user's old file";
        FillFileSystem(other);
        for (const auto& f : formats) {
            SCOPED_TRACE(f.name);
            const std::string file = other + "/" + f.name;
            const auto before = ReadBytes(file);
            platform::ClearShownMessageBoxes();
            saveAs(file);
            EXPECT_EQ(ReadBytes(file), before);
            EXPECT_EQ(test::ShownMessageTexts().back(),
                "Can't save file :  : " + file + "\n(" + std::strerror(ENOSPC) + ")");
            // A new name on the full disk: no empty or torn file takes it.
            const std::string fresh = other + "/new" + fs::path(f.name).extension().string();
            platform::ClearShownMessageBoxes();
            console::SetNextOpenFileName(QString::fromStdString(fresh));
            window.SaveBtnClick();
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Can't save file :  : " + fresh + "\n(" + std::strerror(ENOSPC) + ")" });
        }
        EXPECT_EQ(FilesIn(other), (std::vector<std::string> { "filler", "x.bmp", "x.jpg", "x.pdf" }));
        EXPECT_TRUE(FilesIn(temp_).empty());
        ::umount2(other.c_str(), MNT_DETACH);
    }

    // Save As PDF makes its page picture in the system's temporary folder: with that
    // folder full, the user hears that it is the temporary folder that has no room, not
    // the document's own, which keeps the old file. The other formats do not use it.
    TEST_F(ScanWindowTest, SaveAsWithTheTemporaryFolderFullNamesThatFolder)
    {
        if (!RunInOwnMountNamespace())
            return;
        FakeScanDriver driver(Pages(1, 200));
        auto& window = WindowWithAPage(driver);
        const std::string other = other_;
        ASSERT_EQ(::mount("tmpfs", temp_.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
        FillFileSystem(temp_);
        const struct {
            const char* name;
            std::string said; // nothing: saved
        } cases[] = {
            { "z.pdf",
                "Can't save file :  : " + other + "/z.pdf\n(" + std::strerror(ENOSPC)
                    + ", in the temporary folder " + temp_ + ")" },
            { "z.jpg", "" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            console::SetNextOpenFileName(QString::fromStdString(other + "/" + c.name));
            window.SaveBtnClick();
            EXPECT_EQ(
                test::ShownMessageTexts(), c.said.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.said });
            EXPECT_EQ(fs::exists(other + "/" + c.name), c.said.empty());
        }
        EXPECT_EQ(FilesIn(temp_), std::vector<std::string> { "filler" });
        ::umount2(temp_.c_str(), MNT_DETACH);
    }

    TEST_F(ScanWindowTest, LinksOpenOnlyExistingFilesAndFoldersThroughTheDesktop)
    {
        platform::UrlRecorder urls;
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        Format(window, 1);
        ASSERT_TRUE(ScanAndWait(window));
        window.LocationEditClick();
        window.InfoSText_FileNameClick();
        window.LocationEdit->setText("/no/such/folder/");
        window.LocationEditClick();
        window.InfoSText_FileNameClick();
        EXPECT_EQ(urls.Urls(), (std::vector<std::string> { "file://" + pictures_ + "/",
                                   "file://" + pictures_ + "/Picture.bmp" }));
    }

    TEST_F(ScanWindowTest, BrowseTakesTheChosenFolderWithItsSeparator)
    {
        FakeScanDriver driver(Pages(1));
        auto& window = MakeWindow(&driver);
        console::SetNextOpenFileName(QString::fromStdString(root_));
        window.BrowseBtnClick();
        EXPECT_EQ(window.FilePathEdit->text().toStdString(), root_ + "/");
        EXPECT_EQ(scanner::ScanBrowseStart, pictures_ + "/");
        console::SetNextOpenFileName(std::nullopt);
        window.BrowseBtnClick();
        EXPECT_EQ(window.FilePathEdit->text().toStdString(), root_ + "/");
        ASSERT_EQ(console::ShownFileDialogs().size(), 2u);
        EXPECT_EQ(console::ShownFileDialogs()[0].caption, "Select a destination folder");
    }

    // The scanner brings the scan window and its wait window in place of the main window's
    // placeholders; making them (at the program's start) lists and opens no scanner.
    TEST_F(ScanWindowTest, TheSubsystemBringsBothFormsWithoutStartingTheScannerLibrary)
    {
        FakeScanDriver driver(Pages(1));
        platform::InstallScanDriver(&driver);
        scanner::ScannerSubsystem subsystem;
        const auto scan = subsystem.MakeForm("NetScanFm");
        const auto wait = subsystem.MakeForm("SaveFileFm");
        ASSERT_TRUE(qobject_cast<scanner::TNetScanFm*>(scan.get()));
        ASSERT_TRUE(qobject_cast<scanner::TSaveFileFm*>(wait.get()));
        EXPECT_EQ(qobject_cast<scanner::TNetScanFm*>(scan.get())->TwainReady, 1);
        EXPECT_TRUE(qobject_cast<scanner::TDataSrcDlg*>(subsystem.MakeForm("DataSrcDlg").get()));
        EXPECT_EQ(driver.SourceListings(), 0);
        EXPECT_EQ(driver.Opens(), 0);
    }

} // namespace
} // namespace veltrane::testing
