// DebugPrint's trace lines and the discarding log sink.

#include "link/Debugprint.h"

#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::link;

    class DebugPrintTest : public ::testing::Test {
    protected:
        // The capture replaces the platform's debug output for this test, and TearDown restores
        // the previous one. The mutex is needed because the threads test prints from eight threads
        // at once.
        void SetUp() override
        {
            previous_ = platform::SetDebugCapture([this](std::string_view line) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(line);
            });
        }
        void TearDown() override { platform::SetDebugCapture(previous_); }

        std::vector<std::string> lines()
        {
            std::lock_guard lock(mutex_);
            return lines_;
        }

    private:
        platform::DebugCapture previous_;
        std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    TEST_F(DebugPrintTest, LineIsPrefixedAndFormattedLikePrintf)
    {
        DebugPrint("[%d] %s : %04X", 12, "FindTarvel", 0xBEEFu);
        DebugPrint("no arguments 100%%");
        DebugPrint("%s", "");
        // Each line gets the "VL:" prefix and printf formatting: "%%" prints as "%", and an empty
        // text leaves the bare prefix.
        EXPECT_EQ(lines(),
            (std::vector<std::string> { "VL:[12] FindTarvel : BEEF", "VL:no arguments 100%", "VL:" }));
    }

    TEST_F(DebugPrintTest, LongTextIsCutToTheLineBufferWithoutOverrun)
    {
        struct Case {
            const char* fault;
            std::size_t length;
            std::size_t kept;
        };
        // After the prefix, a line keeps at most 1020 characters. Longer text is cut to that
        // length, and shorter text is kept whole.
        const std::vector<Case> cases = {
            { "2000 characters keep the first 1020", 2000, 1020 },
            { "exactly 1020 characters fit whole", 1020, 1020 },
            { "1021 characters lose the last", 1021, 1020 },
            { "short text is whole", 10, 10 },
        };
        for (const Case& c : cases) {
            std::string text;
            for (std::size_t i = 0; i < c.length; ++i)
                text += static_cast<char>('a' + i % 26);
            const std::size_t before = lines().size();
            DebugPrint("%s", text.c_str());
            ASSERT_EQ(lines().size(), before + 1) << c.fault;
            EXPECT_EQ(lines().back(), "VL:" + text.substr(0, c.kept)) << c.fault;
        }
        // Formatting that produces more than the buffer is cut the same way.
        DebugPrint("%2000d", 7);
        // A width of 2000 pads the 7 far beyond the buffer. The cut leaves 1020 spaces, so the
        // digit itself is lost.
        EXPECT_EQ(lines().back(), "VL:" + std::string(1020, ' '));
    }

    TEST_F(DebugPrintTest, NullFormatSendsTheBarePrefix)
    {
        const char* format = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        DebugPrint(format);
#pragma GCC diagnostic pop
        EXPECT_EQ(lines(), std::vector<std::string> { "VL:" });
    }

    TEST_F(DebugPrintTest, ThreadsPrintingAtOnceKeepTheirLinesApart)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 100; ++i)
                    DebugPrint("[%d] line %d %s", t, i, std::string(900, static_cast<char>('a' + t)).c_str());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        std::set<std::string> expected;
        for (int t = 0; t < 8; ++t)
            for (int i = 0; i < 100; ++i)
                expected.insert("VL:[" + std::to_string(t) + "] line " + std::to_string(i) + " "
                    + std::string(900, static_cast<char>('a' + t)));
        const std::vector<std::string> seen = lines();
        EXPECT_EQ(seen.size(), expected.size());
        // Comparing as a set ignores the order of lines across threads but still requires every
        // line to arrive whole; the size check catches any duplicates.
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
    }

    TEST_F(DebugPrintTest, LogSinkDiscardsItsTextsUnlessATestWatches)
    {
        // With no hook set, the log text is dropped and never reaches the debug output.
        WriteDebugLog("OpenKey Fail in WriteString 2 : key - value");
        EXPECT_TRUE(lines().empty());

        std::vector<std::string> seen;
        // SetDebugLogHook reports whether a hook was already set: false when the first hook goes
        // in, true when it is removed again.
        EXPECT_FALSE(SetDebugLogHook([&](const std::string& text) { seen.push_back(text); }));
        WriteDebugLog("watched");
        EXPECT_TRUE(SetDebugLogHook(nullptr));
        WriteDebugLog("after");
        EXPECT_EQ(seen, std::vector<std::string> { "watched" });
        EXPECT_TRUE(lines().empty());
    }

    TEST_F(DebugPrintTest, LogTextScratchIsPrivateToEachThread)
    {
        // LogText is private to each thread: the other thread starts with it empty, and its write
        // does not change this thread's copy.
        LogText = "GUI thread's line";
        std::string seenByOther = "unset";
        std::thread other([&] {
            seenByOther = LogText;
            LogText = "other thread's line";
        });
        other.join();
        EXPECT_EQ(seenByOther, "");
        EXPECT_EQ(LogText, "GUI thread's line");
        // Cleared so that later tests on this thread start with an empty LogText.
        LogText.clear();
    }

} // namespace
} // namespace veltrane::testing
