// Scanners that misbehave, on both scanning paths, as the tests' SANE backend "faulty"
// (tests/scanner/faulty) plays them: a read that gives nothing for ever or never comes
// back, an option that never comes back, a slow start, a slow cancel and one that never
// returns, a feeder whose second sheet fails as it starts, pages cut short or of a shape
// the program refuses, a scanner the user may not use. The windows stay live while the
// device's calls run (a timer of the GUI thread fires while the backend holds the call),
// a stop or a close ends a page that delivers nothing, and every failure is said with the
// pages that were saved. SANE reads its configuration once per process: each test runs
// again in a child whose SANE knows only that backend.
#include "wia_fixture.h"

#include "platform/Sanescandriver.h"
#include "scanner/Scanmessages.h"

#include <QTimer>

#include <chrono>

namespace veltrane::testing {
namespace {

    using platform::PageRefusal;
    using namespace std::chrono_literals;

    bool Exists(const std::string& file)
    {
        return fs::exists(file);
    }

    // The scanning paths: the scan window (the source picker's way) and the WIA-style
    // steps.
    enum class Path { Window, Wia };
    const char* PathName(Path path)
    {
        return path == Path::Window ? "the scan window" : "the WIA-style steps";
    }

    // Watches a slow call of the backend from the GUI thread: while the backend holds it
    // (entered, not released) and alsoWhile holds, each turn of the timer counts; after
    // three turns the call is let go. Turns counted prove that the GUI thread served its
    // events meanwhile. Let go at the latest when the watch ends, its files then removed.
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
        ~HeldCall()
        {
            timer_.stop();
            Release();
            // The backend has left the call before the next case holds it again.
            if (Exists(entered_)) {
                EXPECT_TRUE(QTest::qWaitFor([this] { return Exists(left_); }, 60000))
                    << "the backend stays in the call";
            }
            for (const std::string& file : { entered_, release_, left_, count_ })
                fs::remove(file);
        }
        void Release() { std::ofstream(release_).put('1'); }
        bool Entered() const { return Exists(entered_); }
        // The backend came back from the call (let go, or after its own 30 seconds).
        bool Left() const { return Exists(left_); }
        bool Released() const { return Exists(release_); }
        // Turns served while the call was held.
        int Turns() const { return turns_; }
        // How often the call was entered.
        int Calls() const
        {
            std::ifstream in(count_);
            return static_cast<int>(
                std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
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

    PageRefusal Refused(PageRefusal::Kind kind, int depth = 0)
    {
        PageRefusal refusal;
        refusal.kind = kind;
        refusal.depth = depth;
        return refusal;
    }

    PageRefusal CutShort(int64_t lines, int64_t announced)
    {
        PageRefusal note = Refused(PageRefusal::Kind::CutShort);
        note.lines = lines;
        note.announced = announced;
        return note;
    }

    class ScanDeviceThreadTest : public WiaTest {
    protected:
        // In the parent: runs the test in a child that can load the backend and returns
        // false. In the child: points SANE at the backend, its slow calls held by files in
        // control_, and returns true.
        bool WithFaultyBackend()
        {
            if (!RunInChild("VELTRANE_SANE_FAULTY", "LD_LIBRARY_PATH=" VELTRANE_SANE_BACKENDS_DIR))
                return false;
            setenv("SANE_CONFIG_DIR", VELTRANE_SOURCE_DIR "/tests/scanner/faulty/sane", 1);
            control_ = root_ + "/control";
            fs::create_directories(control_);
            setenv("VELTRANE_FAULTY_DIR", control_.c_str(), 1);
            return true;
        }

        // The scan window with the backend's device as its source, its group named name.
        scanner::TNetScanFm& WindowOn(const std::string& device, const std::string& name = "Picture")
        {
            auto& window = MakeWindow();
            platform::TW_IDENTITY source;
            source.DeviceName = "faulty:" + device;
            source.ProductName = source.DeviceName;
            window.Ombrel.SetDataSource(source);
            window.FileNameEdit->setText(QString::fromStdString(name));
            return window;
        }

        // One scan of the device through the path into a BMP group of that name; false
        // when the scan window never came back to idle. The window stays open for a look.
        bool Scan(Path path, const std::string& device, const std::string& name = "Picture")
        {
            if (path == Path::Wia) {
                scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
                nameSteps_ = { Next(name, 1) };
                RunWia("faulty:" + device);
                return true;
            }
            auto& window = WindowOn(device, name);
            Format(window, 1);
            return ScanAndWait(window, 60000);
        }

        // The path's scan is over: the scan window idle, the transfer step ended.
        bool Ended(Path path) const
        {
            return path == Path::Window ? window_ && window_->Idle() : scanner::WiaTransferEnded;
        }

        std::string control_;
    };

    // A read that gives nothing for ever (SANE's GOOD with no bytes) or that never comes
    // back: a stop, the window's close or the bound ends it on both paths, the bound with
    // a message, and nothing is kept.
    TEST_F(ScanDeviceThreadTest, AReadThatNeverDeliversEndsAtStopAtCloseAndAfterTheBound)
    {
        if (!WithFaultyBackend())
            return;
        platform::SetStopGrace(200ms);
        enum class End { Stop, Close, Bound };
        const char* endNames[] = { "Stop", "the window's close", "the bound" };
        for (const Path path : { Path::Window, Path::Wia })
            for (const End end : { End::Stop, End::Close, End::Bound })
                for (const std::string device : { "endless", "stuck-read" }) {
                    SCOPED_TRACE(
                        std::string(PathName(path)) + ", " + endNames[static_cast<int>(end)] + ", " + device);
                    StartCase();
                    HeldCall held(control_, "read", [] { return false; });
                    platform::SetNoProgressBound(end == End::Bound ? 300ms : 10min);
                    bool closed = false;
                    if (path == Path::Wia) {
                        QTimer press;
                        // Cancel, or the close box, once the transfer runs.
                        beforeTransfer_ = [&](scanner::TNetWIASaveFm& form) {
                            if (end == End::Bound)
                                return;
                            QObject::connect(&press, &QTimer::timeout, &form, [&] {
                                press.stop();
                                if (end == End::Stop)
                                    form.CancelBtn->click();
                                else
                                    form.close();
                            });
                            press.start(50);
                        };
                        ASSERT_TRUE(Scan(path, device));
                        beforeTransfer_ = nullptr;
                        EXPECT_TRUE(scanner::WiaTransferEnded);
                    } else {
                        auto& window = WindowOn(device);
                        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
                        window.ScanBtn->click();
                        ASSERT_TRUE(QTest::qWaitFor([&] { return window.StopBtn->isEnabled(); }, 60000));
                        if (end == End::Stop)
                            window.StopBtn->click();
                        else if (end == End::Close)
                            window.close();
                        if (end == End::Close) {
                            EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 60000))
                                << "the window stays";
                            closed = true;
                        } else {
                            ASSERT_TRUE(QTest::qWaitFor([&] { return window.Idle(); }, 60000))
                                << "the scan goes on";
                        }
                        EXPECT_EQ(window.PageCount, 0);
                    }
                    EXPECT_TRUE(FilesIn(pictures_).empty());
                    EXPECT_FALSE(held.Left()) << "the scan waited for the backend";
                    std::vector<std::string> said;
                    if (end == End::Bound)
                        said = { StoppedBy(platform::NoProgressRefusal()) };
                    else if (path == Path::Wia)
                        said = { "The user canceled the scan job." };
                    EXPECT_EQ(test::ShownMessageTexts(), said);
                    if (path == Path::Window && !closed) {
                        window_->CloseBtn->click();
                        EXPECT_FALSE(window_->isVisible());
                    }
                }
    }

    // Stop while the scanner starts a page: a start that comes back within the grace is
    // heard, and the page it started is read whole and kept (it was once given up as soon
    // as its read was asked, the sheet gone through the scanner for nothing).
    // A backend slow to find its scanners: the picker's listing leaves the window live and
    // lists them when they come; one that never answers lists none after the bound.
    TEST_F(ScanDeviceThreadTest, TheScannersAreListedWithTheWindowLive)
    {
        if (!WithFaultyBackend())
            return;
        auto& window = MakeWindow();
        std::ofstream(control_ + "/list-slow").put('1');
        for (const bool answers : { true, false }) {
            SCOPED_TRACE(answers ? "the listing answers" : "the listing never answers");
            platform::SetNoProgressBound(answers ? 10min : 300ms);
            HeldCall held(control_, "list", [answers] { return answers; });
            platform::TW_IDENTITY first;
            const uint16_t listed = window.Ombrel.DsmIdentity(platform::MSG_GETFIRST, first);
            if (answers) {
                EXPECT_GE(held.Turns(), 3) << "the window's timer did not run during the listing";
                ASSERT_EQ(listed, platform::TWRC_SUCCESS);
                EXPECT_EQ(first.DeviceName, "faulty:endless");
            } else {
                EXPECT_TRUE(held.Entered());
                EXPECT_FALSE(held.Left());
                EXPECT_EQ(listed, platform::TWRC_ENDOFLIST);
            }
        }
    }

    TEST_F(ScanDeviceThreadTest, AStopDuringAStartThatComesBackSoonKeepsThePageItStarted)
    {
        if (!WithFaultyBackend())
            return;
        platform::SetStopGrace(10min);
        HeldCall held(control_, "start", [] { return false; });
        auto& window = WindowOn("slow-start", "Late");
        Format(window, 1);
        scanner::SetNextDeviceDialogAnswer(platform::ScanOptions {});
        window.ScanBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.Entered() && window.StopBtn->isEnabled(); }, 60000));
        window.StopBtn->click();
        held.Release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Idle(); }, 60000));
        EXPECT_EQ(window.PageCount, 1);
        EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Late.bmp" });
        EXPECT_TRUE(test::ShownMessageTexts().empty());
    }

    // An option the backend never answers, while the source is set up before the scan: the
    // bound ends the wait on both paths (on the WIA-style path before any window of the
    // scan's own is shown, where nothing else could) with a message, and the scan window's
    // Stop ends it sooner, without one; the scan does not start.
    TEST_F(ScanDeviceThreadTest, AnOptionThatNeverComesBackEndsAtStopOrAfterTheBound)
    {
        if (!WithFaultyBackend())
            return;
        platform::SetStopGrace(200ms);
        const struct {
            Path path;
            bool stop;
        } cases[] = { { Path::Window, false }, { Path::Window, true }, { Path::Wia, false } };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(PathName(c.path)) + (c.stop ? ", Stop" : ", the bound"));
            StartCase();
            platform::SetNoProgressBound(c.stop ? 10min : 300ms);
            HeldCall held(control_, "option", [] { return false; });
            // Stop is pressed while the backend holds the option (the window's events
            // are served meanwhile).
            QTimer stop;
            QObject::connect(&stop, &QTimer::timeout, [&] {
                if (held.Entered() && window_ && window_->StopBtn->isEnabled())
                    window_->StopBtn->click();
            });
            if (c.stop)
                stop.start(10);
            ASSERT_TRUE(Scan(c.path, "stuck-option"));
            EXPECT_TRUE(held.Entered());
            EXPECT_FALSE(held.Left()) << "the scan waited for the backend";
            EXPECT_TRUE(FilesIn(pictures_).empty());
            // SANE's words, once it runs.
            const std::string ioError = platform::ScanDriver().StatusText(platform::ScanStatus::IoError);
            std::vector<std::string> said;
            if (c.path == Path::Wia)
                said = { scanner::ScannerUnavailableText(
                    "faulty:stuck-option", scanner::WiaReasonText(platform::WIA_ERROR_DEVICE_COMMUNICATION)) };
            else if (!c.stop)
                said = { "The scan cannot start." + scanner::FailureReason(ioError) };
            EXPECT_EQ(test::ShownMessageTexts(), said);
        }
    }

    // A slow start and a slow cancel run while the GUI thread serves its events, each
    // called once; the scan is over while the cancel still runs.
    TEST_F(ScanDeviceThreadTest, BothPathsStayLiveThroughASlowStartAndASlowCancel)
    {
        if (!WithFaultyBackend())
            return;
        for (const Path path : { Path::Window, Path::Wia })
            for (const std::string call : { "start", "cancel" }) {
                SCOPED_TRACE(std::string(PathName(path)) + ", " + call);
                StartCase();
                HeldCall held(control_, call, [&] { return call == "start" || Ended(path); });
                ASSERT_TRUE(Scan(path, "slow-" + call, call));
                ASSERT_TRUE(QTest::qWaitFor([&] { return held.Released(); }, 60000))
                    << "never served while held";
                EXPECT_GE(held.Turns(), 3);
                EXPECT_EQ(held.CallsWhileHeld(), 1);
                EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { call + ".bmp" });
                EXPECT_TRUE(test::ShownMessageTexts().empty());
            }
    }

    // A cancel that never returns keeps the device's own thread, not the window: the scan
    // ends, the window closes, and the process ends with that thread left in the backend.
    TEST_F(ScanDeviceThreadTest, ACancelThatNeverReturnsKeepsNeitherTheWindowNorTheProcess)
    {
        if (!WithFaultyBackend())
            return;
        // The second opening waits no longer than this for the first one's close.
        platform::SetNoProgressBound(1s);
        for (const Path path : { Path::Window, Path::Wia }) {
            SCOPED_TRACE(PathName(path));
            StartCase();
            fs::remove(control_ + "/cancel-entered");
            ASSERT_TRUE(Scan(path, "stuck-cancel"));
            EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Picture.bmp" });
            EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(control_ + "/cancel-entered"); }, 60000));
        }
        window_->CloseBtn->click();
        EXPECT_FALSE(window_->isVisible());
    }

    // The feeder's second sheet fails as it starts: both paths keep the first page and say
    // why the scan stopped with it; a scanner taken by another program meanwhile is named.
    TEST_F(ScanDeviceThreadTest, ASecondSheetThatFailsAsItStartsIsSaidWithThePageSavedOnBothPaths)
    {
        if (!WithFaultyBackend())
            return;
        const struct {
            const char* device;
            std::string why;
        } cases[] = {
            { "jam-second", scanner::ScanStoppedText("Document feeder jammed", std::nullopt) },
            { "cover-second", scanner::ScanStoppedText("Scanner cover is open", std::nullopt) },
            { "busy-second", scanner::ScannerInUseText("faulty:busy-second", scanner::InUseElsewhereText()) },
        };
        for (const Path path : { Path::Window, Path::Wia })
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(PathName(path)) + ", " + c.device);
                StartCase();
                ASSERT_TRUE(Scan(path, c.device));
                EXPECT_EQ(FilesIn(pictures_), std::vector<std::string> { "Picture.bmp" });
                EXPECT_EQ(test::ShownMessageTexts(),
                    std::vector<std::string> {
                        scanner::ArrivedPagesText(c.why, 1, true, PicturePath("Picture.bmp")) });
            }
    }

    // Pages of a shape the program refuses are said with what was wrong, not with SANE's
    // "Operation not supported"; a page that ends before the lines it announced (a frame
    // of a three-pass page included) is kept with those and said.
    TEST_F(ScanDeviceThreadTest, PagesThatEndShortOrThatTheProgramRefusesAreSaidOnBothPaths)
    {
        if (!WithFaultyBackend())
            return;
        const struct {
            const char* device;
            PageRefusal said;
        } cases[] = {
            { "depth-4", Refused(PageRefusal::Kind::Depth, 4) },
            { "colour-1bit", Refused(PageRefusal::Kind::ColourAtOneBit) },
            { "frames-width", Refused(PageRefusal::Kind::FramesDisagree) },
            { "frames-colours", Refused(PageRefusal::Kind::FrameColours) },
            { "no-last-frame", Refused(PageRefusal::Kind::NoLastFrame) },
            { "short-page", CutShort(5, 8) },
            { "frames-lengths", CutShort(5, 8) },
        };
        for (const Path path : { Path::Window, Path::Wia })
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(PathName(path)) + ", " + c.device);
                StartCase();
                ASSERT_TRUE(Scan(path, c.device));
                if (c.said.kind != PageRefusal::Kind::CutShort) {
                    EXPECT_TRUE(FilesIn(pictures_).empty());
                    EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { StoppedBy(c.said) });
                    continue;
                }
                ASSERT_EQ(FilesIn(pictures_), std::vector<std::string> { "Picture.bmp" });
                EXPECT_EQ(Le32At(ReadBytes(PicturePath("Picture.bmp")), 22), 5u) << "the lines that arrived";
                EXPECT_EQ(test::ShownMessageTexts(),
                    std::vector<std::string> { scanner::ArrivedPagesText(
                        scanner::PageRefusalText(c.said), 1, true, PicturePath("Picture.bmp")) });
            }
    }

    // A scanner the user may not use is said so on both paths (the WIA-style path once
    // said that no scanner answered under its name).
    TEST_F(ScanDeviceThreadTest, AScannerTheUserMayNotUseIsSaidSoOnBothPaths)
    {
        if (!WithFaultyBackend())
            return;
        for (const Path path : { Path::Window, Path::Wia }) {
            SCOPED_TRACE(PathName(path));
            StartCase();
            ASSERT_TRUE(Scan(path, "denied"));
            EXPECT_TRUE(FilesIn(pictures_).empty());
            const std::string reason = path == Path::Wia
                ? "this user may not use the scanner"
                : platform::ScanDriver().StatusText(platform::ScanStatus::AccessDenied);
            EXPECT_EQ(test::ShownMessageTexts(),
                std::vector<std::string> { scanner::ScannerUnavailableText("faulty:denied", reason) });
        }
    }

} // namespace
} // namespace veltrane::testing
