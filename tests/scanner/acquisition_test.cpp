// The acquisition component over a scripted scanner, headless (its events run on the
// worker), and SANE's frames turned into DIBs.
#include "console/Uitexts.h"
#include "platform/Acquisition.h"
#include "platform/Sanescandriver.h"
#include "scanner/Dibfile.h"
#include "scanner/Scanmessages.h"
#include "tests/support/FakeScanDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    using platform::ScanStatus;
    using platform::TwainComponent;
    using test::FakePage;
    using test::FakeScanDriver;
    using test::FakeScanScript;
    using test::MakeTestDib;

    // Records the events and the pages, and tells when the transfer is over.
    struct Recorder {
        // Guards events and over; handlers call add on the component's worker while the test
        // thread waits.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> events;
        bool over = false;

        // Appends under the lock and wakes every waiter. over latches: once any event has ended
        // the transfer, later events never clear it.
        void add(const std::string& event, bool end)
        {
            std::lock_guard lock(mutex);
            events.push_back(event);
            over = over || end;
            changed.notify_all();
        }
        // Waits until count events came (the guard only ends a hang).
        bool waitEvents(std::size_t count)
        {
            std::unique_lock lock(mutex);
            // wait_for with a predicate returns false only if the five minutes pass with fewer
            // events, so a test ASSERTs on it rather than hanging.
            return changed.wait_for(lock, std::chrono::minutes(5), [&] { return events.size() >= count; });
        }
        // Waits until the component ended its transfer (the guard only ends a hang).
        bool waitOver(TwainComponent& component)
        {
            std::unique_lock lock(mutex);
            // The lambda after && runs only when over came in time. It unlocks before
            // CloseDataSource because an event raised while closing goes through add, which takes
            // this same mutex.
            return changed.wait_for(lock, std::chrono::minutes(5), [&] { return over; })
                && [&] {
                       lock.unlock();
                       component.CloseDataSource();
                       return true;
                   }();
        }
    };

    // stopAtPage: the application asks to stop while that page is shown (0: never).
    void Wire(TwainComponent& component, Recorder& recorder, int stopAtPage = 0)
    {
        // Only cancel, close and a ready event marked last end the transfer; start never does.
        component.OnScanStart = [&recorder] { recorder.add("start", false); };
        // pages counts only ready events that carried a bitmap, so an empty end event never
        // matches stopAtPage. Zero or a negative stopAtPage never equals ++pages, which starts at
        // 1, so no stop is asked from here.
        component.OnScanReady = [&component, &recorder, stopAtPage, pages = 0]() mutable {
            const auto page = component.GetBmpHandle();
            if (page && ++pages == stopAtPage)
                component.StopAfterPage();
            // IsLastPage is read after any StopAfterPage, and the event text is "ready <bytes>" or
            // "ready none", with " last" added on the last page.
            const bool last = component.IsLastPage();
            recorder.add(std::string("ready ") + (page ? std::to_string(page->size()) : "none")
                    + (last ? " last" : ""),
                last);
        };
        component.OnScanCancel = [&component, &recorder] {
            // The cancel text carries the SANE name of the component's last status, e.g. "cancel
            // SANE_STATUS_JAMMED".
            recorder.add("cancel " + platform::ScanStatusName(component.LastStatus()), true);
        };
        component.OnScanClose = [&recorder] { recorder.add("close", true); };
    }

    // Each page is the same 4 by 2, 24-bit, 300 dpi test DIB. The script stays a feeder unless a
    // case clears feeder, as the flatbed case does.
    FakeScanScript Pages(int pages)
    {
        FakeScanScript script;
        for (int i = 0; i < pages; ++i)
            script.pages.push_back(FakePage { MakeTestDib(4, 2, 24, 300) });
        return script;
    }

    // The next sheet of a feeder is started only after the page before it was shown: an
    // empty feeder then ends the batch with a last event without a page, and a stop asked
    // while a page is shown starts no further sheet. A stop asked while a page is read
    // lets that page arrive whole, as the last.
    TEST(TwainComponentTest, EventsPerPageAndTheLastPageFromTheFeedersNextStart)
    {
        // A shown page's event carries the byte size of that test DIB.
        const std::string page = "ready " + std::to_string(MakeTestDib(4, 2, 24, 300).size());
        // The event a feeder gives when its next start finds no sheet.
        const std::string end = "ready none last";
        const struct {
            const char* name;
            FakeScanScript script;
            // -1 leaves the transfer count open. "transfer count two" sets 2, so the second page
            // is marked last and no third start follows.
            int xferCount;
            std::vector<std::string> events;
            // How many times the driver was started. For example, a feeder of three starts four
            // times: the fourth start finds it empty and gives the end event.
            int starts;
            // Positive: stop while that page is shown, through Wire. Negative: stop while page
            // -stopAtPage is read, through the driver's onRead. Zero: never.
            int stopAtPage = 0;
        } cases[] = {
            { "feeder of three", Pages(3), -1, { "start", page, "start", page, "start", page, end }, 4 },
            { "transfer count two", Pages(3), 2, { "start", page, "start", page + " last" }, 2 },
            { "flatbed",
                [] {
                    auto s = Pages(3);
                    s.feeder = false;
                    return s;
                }(),
                -1, { "start", page + " last" }, 1 },
            { "empty feeder", Pages(0), -1, { "start", "cancel SANE_STATUS_NO_DOCS" }, 1 },
            { "jam at the second start",
                [] {
                    auto s = Pages(3);
                    s.pages[1].startStatus = ScanStatus::Jammed;
                    return s;
                }(),
                -1, { "start", page, "cancel SANE_STATUS_JAMMED" }, 2 },
            { "read error",
                [] {
                    auto s = Pages(2);
                    s.pages[1].readStatus = ScanStatus::IoError;
                    return s;
                }(),
                -1, { "start", page, "start", "cancel SANE_STATUS_IO_ERROR" }, 2 },
            { "stop while the second page is shown", Pages(5), -1, { "start", page, "start", page, end }, 2,
                2 },
            { "stop while the second page is read", Pages(5), -1, { "start", page, "start", page + " last" },
                2, -2 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FakeScanDriver driver(c.script);
            TwainComponent component(&driver);
            Recorder recorder;
            Wire(component, recorder, c.stopAtPage);
            // For -2, onRead asks the stop when n is 2, so the second page still arrives whole and
            // is marked last, and driver.Starts() stays 2.
            if (c.stopAtPage < 0)
                driver.script().onRead = [&component, read = -c.stopAtPage](int n) {
                    if (n == read)
                        component.StopAfterPage();
                };
            // Set before Acquire, since the count governs the whole batch.
            component.XferCount = c.xferCount;
            platform::TW_IDENTITY source;
            // The fake driver offers exactly one source, so GETFIRST fills source and GETNEXT ends
            // the list.
            ASSERT_EQ(component.DsmIdentity(platform::MSG_GETFIRST, source), platform::TWRC_SUCCESS);
            EXPECT_EQ(component.DsmIdentity(platform::MSG_GETNEXT, source), platform::TWRC_ENDOFLIST);
            component.SetDataSource(source);
            // Acquire returning true only means the batch began; its outcome comes through the
            // events that waitOver waits for, and waitOver also closes the source.
            ASSERT_TRUE(component.Acquire());
            ASSERT_TRUE(recorder.waitOver(component));
            EXPECT_EQ(recorder.events, c.events);
            EXPECT_EQ(driver.Starts(), c.starts);
            // Both checks run after waitOver's CloseDataSource, so every ending case must leave
            // the source neither enabled nor open.
            EXPECT_FALSE(component.IsDataSourceEnabled());
            EXPECT_FALSE(component.IsDataSourceOpen());
        }
    }

    // An exception on the source's thread, from the driver or from an event handler, ends
    // the batch as a failed transfer: the source is closed and the application hears of
    // it with what went wrong, rather than waiting for an event that never comes.
    TEST(TwainComponentTest, AnExceptionInAPageReadOrAnEventEndsTheBatchAsAFailedTransfer)
    {
        const std::string page = "ready " + std::to_string(MakeTestDib(4, 2, 24, 300).size());
        const struct {
            const char* name;
            bool inHandler;
            std::vector<std::string> events;
            // The refusal kind LastRefusal must report once the batch has ended.
            platform::PageRefusal::Kind kind;
        } cases[] = {
            { "no memory while the first page is read", false, { "start", "cancel SANE_STATUS_NO_MEM" },
                platform::PageRefusal::Kind::NoMemory },
            { "the page's event fails", true, { "start", page, "cancel SANE_STATUS_OTHER" },
                platform::PageRefusal::Kind::Failed },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FakeScanDriver driver(Pages(3));
            TwainComponent component(&driver);
            Recorder recorder;
            Wire(component, recorder);
            if (c.inHandler) {
                // shown is a copy of the handler Wire installed, so replacing OnScanReady does not
                // make it call itself. The page's event is recorded before the throw, which is why
                // "page" comes before the cancel.
                component.OnScanReady = [shown = component.OnScanReady] {
                    shown();
                    throw std::runtime_error("the page's event failed");
                };
            } else {
                // Every read throws bad_alloc, so no page is ever shown and the batch ends with
                // SANE_STATUS_NO_MEM and a NoMemory refusal.
                driver.script().onRead = [](int) { throw std::bad_alloc(); };
            }
            platform::TW_IDENTITY source;
            component.DsmIdentity(platform::MSG_GETFIRST, source);
            component.SetDataSource(source);
            ASSERT_TRUE(component.Acquire());
            ASSERT_TRUE(recorder.waitOver(component));
            EXPECT_EQ(recorder.events, c.events);
            ASSERT_TRUE(component.LastRefusal());
            EXPECT_EQ(component.LastRefusal()->kind, c.kind);
            EXPECT_FALSE(component.IsDataSourceOpen());
        }
    }

    // Covers four ways a scan does not happen: a cancel from the start event, a dismissed source
    // dialog, a device that refuses to open, and no chosen source.
    TEST(TwainComponentTest, AnApplicationsCancelEndsQuietlyAndAClosedSourceWindowEnablesNothing)
    {
        FakeScanDriver driver(Pages(3));
        TwainComponent component(&driver);
        Recorder recorder;
        Wire(component, recorder);
        component.OnScanStart = [&] {
            recorder.add("start", false);
            // The cancel is set inside the start event, and driver.Starts() stays 0. The
            // application's own cancel raises no cancel or close event, so only one event is
            // awaited.
            component.SetCanel(true);
        };
        platform::TW_IDENTITY source;
        component.DsmIdentity(platform::MSG_GETFIRST, source);
        component.SetDataSource(source);
        ASSERT_TRUE(component.Acquire());
        ASSERT_TRUE(recorder.waitEvents(1));
        // Nothing else ends this batch, so the test closes the source itself before checking that
        // "start" was the only event.
        component.CloseDataSource();
        EXPECT_EQ(recorder.events, std::vector<std::string> { "start" });
        EXPECT_EQ(driver.Starts(), 0);

        // A dialog that returns false means the user dismissed it: Acquire fails, the source is
        // not enabled, and the status is Cancelled.
        component.SourceUi = [](const platform::ScanChoices&, platform::ScanOptions&) { return false; };
        EXPECT_FALSE(component.Acquire());
        EXPECT_FALSE(component.IsDataSourceEnabled());
        EXPECT_EQ(component.LastStatus(), ScanStatus::Cancelled);

        // The device refuses to open as busy, so Acquire fails and LastStatus reports that same
        // status.
        FakeScanDriver refusing([] { auto s = Pages(1); s.openStatus = ScanStatus::DeviceBusy; return s; }());
        TwainComponent other(&refusing);
        // The identity came from the first driver's listing; this component opens it through the
        // refusing driver.
        other.SetDataSource(source);
        EXPECT_FALSE(other.Acquire());
        EXPECT_EQ(other.LastStatus(), ScanStatus::DeviceBusy);
        // SetDataSource is never called on this component.
        TwainComponent none(&driver);
        EXPECT_FALSE(none.Acquire()) << "no data source chosen";
    }

    // The source's settings dialog shows the device as it is; what it chooses is scanned
    // and is where the dialog starts at the next scan, under what the application sets.
    TEST(TwainComponentTest, TheSourcesDialogStartsFromTheDeviceAndItsChoiceStays)
    {
        FakeScanScript script = Pages(1);
        script.sourceChoices = { "Flatbed", "ADF" };
        script.source = "Flatbed";
        script.resolution = 300;
        FakeScanDriver driver(script);
        TwainComponent component(&driver);
        platform::TW_IDENTITY source;
        component.DsmIdentity(platform::MSG_GETFIRST, source);
        component.SetDataSource(source);
        std::vector<platform::ScanOptions> shown;
        // The dialog gets the offered choices and options already filled in. It records a copy of
        // what it was shown before changing Source and Resolution, so shown holds where each
        // dialog started.
        component.SourceUi = [&shown](const platform::ScanChoices& offered, platform::ScanOptions& chosen) {
            EXPECT_EQ(offered.Sources, (std::vector<std::string> { "Flatbed", "ADF" }));
            shown.push_back(chosen);
            chosen.Source = "ADF";
            chosen.Resolution = 150;
            return true;
        };
        // Each scan makes its own Recorder and wires the handlers again, because the handlers hold
        // a reference to a Recorder that dies when the lambda returns. A failed ASSERT here leaves
        // only the lambda.
        auto scan = [&component] {
            Recorder recorder;
            Wire(component, recorder);
            ASSERT_TRUE(component.Acquire());
            ASSERT_TRUE(recorder.waitOver(component));
        };
        scan();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Source, "Flatbed");
        EXPECT_EQ(shown[0].Resolution, 300);
        // The dialog's choice is what was scanned: the driver was last asked for 150 dpi and its
        // source became ADF.
        EXPECT_EQ(driver.AskedResolutions().back(), 150);
        EXPECT_EQ(driver.script().source, "ADF");

        // The device is put back to Flatbed at 300, yet the second dialog starts at ADF and 150,
        // so the earlier choice wins over the device.
        driver.script().source = "Flatbed";
        driver.script().resolution = 300;
        scan();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].Source, "ADF");
        EXPECT_EQ(shown[1].Resolution, 150);

        // A resolution the application sets in SourceSettings overrides the kept choice at the
        // next dialog.
        component.SourceSettings.Resolution = 200;
        scan();
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[2].Resolution, 200);
    }

    // Numbers from a backend are brought into the range of the fields that carry them:
    // a TW_FIX32's 16-bit whole part, a bitmap header's signed 32-bit pixels per metre.
    TEST(TwainComponentTest, ResolutionsBeyondTheirFieldsAreBroughtIntoRange)
    {
        EXPECT_EQ(platform::Fix32ToInt({ 300, 0 }), 300);
        // The fraction is dropped, not rounded: 299 + 65535/65536 gives 299.
        EXPECT_EQ(platform::Fix32ToInt({ 299, 65535 }), 299);
        EXPECT_EQ(platform::IntToFix32(600).Whole, 600);
        EXPECT_EQ(platform::IntToFix32(600).Frac, 0);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const struct {
            const char* name;
            double dpi;
            // After a round trip through TW_FIX32 the value saturates at 32767 and -32768, and NaN
            // becomes 0.
            int fix32;
            // The expected figures equal dpi times 39.37 with the fraction dropped (150 gives
            // 5905.5, so 5905). They are capped at 0x7FFFFFFF, and a negative dpi or NaN gives 0.
            uint32_t ppm;
            // DpiAsInt rounds halves up (72.5 gives 73, 32767.9 gives 32768). It caps at the int
            // maximum and gives 0 for a negative dpi or NaN.
            int whole;
        } cases[] = {
            { "ordinary", 72.5, 72, 2854, 73 },
            { "150 dpi", 150, 150, 5905, 150 },
            { "just below the fixed range", 32767.9, 32767, 1290072, 32768 },
            { "the fixed range's end", 32768, 32767, 1290076, 32768 },
            { "a million", 1e6, 32767, 39370000, 1000000 },
            { "past the header's field", 2e8, 32767, 0x7FFFFFFF, 200000000 },
            { "past an int", 1e12, 32767, 0x7FFFFFFF, std::numeric_limits<int>::max() },
            { "infinite", inf, 32767, 0x7FFFFFFF, std::numeric_limits<int>::max() },
            { "negative", -5e9, -32768, 0, 0 },
            { "not a number", nan, 0, 0, 0 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(platform::Fix32ToInt(platform::DoubleToFix32(c.dpi)), c.fix32);
            EXPECT_EQ(platform::DpiToPixelsPerMetre(c.dpi), c.ppm);
            EXPECT_EQ(platform::DpiAsInt(c.dpi), c.whole);
            // The page's bitmap carries the same pixels per metre.
            const auto dib
                = platform::FramesToDib({ { platform::FrameFormat::Gray, 8, 1, 1, { 7 } } }, c.dpi);
            ASSERT_TRUE(dib);
            // Bytes 24 to 27 of a DIB's BITMAPINFOHEADER hold the horizontal pixels per metre,
            // little-endian. The top byte is widened before the shift by 24 so it cannot overflow
            // an int.
            EXPECT_EQ(
                (*dib)[24] | (*dib)[25] << 8 | (*dib)[26] << 16 | static_cast<uint32_t>((*dib)[27]) << 24,
                c.ppm);
        }
    }

    // A page whose parameters say it would take more than a page sensibly can is refused
    // before a buffer is made, with a message that says why.
    TEST(TwainComponentTest, PagesLargerThanAPageCanBeAreRefused)
    {
        const struct {
            const char* name;
            int lines;
            int bytesPerLine;
            bool singleFrame;
            bool refused;
        } cases[] = {
            { "A3 at 1200 dpi in colour", 19843, 14031 * 3, true, false },
            { "A4 at 1200 dpi, 16-bit colour", 14031, 9921 * 6, true, false },
            { "exactly the limit", 1 << 20, 1 << 10, true, false },
            { "one line past the limit", (1 << 20) + 1, 1 << 10, true, true },
            { "largest the parameters can say", std::numeric_limits<int>::max(),
                std::numeric_limits<int>::max(), true, true },
            { "three frames of 400 MiB", 400 << 10, 1 << 10, false, true },
            { "one frame of 400 MiB", 400 << 10, 1 << 10, true, false },
            { "length unknown", -1, 1 << 20, true, false },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The limit is 1 GiB: 2^20 lines of 2^10 bytes is exactly 1 GiB and passes. Three
            // frames of 400 MiB (1200 MiB) are refused where one is not. A length of -1 lines is
            // unknown and is not refused.
            const uint64_t bytes = platform::ExpectedPageBytes(c.lines, c.bytesPerLine, c.singleFrame);
            EXPECT_EQ(bytes > platform::kMaxPageBytes, c.refused);
        }
        platform::PageRefusal refusal;
        refusal.kind = platform::PageRefusal::Kind::TooLarge;
        // 3 × 2^30 bytes is 3072 MiB, the first figure in the expected text.
        refusal.bytes = 3ull << 30;
        EXPECT_EQ(scanner::PageRefusalText(refusal),
            "The page is too large: it would take 3072 MiB, and a scanned page may take at most 1024 MiB. "
            "Choose a lower resolution or a smaller area.");
    }

    // What was wrong with a refused page reads in the interface's language, English or
    // Japanese, with every figure of the refusal in it.
    TEST(PageRefusalWords, EveryRefusalIsWordedInEnglishAndJapaneseWithItsFigures)
    {
        using Kind = platform::PageRefusal::Kind;
        const struct {
            platform::PageRefusal refusal;
            std::vector<std::string> figures;
        } cases[] = {
            { { Kind::TooLarge, 3ull << 30 }, { "3072", "1024" } },
            { { Kind::NoPixels, 0, -4, 8 }, { "-4" } },
            { { Kind::ShortLines, 300, 100, 50, true, 8 }, { "100", "8", "300", "50" } },
            { { Kind::ShortLines, 13, 100, 12, false, 1 }, { "100", "1", "13", "12" } },
            { { Kind::NoMemory }, {} },
            { { Kind::Failed }, {} },
        };
        // The interface language is global, so it is saved here and restored after the loop.
        const std::string saved = console::UiLanguage;
        for (const auto& c : cases) {
            for (const char* language : { "English", "Japanese" }) {
                SCOPED_TRACE(language);
                console::UiLanguage = language;
                const std::string text = scanner::PageRefusalText(c.refusal);
                SCOPED_TRACE(text);
                // A '%' left in the text would be a placeholder that was never filled.
                EXPECT_EQ(text.find('%'), std::string::npos) << "a figure left out";
                for (const std::string& figure : c.figures)
                    EXPECT_NE(text.find(figure), std::string::npos) << figure;
                // Where char is signed, every byte of a UTF-8 multi-byte character is negative.
                // The check passes for the English text only and fails for the Japanese.
                const bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return ch > 0; });
                EXPECT_EQ(ascii, std::string(language) == "English");
            }
        }
        console::UiLanguage = saved;
    }

    TEST(FramesToDib, SaneFramesBecomeBottomUpDibs)
    {
        using platform::FrameFormat;
        using platform::ScanFrame;
        // Two lines of two RGB pixels: red, green / blue, white.
        ScanFrame rgb { FrameFormat::Rgb, 8, 2, 6, { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 } };
        auto dib = platform::FramesToDib({ rgb }, 300);
        ASSERT_TRUE(dib);
        const auto layout = scanner::CheckDib(*dib);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->bits, 24);
        EXPECT_EQ(layout->height, 2);
        // Bottom-up: the stored first row is the picture's last (blue, white), as BGR.
        const uint8_t* row0 = dib->data() + layout->pixelOffset;
        EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 6), (std::vector<uint8_t> { 255, 0, 0, 255, 255, 255 }));
        // DibRows reads rows top-down and in RGB order: its row 0 is the picture's first line, red
        // then green, unlike the stored BGR bottom row above.
        auto rows = scanner::DibRows::Open(*dib);
        ASSERT_TRUE(rows);
        uint8_t top[6];
        rows->Row(0, top);
        EXPECT_EQ(std::vector<uint8_t>(top, top + 6), (std::vector<uint8_t> { 255, 0, 0, 0, 255, 0 }));

        // Three passes make one colour picture; 16-bit samples keep their high byte.
        std::vector<ScanFrame> passes;
        // The passes come in as blue, red, green, so each is placed by its format rather than its
        // order.
        for (FrameFormat f : { FrameFormat::Blue, FrameFormat::Red, FrameFormat::Green }) {
            ScanFrame frame { f, 16, 1, 2, {} };
            const uint16_t v = f == FrameFormat::Red ? 0xAB00 : 0x0100;
            // Samples are little-endian. Red's high byte 0xAB must land at offset 2 of the first
            // pixel, where BGR stores red, while the others give 0x01.
            frame.data = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8) };
            passes.push_back(frame);
        }
        dib = platform::FramesToDib(passes, 100);
        ASSERT_TRUE(dib);
        EXPECT_EQ((*dib)[scanner::CheckDib(*dib)->pixelOffset + 2], 0xAB);

        // Line art: 1 bit, a set bit black.
        ScanFrame art { FrameFormat::Gray, 1, 9, 2, { 0x80, 0x00 } };
        dib = platform::FramesToDib({ art }, 200);
        ASSERT_TRUE(dib);
        EXPECT_EQ(scanner::CheckDib(*dib)->bits, 1);

        const struct {
            const char* name;
            std::vector<ScanFrame> frames;
        } refused[] = {
            { "no frames", {} },
            { "no whole line", { ScanFrame { FrameFormat::Gray, 8, 4, 4, { 1, 2, 3 } } } },
            { "line shorter than its pixels", { ScanFrame { FrameFormat::Rgb, 8, 4, 4, std::vector<uint8_t>(8) } } },
            { "two reds", { ScanFrame { FrameFormat::Red, 8, 1, 1, { 1 } }, ScanFrame { FrameFormat::Red, 8, 1, 1, { 1 } },
                              ScanFrame { FrameFormat::Blue, 8, 1, 1, { 1 } } } },
            { "depth 12", { ScanFrame { FrameFormat::Gray, 12, 1, 2, { 1, 2 } } } },
            { "zero width", { ScanFrame { FrameFormat::Gray, 8, 0, 1, { 1 } } } },
        };
        // Each of these frame sets must give no DIB at all.
        for (const auto& r : refused)
            EXPECT_FALSE(platform::FramesToDib(r.frames, 300)) << r.name;
    }

} // namespace
} // namespace veltrane::testing
