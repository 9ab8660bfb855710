// Groups scanned through SANE's test backend end to end: the scan window takes the feeder's
// pages and saves each in the chosen format as it arrives.
#include "scan_fixture.h"

#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Savescanningthread.h"
#include "scanner/Scanfiles.h"
#include "scanner/Scanmessages.h"

#include <QLabel>
#include <QPushButton>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace veltrane::testing {
namespace {

    using ScanGroupTest = ScanTest;

    TEST_F(ScanGroupTest, ThreeFeederPagesBecomeAJpgGroupWithTheirResolutionAndNoBitmapLeft)
    {
        auto& window = MakeWindow();
        FeederColour(window, 150, 3);
        window.FileNameEdit->setText("Name");
        Format(window, 0);
        ASSERT_TRUE(ScanAndWait(window));

        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.jpg", "Name_2.jpg", "Name_3.jpg" }));
        for (const char* name : { "Name.jpg", "Name_2.jpg", "Name_3.jpg" }) {
            const auto picture = scanner::DecodeJpegFile(PicturePath(name));
            ASSERT_TRUE(picture) << name;
            EXPECT_EQ(picture->components, 3);
            const auto bytes = ReadBytes(PicturePath(name));
            ASSERT_GE(bytes.size(), 18u);
            EXPECT_EQ(bytes[13], 1) << "JFIF units: dots per inch";
            EXPECT_EQ((bytes[14] << 8) | bytes[15], 150);
            EXPECT_EQ((bytes[16] << 8) | bytes[17], 150);
        }
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(window.PageCount, 3);
        EXPECT_TRUE(window.PBtn->isEnabled());
        EXPECT_TRUE(window.NBtn->isEnabled());
        EXPECT_EQ(window.NoteSText->text(), " 3 picture(s) were scanned.");
        EXPECT_EQ(window.PageLabel->text(), "No. 1 Page.");
        EXPECT_EQ(window.InfoSText_Res->text(), "150 dpi");
        EXPECT_TRUE(window.TimeoutTimer->isActive());
        EXPECT_FALSE(window.SaveFileForm()->isVisible());

        // Paging wraps both ways.
        window.PBtn->click();
        EXPECT_EQ(window.PageLabel->text(), "No. 3 Page.");
        EXPECT_EQ(window.InfoSText_FileName->text(), "Name_3.jpg");
        window.NBtn->click();
        EXPECT_EQ(window.PageLabel->text(), "No. 1 Page.");
    }

    // The resolution a BMP group's pages carry: trunc(dpi x 39.37 + 0.5) pixels per metre.
    TEST_F(ScanGroupTest, BmpGroupPagesCarryTheirResolutionInPixelsPerMetre)
    {
        const struct {
            int dpi;
            uint32_t ppm;
            const char* shown;
        } cases[] = { { 300, 11811, "300 dpi" }, { 150, 5905, "149 dpi" } };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.dpi);
            for (const auto& entry : fs::directory_iterator(pictures_))
                fs::remove(entry.path());
            auto& window = MakeWindow();
            FeederColour(window, c.dpi, 2);
            window.FileNameEdit->setText("Name");
            Format(window, 1);
            ASSERT_TRUE(ScanAndWait(window));
            ASSERT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.bmp", "Name_2.bmp" }));
            for (const char* name : { "Name.bmp", "Name_2.bmp" }) {
                const auto bytes = ReadBytes(PicturePath(name));
                ASSERT_GE(bytes.size(), 54u);
                EXPECT_EQ(Le32At(bytes, 38), c.ppm);
                EXPECT_EQ(Le32At(bytes, 42), c.ppm);
                EXPECT_TRUE(scanner::DibFromBmpBytes(bytes));
            }
            // The page on show reads its resolution back from the file.
            EXPECT_EQ(window.InfoSText_Res->text(), c.shown);
            window_.reset();
        }
    }

    TEST_F(ScanGroupTest, PdfGroupIsOneCheckedDocumentWhosePagesAreTheJpegFilesAsTheyAre)
    {
        auto& window = MakeWindow();
        FeederColour(window, 150, 3);
        window.FileNameEdit->setText("Name");
        Format(window, 2);
        ASSERT_TRUE(ScanAndWait(window));
        ASSERT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.pdf" }));
        EXPECT_TRUE(Boxes().empty());
        const std::string pdf = PicturePath("Name.pdf");

        int status = 0;
        RunCommand("qpdf --check '" + pdf + "' >/dev/null 2>&1", status);
        EXPECT_EQ(status, 0) << "qpdf --check";
        const std::string info = RunCommand("pdfinfo '" + pdf + "'", status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
        // 20 x 25 mm at 150 dpi: 118 x 148 pixels, x 72 / 150 points.
        const auto page = scanner::ReadJpegInfo(window.PdfTempBase + ".jpg");
        ASSERT_TRUE(page);
        char size[64];
        std::snprintf(size, sizeof size, "%g x %g pts", page->width * 72.0 / 150,
            page->height * 72.0 / 150);
        EXPECT_NE(info.find(size), std::string::npos) << info << "\nwanted: " << size;
        const std::string images = RunCommand("pdfimages -list '" + pdf + "'", status);
        EXPECT_EQ(status, 0);
        int jpegs = 0;
        for (std::size_t at = images.find(" jpeg "); at != std::string::npos; at = images.find(" jpeg ", at + 1))
            ++jpegs;
        EXPECT_EQ(jpegs, 3) << images;

        // Each page's picture is in the document byte for byte.
        const auto document = ReadBytes(pdf);
        const std::string documentText(document.begin(), document.end());
        for (int n = 1; n <= 3; ++n) {
            const std::string picture
                = n == 1 ? window.PdfTempBase + ".jpg" : window.PdfTempBase + "_" + std::to_string(n) + ".jpg";
            const auto bytes = ReadBytes(picture);
            ASSERT_FALSE(bytes.empty()) << picture;
            EXPECT_NE(documentText.find(std::string(bytes.begin(), bytes.end())), std::string::npos) << picture;
        }
        // The page pictures live in a private folder of the temporary folder, and leave
        // with the window.
        EXPECT_EQ(window.PdfTempPending, 1);
        EXPECT_EQ(window.PdfTempBase.rfind(temp_ + "/", 0), 0u);
        EXPECT_EQ(FilesIn(temp_).size(), 1u);
        window.CloseBtn->click();
        EXPECT_TRUE(FilesIn(temp_).empty());
        EXPECT_EQ(FilesIn(pictures_), (std::vector<std::string> { "Name.pdf" }));
    }

    TEST_F(ScanGroupTest, AResolutionAbove600IsBroughtTo600BeforeThePageIsScanned)
    {
        auto& window = MakeWindow();
        FeederColour(window, 1200, 1);
        window.Ombrel.SourceSettings.Extra = { { "br-x", "3" }, { "br-y", "3" } };
        window.FileNameEdit->setText("High");
        Format(window, 0);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(scanner::GetJpegDensity(PicturePath("High.jpg")), 600);
        EXPECT_EQ(window.InfoSText_Res->text(), "600 dpi");
        EXPECT_TRUE(Boxes().empty());
    }

    // A PDF group whose document does not fit on its disk (a tmpfs smaller than the
    // document, in a mount namespace of the test's own): no success is reported, the
    // reason is said, the pages are copied out of the temporary folder to the documents
    // folder (a file system of its own with room) and stay there where the message says
    // (also once the window has closed), and the full folder is as it was: no document,
    // no page, no temporary file, and a document of the user's that the group was to
    // replace keeps its bytes.
    TEST_F(ScanGroupTest, APdfGroupLargerThanItsDiskIsNotSavedAndKeepsItsPages)
    {
        if (!RunInOwnMountNamespace())
            return;
        const struct {
            const char* name;
            bool replace; // every name of the group is taken: the user agrees to replace Name.pdf
        } cases[] = { { "a free name", false }, { "the user's document", true } };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            ASSERT_EQ(::mount("tmpfs", pictures_.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
            ASSERT_EQ(::mount("tmpfs", documents_.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
            if (c.replace) {
                std::ofstream(PicturePath("Name.pdf")) << "the user's document";
                for (int i = 1; i <= 1000; ++i)
                    std::ofstream(PicturePath("Name" + std::to_string(i) + ".pdf"));
                platform::SetNextAnswer(platform::MessageAnswer::Yes);
            }
            const auto before = FilesIn(pictures_);
            auto& window = MakeWindow();
            FeederColour(window, 200, 3);
            window.FileNameEdit->setText("Name");
            Format(window, 2);
            ASSERT_TRUE(ScanAndWait(window));

            ASSERT_EQ(Boxes().size(), c.replace ? 2u : 1u);
            const std::string text = Boxes().back().request.text;
            EXPECT_EQ(text.rfind("Can't save file :  : \n" + PicturePath("Name.pdf"), 0), 0u) << text;
            EXPECT_NE(text.find("(" + std::string(std::strerror(ENOSPC)) + ")"), std::string::npos) << text;
            std::vector<std::string> kept;
            for (int page = 1; page <= 3; ++page)
                kept.push_back(scanner::PageFileName(documents_ + "/Name", page, ".jpg"));
            EXPECT_NE(text.find("The scanned pages are kept as:\n" + kept[0] + "\n" + kept[1] + "\n" + kept[2]),
                std::string::npos)
                << text;
            EXPECT_EQ(FilesIn(pictures_), before);
            if (c.replace) {
                EXPECT_EQ(ReadBytes(PicturePath("Name.pdf")).size(), std::string("the user's document").size());
            }
            EXPECT_NE(window.NoteSText->text().toStdString().find("3 picture(s)"), std::string::npos);
            window.CloseBtn->click();
            window_.reset();
            for (const std::string& page : kept)
                EXPECT_TRUE(scanner::DecodeJpegFile(page)) << page;
            EXPECT_TRUE(FilesIn(temp_).empty()) << "nothing is left in the temporary folder";
            ASSERT_EQ(::umount2(pictures_.c_str(), MNT_DETACH), 0);
            ASSERT_EQ(::umount2(documents_.c_str(), MNT_DETACH), 0);
        }
    }

    // A scanner that went away after it was chosen, or that another program holds: Scan
    // ends with a message that says so, never silently.
    TEST_F(ScanGroupTest, AScannerGoneOrInUseSinceItWasChosenIsSaid)
    {
        const struct {
            const char* name;
            const char* device;
            bool held;
            std::string said;
        } cases[] = {
            { "gone", "test:5", false,
                scanner::ScannerUnavailableText("Noname frontend-tester", "Invalid argument") },
            { "in use", "test:0", true,
                "This scanner was used by someone !\n\nScanner: Noname frontend-tester\n"
                "(Another program or computer is using it.)" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            auto& window = MakeWindow();
            FeederColour(window, 100, 1);
            window.Ombrel.SetDataSource({ "Noname", "virtual device", "Noname frontend-tester", c.device });
            platform::ScanStatus status = platform::ScanStatus::Good;
            std::unique_ptr<platform::ScanDevice> holder;
            if (c.held) {
                holder = platform::ScanDriver().Open(c.device, status);
                ASSERT_NE(holder, nullptr);
            }
            ASSERT_TRUE(ScanAndWait(window));
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].request.text, c.said);
            EXPECT_TRUE(window.NoteSText->text().isEmpty());
            EXPECT_TRUE(FilesIn(pictures_).empty());
            window_.reset();
        }
    }

    // A page that arrives without a line is said to be empty, not a fault of the format.
    TEST_F(ScanGroupTest, APageThatComesBackEmptyIsSaidToBeEmpty)
    {
        auto& window = MakeWindow();
        FeederColour(window, 100, 1);
        window.Ombrel.SourceSettings.Source = "Flatbed";
        // The backend's reader is cancelled after the page only once it runs (its
        // descriptor tells): cancelled while it sets itself up, it can hang the backend.
        window.Ombrel.SourceSettings.Extra.push_back({ "select-fd", "yes" });
        window.Ombrel.SourceSettings.Extra.push_back({ "read-return-value", "SANE_STATUS_EOF" });
        ASSERT_TRUE(ScanAndWait(window));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].request.text, "The scan stopped: The scanner sent an empty page");
        EXPECT_TRUE(window.NoteSText->text().isEmpty());
        EXPECT_TRUE(FilesIn(pictures_).empty());
    }

} // namespace
} // namespace veltrane::testing
