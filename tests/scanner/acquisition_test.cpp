// The acquisition component over a scripted scanner, headless (its events run on the
// worker), and SANE's frames turned into DIBs.
#include "platform/Acquisition.h"
#include "platform/Sanescandriver.h"
#include "scanner/Dibfile.h"
#include "tests/support/FakeScanDriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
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
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> events;
        bool over = false;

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
            return changed.wait_for(lock, std::chrono::minutes(5), [&] { return events.size() >= count; });
        }
        // Waits until the component ended its transfer (the guard only ends a hang).
        bool waitOver(TwainComponent& component)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::minutes(5), [&] { return over; })
                && [&] {
                       lock.unlock();
                       component.CloseDataSource();
                       return true;
                   }();
        }
    };

    void Wire(TwainComponent& component, Recorder& recorder)
    {
        component.OnScanStart = [&recorder] { recorder.add("start", false); };
        component.OnScanReady = [&component, &recorder] {
            const auto page = component.GetBmpHandle();
            const bool last = component.IsLastPage();
            recorder.add(std::string("ready ") + (page ? std::to_string(page->size()) : "none")
                    + (last ? " last" : ""),
                last);
        };
        component.OnScanCancel = [&component, &recorder] {
            recorder.add("cancel " + platform::ScanStatusName(component.LastStatus()), true);
        };
        component.OnScanClose = [&recorder] { recorder.add("close", true); };
    }

    FakeScanScript Pages(int pages)
    {
        FakeScanScript script;
        for (int i = 0; i < pages; ++i)
            script.pages.push_back(FakePage { MakeTestDib(4, 2, 24, 300) });
        return script;
    }

    TEST(TwainComponentTest, EventsPerPageAndTheLastPageFromTheFeedersNextStart)
    {
        const std::string page = "ready " + std::to_string(MakeTestDib(4, 2, 24, 300).size());
        const struct {
            const char* name;
            FakeScanScript script;
            int xferCount;
            std::vector<std::string> events;
        } cases[] = {
            { "feeder of three", Pages(3), -1, { "start", page, "start", page, "start", page + " last" } },
            { "transfer count two", Pages(3), 2, { "start", page, "start", page + " last" } },
            { "flatbed", [] { auto s = Pages(3); s.feeder = false; return s; }(), -1, { "start", page + " last" } },
            { "empty feeder", Pages(0), -1, { "start", "cancel SANE_STATUS_NO_DOCS" } },
            { "jam at the second start", [] { auto s = Pages(3); s.pages[1].startStatus = ScanStatus::Jammed; return s; }(),
                -1, { "start", page, "cancel SANE_STATUS_JAMMED" } },
            { "read error", [] { auto s = Pages(2); s.pages[1].readStatus = ScanStatus::IoError; return s; }(), -1,
                { "start", page, "start", "cancel SANE_STATUS_IO_ERROR" } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FakeScanDriver driver(c.script);
            TwainComponent component(&driver);
            Recorder recorder;
            Wire(component, recorder);
            component.XferCount = c.xferCount;
            platform::TW_IDENTITY source;
            ASSERT_EQ(component.DsmIdentity(platform::MSG_GETFIRST, source), platform::TWRC_SUCCESS);
            EXPECT_EQ(component.DsmIdentity(platform::MSG_GETNEXT, source), platform::TWRC_ENDOFLIST);
            component.SetDataSource(source);
            ASSERT_TRUE(component.Acquire());
            ASSERT_TRUE(recorder.waitOver(component));
            EXPECT_EQ(recorder.events, c.events);
            EXPECT_FALSE(component.IsDataSourceEnabled());
            EXPECT_FALSE(component.IsDataSourceOpen());
        }
    }

    TEST(TwainComponentTest, AnApplicationsCancelEndsQuietlyAndAClosedSourceWindowEnablesNothing)
    {
        FakeScanDriver driver(Pages(3));
        TwainComponent component(&driver);
        Recorder recorder;
        Wire(component, recorder);
        component.OnScanStart = [&] {
            recorder.add("start", false);
            component.SetCanel(true);
        };
        platform::TW_IDENTITY source;
        component.DsmIdentity(platform::MSG_GETFIRST, source);
        component.SetDataSource(source);
        ASSERT_TRUE(component.Acquire());
        ASSERT_TRUE(recorder.waitEvents(1));
        component.CloseDataSource();
        EXPECT_EQ(recorder.events, std::vector<std::string> { "start" });
        EXPECT_EQ(driver.Starts(), 0);

        component.SourceUi = [](platform::ScanOptions&) { return false; };
        EXPECT_FALSE(component.Acquire());
        EXPECT_FALSE(component.IsDataSourceEnabled());

        FakeScanDriver refusing([] { auto s = Pages(1); s.openStatus = ScanStatus::DeviceBusy; return s; }());
        TwainComponent other(&refusing);
        other.SetDataSource(source);
        EXPECT_FALSE(other.Acquire());
        EXPECT_EQ(other.LastStatus(), ScanStatus::DeviceBusy);
        TwainComponent none(&driver);
        EXPECT_FALSE(none.Acquire()) << "no data source chosen";
    }

    TEST(TwainComponentTest, Fix32Conversions)
    {
        EXPECT_EQ(platform::Fix32ToInt({ 300, 0 }), 300);
        EXPECT_EQ(platform::Fix32ToInt({ 299, 65535 }), 299);
        EXPECT_EQ(platform::IntToFix32(600).Whole, 600);
        EXPECT_EQ(platform::IntToFix32(600).Frac, 0);
        EXPECT_EQ(platform::Fix32ToInt(platform::DoubleToFix32(72.5)), 72);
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
        auto rows = scanner::DibRows::Open(*dib);
        ASSERT_TRUE(rows);
        uint8_t top[6];
        rows->Row(0, top);
        EXPECT_EQ(std::vector<uint8_t>(top, top + 6), (std::vector<uint8_t> { 255, 0, 0, 0, 255, 0 }));

        // Three passes make one colour picture; 16-bit samples keep their high byte.
        std::vector<ScanFrame> passes;
        for (FrameFormat f : { FrameFormat::Blue, FrameFormat::Red, FrameFormat::Green }) {
            ScanFrame frame { f, 16, 1, 2, {} };
            const uint16_t v = f == FrameFormat::Red ? 0xAB00 : 0x0100;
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
        for (const auto& r : refused)
            EXPECT_FALSE(platform::FramesToDib(r.frames, 300)) << r.name;
    }

} // namespace
} // namespace veltrane::testing
