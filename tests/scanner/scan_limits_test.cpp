// Pages the program must refuse, as a backend's parameters tell, on both scanning paths: a
// page larger than a page can sensibly be (also when only a later frame of a three-pass
// page says so) is refused before a buffer is made for it, and a page whose lines have no
// pixels or are shorter than its width after it was read; the user is told what was wrong
// and the window stays usable. SANE reads its configuration once per process: each test
// runs again in a child whose SANE knows only the "oversize" backend
// (tests/scanner/oversize), whose devices report those pages.
#include "wia_fixture.h"

#include "platform/Sanescandriver.h"
#include "scanner/Scanmessages.h"

#include <climits>

namespace veltrane::testing {
namespace {

    using platform::PageRefusal;

    PageRefusal TooLarge(uint64_t bytes)
    {
        PageRefusal refusal;
        refusal.kind = PageRefusal::Kind::TooLarge;
        refusal.bytes = bytes;
        return refusal;
    }

    // What the refusal says of the oversize backend's page.
    std::string Refusal()
    {
        return scanner::PageRefusalText(TooLarge(30000ull * 20000 * 3));
    }

    // The backend's devices whose pages are refused, and what the user is told of each.
    struct RefusedPage {
        const char* device;
        PageRefusal refusal;
    };
    std::vector<RefusedPage> RefusedPages()
    {
        constexpr uint64_t kMost = INT_MAX;
        PageRefusal noPixels;
        noPixels.kind = PageRefusal::Kind::NoPixels;
        noPixels.pixelsPerLine = 0;
        noPixels.bytesPerLine = 8;
        noPixels.depth = 8;
        PageRefusal shortLines;
        shortLines.kind = PageRefusal::Kind::ShortLines;
        shortLines.bytes = 300;
        shortLines.pixelsPerLine = 100;
        shortLines.bytesPerLine = 50;
        shortLines.colour = true;
        shortLines.depth = 8;
        return {
            // The red frame's 16 bytes, and the green and blue frames as the green one
            // tells its length.
            { "oversize:second-frame", TooLarge(16 + 2 * kMost * kMost) },
            { "oversize:third-frame", TooLarge(32 + 200000ull * 200000) },
            { "oversize:no-pixels", noPixels },
            { "oversize:short-lines", shortLines },
        };
    }

    // In the parent: runs the test in a child that can load the backend and returns false.
    // In the child: points SANE at the backend's configuration and returns true.
    bool WithOversizeBackend()
    {
        if (!RunInChild("VELTRANE_SANE_OVERSIZE", "LD_LIBRARY_PATH=" VELTRANE_SANE_BACKENDS_DIR))
            return false;
        setenv("SANE_CONFIG_DIR", VELTRANE_SOURCE_DIR "/tests/scanner/oversize/sane", 1);
        return true;
    }

    using ScanLimitsTest = ScanTest;

    TEST_F(ScanLimitsTest, TheScanWindowRefusesAPageLargerThanAPageCanBeAndSaysWhy)
    {
        if (!WithOversizeBackend())
            return;
        auto& window = MakeWindow();
        ASSERT_EQ(window.Ombrel.DataSource()->ProductName, "Noname Oversize");
        window.FileNameEdit->setText("Large");
        Format(window, 0);
        ASSERT_TRUE(ScanAndWait(window));
        EXPECT_EQ(window.PageCount, 0);
        EXPECT_TRUE(FilesIn(pictures_).empty());
        ASSERT_EQ(Boxes().size(), 1u);
        const std::string text = Boxes()[0].request.text;
        EXPECT_NE(text.find(Refusal()), std::string::npos) << text;
    }

    // A page the window cannot take ends the scan with what was wrong with it, and the
    // window is idle again and can be left (a later frame too large for memory once threw
    // out of the transfer and left the window busy for good).
    TEST_F(ScanLimitsTest, APageTheScanWindowCannotTakeEndsTheScanWithWhatWasWrongAndTheWindowUsable)
    {
        if (!WithOversizeBackend())
            return;
        auto& window = MakeWindow();
        window.FileNameEdit->setText("Refused");
        Format(window, 0);
        for (const RefusedPage& page : RefusedPages()) {
            SCOPED_TRACE(page.device);
            platform::ClearShownMessageBoxes();
            platform::TW_IDENTITY source;
            source.DeviceName = page.device;
            source.ProductName = page.device;
            window.Ombrel.SetDataSource(source);
            ASSERT_TRUE(ScanAndWait(window, 60000)) << "the window stays busy";
            EXPECT_EQ(window.PageCount, 0);
            EXPECT_TRUE(FilesIn(pictures_).empty());
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { StoppedBy(page.refusal) });
        }
        window.CloseBtn->click();
        EXPECT_FALSE(window.isVisible());
    }

    TEST_F(WiaTest, TheTransferRefusesAPageLargerThanAPageCanBeAndSaysWhy)
    {
        if (!WithOversizeBackend())
            return;
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        nameSteps_ = { Next("Large", 0) };
        RunWia("oversize:page");
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "The scan stopped: " + Refusal() });
    }

    // The same pages on the WIA-style path, whose transfer runs on the GUI thread: the
    // step says what was wrong and ends with Close (a later frame too large for memory
    // once ended the program).
    TEST_F(WiaTest, APageTheTransferCannotTakeEndsTheScanWithWhatWasWrong)
    {
        if (!WithOversizeBackend())
            return;
        for (const RefusedPage& page : RefusedPages()) {
            SCOPED_TRACE(page.device);
            platform::ClearShownMessageBoxes();
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            nameSteps_ = { Next("Refused", 0) };
            RunWia(page.device);
            EXPECT_TRUE(FilesIn(pictures_).empty());
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { StoppedBy(page.refusal) });
            EXPECT_TRUE(scanner::WiaTransferEnded);
            EXPECT_EQ(saveForm_->CancelBtn->text(), "Close");
            EXPECT_FALSE(saveForm_->BackBtn->isEnabled());
        }
    }

} // namespace
} // namespace veltrane::testing
