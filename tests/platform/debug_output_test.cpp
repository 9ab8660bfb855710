// The debugger output: standard error on request, a capture for tests, whole lines
// from many threads.

#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    // Restores VELTRANE_DEBUG and the capture after each test.
    class DebugOutputTest : public ::testing::Test {
    protected:
        // Saves VELTRANE_DEBUG only when it is set, so TearDown can tell "unset" from "empty". It
        // also clears any capture, so each test starts by writing to standard error.
        void SetUp() override
        {
            // The text is copied into savedDebug_ at once, because the pointer getenv returns may
            // not stay valid after the test calls setenv.
            const char* value = std::getenv("VELTRANE_DEBUG");
            if (value)
                savedDebug_ = value;
            // SetDebugCapture hands back the capture it replaces, so passing nullptr both clears
            // the capture and keeps the old one for TearDown.
            savedCapture_ = SetDebugCapture(nullptr);
        }
        void TearDown() override
        {
            if (savedDebug_)
                setenv("VELTRANE_DEBUG", savedDebug_->c_str(), 1);
            else
                unsetenv("VELTRANE_DEBUG");
            // Puts back whatever capture was active before the test, which may be empty.
            SetDebugCapture(savedCapture_);
        }

        // Runs the action under gtest's standard error capture and returns everything it wrote.
        // Calls must not nest, because CaptureStderr and GetCapturedStderr work as one pair.
        static std::string stderrOf(const std::function<void()>& action)
        {
            ::testing::internal::CaptureStderr();
            action();
            return ::testing::internal::GetCapturedStderr();
        }

    private:
        // std::nullopt means the variable was unset, which differs from set to "".
        std::optional<std::string> savedDebug_;
        DebugCapture savedCapture_;
    };

    TEST_F(DebugOutputTest, StandardErrorGetsLinesOnlyWhenVeltraneDebugIsOn)
    {
        struct Case {
            const char* fault;
            std::optional<std::string> setting;
            bool shown;
        };
        // The rule these cases fix: unset, empty and exactly "0" turn output off. Any other text
        // turns it on, and that includes "00".
        const std::vector<Case> cases = {
            { "unset shows nothing", std::nullopt, false },
            { "empty shows nothing", "", false },
            { "zero shows nothing", "0", false },
            { "one shows lines", "1", true },
            { "any other text shows lines", "yes", true },
            { "zero with more digits is on", "00", true },
        };
        // The environment changes between cases with nothing reset in between, so
        // DebugOutputEnabled and OutputDebugLine must read it on every call.
        for (const Case& c : cases) {
            if (c.setting)
                setenv("VELTRANE_DEBUG", c.setting->c_str(), 1);
            else
                unsetenv("VELTRANE_DEBUG");
            EXPECT_EQ(DebugOutputEnabled(), c.shown) << c.fault;
            // A line without a trailing newline gets one added when it is printed.
            const std::string shown = stderrOf([] { OutputDebugLine("VL:trace line"); });
            EXPECT_EQ(shown, c.shown ? "VL:trace line\n" : "") << c.fault;
        }
    }

    TEST_F(DebugOutputTest, DebugOnlyKeepsTheLinesThatContainItsText)
    {
        // Output is switched on, so only VELTRANE_DEBUG_ONLY decides what reaches standard error.
        setenv("VELTRANE_DEBUG", "1", 1);
        struct Case {
            const char* fault;
            std::optional<std::string> only;
            bool shown;
        };
        // The filter is a case-sensitive substring match. Unset or empty keeps every line.
        const std::vector<Case> cases = {
            { "unset keeps every line", std::nullopt, true },
            { "empty keeps every line", "", true },
            { "a text inside the line keeps it", "servers in", true },
            { "the whole line keeps it", "VL:3 servers in the tree", true },
            { "a text the line lacks drops it", "FindTarvel", false },
            { "the text is matched by case", "Servers", false },
        };
        for (const Case& c : cases) {
            if (c.only)
                setenv("VELTRANE_DEBUG_ONLY", c.only->c_str(), 1);
            else
                unsetenv("VELTRANE_DEBUG_ONLY");
            const std::string shown = stderrOf([] { OutputDebugLine("VL:3 servers in the tree"); });
            EXPECT_EQ(shown, c.shown ? "VL:3 servers in the tree\n" : "") << c.fault;
        }
        // A capture still gets every line.
        setenv("VELTRANE_DEBUG_ONLY", "FindTarvel", 1);
        std::vector<std::string> seen;
        // The filter is set to a text that "VL:other" lacks, yet the capture still receives it.
        // The filter applies only to standard error.
        SetDebugCapture([&](std::string_view line) { seen.emplace_back(line); });
        OutputDebugLine("VL:other");
        // The capture is removed before the filter is unset, so later tests see neither.
        SetDebugCapture(nullptr);
        unsetenv("VELTRANE_DEBUG_ONLY");
        EXPECT_EQ(seen, std::vector<std::string> { "VL:other" });
    }

    // A newline is added only when the line lacks one. Extra trailing newlines are kept as given,
    // and an otherwise empty line still gets its own newline.
    TEST_F(DebugOutputTest, LineEndingInItsOwnNewlinePrintsNoBlankLine)
    {
        setenv("VELTRANE_DEBUG", "1", 1);
        EXPECT_EQ(stderrOf([] { OutputDebugLine("VL:Line12 SetConfig Start\n"); }), "VL:Line12 SetConfig Start\n");
        EXPECT_EQ(stderrOf([] { OutputDebugLine("VL:two\n\n"); }), "VL:two\n\n");
        EXPECT_EQ(stderrOf([] { OutputDebugLine("VL:"); }), "VL:\n");
    }

    TEST_F(DebugOutputTest, CaptureTakesTheLinesInsteadOfStandardError)
    {
        setenv("VELTRANE_DEBUG", "1", 1);
        std::vector<std::string> seen;
        // SetUp cleared the capture, so the previous capture handed back here is empty.
        EXPECT_FALSE(SetDebugCapture([&](std::string_view line) { seen.emplace_back(line); }));
        const std::string shown = stderrOf([] { OutputDebugLine("VL:captured"); });
        EXPECT_EQ(shown, "");
        EXPECT_EQ(seen, std::vector<std::string> { "VL:captured" });

        // Installing another hands back the first; an empty one restores standard error.
        const DebugCapture first = SetDebugCapture([](std::string_view) {});
        // first is the callable installed above; calling it directly still appends to seen.
        ASSERT_TRUE(first);
        first("VL:direct");
        EXPECT_EQ(seen.back(), "VL:direct");
        // The no-op capture comes back non-empty, and clearing it sends lines to standard error
        // again.
        EXPECT_TRUE(SetDebugCapture(nullptr));
        EXPECT_EQ(stderrOf([] { OutputDebugLine("VL:back"); }), "VL:back\n");
    }

    TEST_F(DebugOutputTest, LinesFromManyThreadsArriveWholeAndNoneIsLost)
    {
        constexpr int kThreads = 8;
        constexpr int kLines = 200;
        // Each line carries its thread and index, plus 200 copies of a letter chosen by thread.
        // Lines are unique, and text from two threads mixed together would match no expected line.
        auto lineOf = [](int thread, int i) {
            return "VL:thread " + std::to_string(thread) + " line " + std::to_string(i) + " "
                + std::string(200, static_cast<char>('a' + thread));
        };
        // run starts 8 threads of 200 lines each, 1600 calls in all. It returns after all of them
        // are joined.
        auto run = [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t, &lineOf] {
                    for (int i = 0; i < kLines; ++i)
                        OutputDebugLine(lineOf(t, i));
                });
            }
            for (std::thread& thread : threads)
                thread.join();
        };
        // 1600 distinct lines, one for each (thread, index) pair.
        std::set<std::string> expected;
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kLines; ++i)
                expected.insert(lineOf(t, i));

        // The capture may be called from several threads at once, so it guards its own multiset.
        std::mutex mutex;
        std::multiset<std::string> captured;
        SetDebugCapture([&](std::string_view line) {
            std::lock_guard lock(mutex);
            captured.emplace(line);
        });
        run();
        SetDebugCapture(nullptr);
        // Set equality catches missing or corrupted lines. The size check catches lines delivered
        // twice.
        EXPECT_EQ(std::set<std::string>(captured.begin(), captured.end()), expected);
        EXPECT_EQ(captured.size(), expected.size());

        // The capture is now removed, so the second run goes to standard error.
        setenv("VELTRANE_DEBUG", "1", 1);
        const std::string shown = stderrOf(run);
        std::multiset<std::string> lines;
        std::size_t start = 0;
        // Splits the output on newlines. The ASSERT fails if the output does not end in a newline,
        // which would mean a cut-off line.
        while (start < shown.size()) {
            const std::size_t end = shown.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            lines.insert(shown.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
        EXPECT_EQ(lines.size(), expected.size());
    }

} // namespace
} // namespace veltrane::testing
