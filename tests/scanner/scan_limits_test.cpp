// A page larger than a page can sensibly be, as a backend's parameters tell, is refused
// before a buffer is made for it, on both scanning paths, and the user is told why. SANE
// reads its configuration once per process: each test runs again in a child whose SANE
// knows only the "oversize" backend (tests/scanner/oversize), which reports a page of
// 30000 lines of 20000 colour pixels and fails every read.
#include "wia_fixture.h"

#include "platform/Sanescandriver.h"

namespace veltrane::testing {
namespace {

    // What the refusal says of the oversize backend's page.
    std::string Refusal()
    {
        return platform::PageTooLargeText(30000ull * 20000 * 3);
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

    TEST_F(WiaTest, TheTransferRefusesAPageLargerThanAPageCanBeAndSaysWhy)
    {
        if (!WithOversizeBackend())
            return;
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        nameSteps_ = { Next("Large", 0) };
        RunWia("oversize:page");
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_EQ(Messages(), std::vector<std::string> { Refusal() });
    }

} // namespace
} // namespace veltrane::testing
