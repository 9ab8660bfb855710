// Scanners that misbehave, on both scanning paths, as the tests' SANE backend "faulty"
// (tests/scanner/faulty) plays them: a read that gives nothing for ever, a slow start, a
// slow cancel and one that never returns, a feeder whose second sheet fails as it starts,
// a page cut short, samples of a depth the program does not take. The windows stay live
// while the device's calls run (a timer of the GUI thread fires while the backend holds
// the call), a stop or a close ends a page that delivers nothing, and every failure is
// said with the pages that were saved. SANE reads its configuration once per process:
// each test runs again in a child whose SANE knows only that backend.
#include "wia_fixture.h"

#include "platform/Sanescandriver.h"
#include "scanner/Scanmessages.h"

#include <QTimer>

namespace veltrane::testing {
namespace {

    using platform::PageRefusal;

    // In the parent: runs the test in a child that can load the backend and returns false.
    // In the child: points SANE at the backend, its slow calls held by files in control,
    // and returns true.
    bool WithFaultyBackend(const std::string& control)
    {
        if (!RunInChild("VELTRANE_SANE_FAULTY", "LD_LIBRARY_PATH=" VELTRANE_SANE_BACKENDS_DIR))
            return false;
        setenv("SANE_CONFIG_DIR", VELTRANE_SOURCE_DIR "/tests/scanner/faulty/sane", 1);
        fs::create_directories(control);
        setenv("VELTRANE_FAULTY_DIR", control.c_str(), 1);
        return true;
    }

    bool Exists(const std::string& file)
    {
        return fs::exists(file);
    }

    // Watches a slow call of the backend from the GUI thread: while the backend holds it
    // (entered, not released), each turn of the timer counts; after three turns the call
    // is let go. Turns counted prove that the GUI thread served its events meanwhile.
    class HeldCall {
    public:
        HeldCall(const std::string& control, const std::string& call, std::function<bool()> alsoWhile = {})
            : entered_(control + "/" + call + "-entered")
            , release_(control + "/" + call + "-release")
            , left_(control + "/" + call + "-left")
            , count_(control + "/" + call + "-count")
            , alsoWhile_(std::move(alsoWhile))
        {
            QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
            timer_.start(10);
        }
        ~HeldCall() { Release(); }
        void Release() { std::ofstream(release_).put('1'); }
        bool Released() const { return Exists(release_); }
        // Turns served while the call was held.
        int Turns() const { return turns_; }
        // How often the call was entered.
        int Calls() const
        {
            std::ifstream in(count_);
            return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        }
        int CallsWhileHeld() const { return callsWhileHeld_; }

    private:
        void turn()
        {
            if (!Exists(entered_) || Exists(left_) || Released())
                return;
            if (alsoWhile_ && !alsoWhile_())
                return;
            if (++turns_ >= 3) {
                callsWhileHeld_ = Calls();
                Release();
            }
        }
        std::string entered_;
        std::string release_;
        std::string left_;
        std::string count_;
        std::function<bool()> alsoWhile_;
        QTimer timer_;
        int turns_ = 0;
        int callsWhileHeld_ = 0;
    };

    using ScanDeviceThreadTest = ScanTest;

    TEST_F(ScanDeviceThreadTest, AReadThatNeverDeliversEndsAtStopAtCloseAndAfterTheBound)
    {
        if (!WithFaultyBackend(root_ + "/control"))
            return;
        enum class End { Stop, Close, Bound };
        const struct {
            const char* name;
            End end;
        } cases[] = { { "Stop", End::Stop }, { "the window's close", End::Close }, { "the bound", End::Bound } };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StartCase();
            platform::SetNoProgressBound(c.end == End::Bound ? std::chrono::milliseconds(300) : std::chrono::minutes(10));
            auto& window = MakeWindow();
            platform::TW_IDENTITY source;
            source.DeviceName = "faulty:endless";
            source.ProductName = "Noname Endless";
            window.Ombrel.SetDataSource(source);
            window.FileNameEdit->setText("Endless");
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            window.ScanBtn->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.StopBtn->isEnabled(); }, 60000));
            if (c.end == End::Stop)
                window.StopBtn->click();
            else if (c.end == End::Close)
                window.close();
            if (c.end == End::Close) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 60000)) << "the window stays";
            } else {
                ASSERT_TRUE(QTest::qWaitFor([&] { return window.Idle(); }, 60000)) << "the scan goes on";
                window.CloseBtn->click();
                EXPECT_FALSE(window.isVisible());
            }
            EXPECT_EQ(window.PageCount, 0);
            EXPECT_TRUE(FilesIn(pictures_).empty());
            const std::vector<std::string> said = c.end == End::Bound
                ? std::vector<std::string> { StoppedBy(platform::NoProgressRefusal()) }
                : std::vector<std::string> {};
            EXPECT_EQ(test::ShownMessageTexts(), said);
        }
    }

    TEST_F(WiaTest, ATransferThatNeverDeliversEndsAtCancelAndAfterTheBound)
    {
        if (!WithFaultyBackend(root_ + "/control"))
            return;
        for (const bool bound : { false, true }) {
            SCOPED_TRACE(bound ? "the bound" : "Cancel");
            StartCase();
            platform::SetNoProgressBound(bound ? std::chrono::milliseconds(300) : std::chrono::minutes(10));
            QTimer cancel;
            if (!bound) {
                // Cancel is pressed once the transfer runs (the step's events are served).
                beforeTransfer_ = [&cancel](scanner::TNetWIASaveFm& form) {
                    QObject::connect(&cancel, &QTimer::timeout, &form, [&form, &cancel] {
                        cancel.stop();
                        form.CancelBtn->click();
                    });
                    cancel.start(50);
                };
            }
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            nameSteps_ = { Next("Endless", 1) };
            RunWia("faulty:endless");
            beforeTransfer_ = nullptr;
            EXPECT_TRUE(scanner::WiaTransferEnded);
            EXPECT_TRUE(FilesIn(pictures_).empty());
            const std::vector<std::string> said = bound
                ? std::vector<std::string> { StoppedBy(platform::NoProgressRefusal()) }
                : std::vector<std::string> { "The user canceled the scan job." };
            EXPECT_EQ(test::ShownMessageTexts(), said);
        }
    }

    // A slow start and a slow cancel run while the GUI thread serves its events; the
    // scan window is idle again while the cancel still runs, which it called once.
    TEST_F(ScanDeviceThreadTest, TheScanWindowStaysLiveThroughASlowStartAndASlowCancel)
    {
        const std::string control = root_ + "/control";
        if (!WithFaultyBackend(control))
            return;
        for (const std::string call : { "start", "cancel" }) {
            SCOPED_TRACE(call);
            StartCase();
            auto& window = MakeWindow();
            platform::TW_IDENTITY source;
            source.DeviceName = "faulty:slow-" + call;
            source.ProductName = source.DeviceName;
            window.Ombrel.SetDataSource(source);
            window.FileNameEdit->setText(QString::fromStdString(call));
            // The cancel is let go only once the window is idle again.
            HeldCall held(control, call, [&] { return call == "start" || window.Idle(); });
            ASSERT_TRUE(ScanAndWait(window));
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.Released(); }, 60000)) << "never served while held";
            EXPECT_GE(held.Turns(), 3);
            EXPECT_EQ(held.CallsWhileHeld(), 1);
            EXPECT_EQ(window.PageCount, 1);
            EXPECT_TRUE(test::ShownMessageTexts().empty());
            window.CloseBtn->click();
            EXPECT_FALSE(window.isVisible());
            for (const char* end : { "-entered", "-release", "-left", "-count" })
                fs::remove(control + "/" + call + end);
        }
    }

    TEST_F(WiaTest, TheTransferStepStaysLiveThroughASlowStartAndASlowCancel)
    {
        const std::string control = root_ + "/control";
        if (!WithFaultyBackend(control))
            return;
        for (const std::string call : { "start", "cancel" }) {
            SCOPED_TRACE(call);
            StartCase();
            HeldCall held(control, call);
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            nameSteps_ = { Next("Slow", 1) };
            RunWia("faulty:slow-" + call);
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.Released(); }, 60000)) << "never served while held";
            EXPECT_GE(held.Turns(), 3);
            EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Slow.bmp" });
            EXPECT_TRUE(test::ShownMessageTexts().empty());
        }
    }

    // A cancel that never returns keeps the device's own thread, not the window: the scan
    // ends, the window closes, and the process ends with that thread left in the backend.
    TEST_F(ScanDeviceThreadTest, ACancelThatNeverReturnsKeepsNeitherTheWindowNorTheProcess)
    {
        const std::string control = root_ + "/control";
        if (!WithFaultyBackend(control))
            return;
        auto& window = MakeWindow();
        platform::TW_IDENTITY source;
        source.DeviceName = "faulty:stuck-cancel";
        source.ProductName = "Noname Stuck cancel";
        window.Ombrel.SetDataSource(source);
        ASSERT_TRUE(ScanAndWait(window, 60000));
        EXPECT_EQ(window.PageCount, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(control + "/cancel-entered"); }, 60000));
        window.CloseBtn->click();
        EXPECT_FALSE(window.isVisible());
    }

    // The feeder's second sheet fails as it starts: both paths keep the first page and say
    // why the scan stopped with it; a scanner taken by another program meanwhile is named.
    TEST_F(WiaTest, ASecondSheetThatFailsAsItStartsIsSaidWithThePageSavedOnBothPaths)
    {
        if (!WithFaultyBackend(root_ + "/control"))
            return;
        const struct {
            const char* device;
            std::string why;
        } cases[] = {
            { "jam-second", scanner::ScanStoppedText("Document feeder jammed", std::nullopt) },
            { "cover-second", scanner::ScanStoppedText("Scanner cover is open", std::nullopt) },
            { "busy-second", scanner::ScannerInUseText("faulty:busy-second", scanner::InUseElsewhereText()) },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.device);
            const std::string device = std::string("faulty:") + c.device;
            StartCase();
            scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
            nameSteps_ = { Next("Picture", 1) };
            RunWia(device);
            EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Picture.bmp" });
            EXPECT_EQ(test::ShownMessageTexts(),
                std::vector<std::string> { scanner::ArrivedPagesText(c.why, 1, true, PicturePath("Picture.bmp")) });

            StartCase();
            auto& window = MakeWindow();
            platform::TW_IDENTITY source;
            source.DeviceName = device;
            source.ProductName = device;
            window.Ombrel.SetDataSource(source);
            Format(window, 1);
            ASSERT_TRUE(ScanAndWait(window, 60000));
            EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Picture.bmp" });
            EXPECT_EQ(test::ShownMessageTexts(),
                std::vector<std::string> { scanner::ArrivedPagesText(c.why, 1, true, PicturePath("Picture.bmp")) });
            window.CloseBtn->click();
        }
    }

    // A page that ends before the lines it announced is kept with those and said; one of
    // 4-bit samples is refused with what was wrong, not SANE's "Operation not supported".
    TEST_F(WiaTest, APageCutShortIsKeptAndSaidAndAnUnknownDepthIsNamedOnBothPaths)
    {
        if (!WithFaultyBackend(root_ + "/control"))
            return;
        PageRefusal cut;
        cut.kind = PageRefusal::Kind::CutShort;
        cut.lines = 5;
        cut.announced = 8;
        PageRefusal depth;
        depth.kind = PageRefusal::Kind::Depth;
        depth.pixelsPerLine = 16;
        depth.bytesPerLine = 8;
        depth.depth = 4;
        StartCase();
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        nameSteps_ = { Next("Short", 1) };
        RunWia("faulty:short-page");
        ASSERT_EQ(FilesIn(pictures_), std::vector<std::string> { "Short.bmp" });
        EXPECT_EQ(Le32At(ReadBytes(PicturePath("Short.bmp")), 22), 5u) << "the lines that arrived";
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { scanner::ArrivedPagesText(
                                                 scanner::PageRefusalText(cut), 1, true, PicturePath("Short.bmp")) });
        StartCase();
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        nameSteps_ = { Next("Deep", 1) };
        RunWia("faulty:depth-4");
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { StoppedBy(depth) });

        StartCase();
        auto& window = MakeWindow();
        platform::TW_IDENTITY source;
        source.DeviceName = "faulty:short-page";
        source.ProductName = source.DeviceName;
        window.Ombrel.SetDataSource(source);
        window.FileNameEdit->setText("Short");
        Format(window, 1);
        ASSERT_TRUE(ScanAndWait(window, 60000));
        EXPECT_EQ(Le32At(ReadBytes(PicturePath("Short.bmp")), 22), 5u);
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { scanner::ArrivedPagesText(
                                                 scanner::PageRefusalText(cut), 1, true, PicturePath("Short.bmp")) });
        StartCase();
        source.DeviceName = "faulty:depth-4";
        window.Ombrel.SetDataSource(source);
        ASSERT_TRUE(ScanAndWait(window, 60000));
        EXPECT_TRUE(FilesIn(pictures_).empty());
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { StoppedBy(depth) });
    }

} // namespace
} // namespace veltrane::testing
