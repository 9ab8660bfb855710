// The searches of Refresh List and of the end of a configuration, over real sockets: while
// their five discovery requests go out 500 ms apart, the window paints, its timers run and
// it shows the search as it should. The board logs each request when it arrived.

#include "configure_lab_fixture.h"
#include "link/Discovery.h"
#include "platform/Workerthread.h"
#include "window_script.h"

#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane::testing {
namespace {

// The main window as a short timer finds it at each tick, on the board's clock.
struct WindowAtTick {
    uint64_t atMs = 0;
    std::string title;
    bool refreshEnabled = false;
    bool treeEnabled = false;
};

// Watches the window while it lives: each tick of a 20-ms timer records the window's
// state, hands it to onTick and asks the tree for a repaint; each paint of the tree is
// recorded.
class WindowWatch : public QObject {
public:
    WindowWatch(console::TMainFm& form, test::LabBoard& board, std::function<void(const WindowAtTick&)> onTick)
        : form_(form)
        , board_(board)
    {
        form_.UDSTreeView->viewport()->installEventFilter(this);
        connect(&timer_, &QTimer::timeout, this, [this, onTick] {
            ticks.push_back({ board_.clockMs(), form_.windowTitle().toStdString(), form_.SBtn_FindServer->isEnabled(),
                form_.UDSTreeView->isEnabled() });
            onTick(ticks.back());
            form_.UDSTreeView->viewport()->update();
        });
        timer_.start(20);
    }
    ~WindowWatch() override { form_.UDSTreeView->viewport()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paints.push_back(board_.clockMs());
        return QObject::eventFilter(watched, event);
    }

    std::vector<WindowAtTick> ticks;
    std::vector<uint64_t> paints;

private:
    console::TMainFm& form_;
    test::LabBoard& board_;
    QTimer timer_;
};

class SearchWaitLabTest : public ConfigureLabTest {
protected:
    void SetUp() override
    {
        // One discovery pass at the start, then a pause longer than the test: no pass of the
        // discovery thread mixes its requests with the search's.
        pauseStepMs_ = std::exchange(console::TMainFm::DiscoveryPauseStepMs, 600000);
        ConfigureLabTest::SetUp();
    }

    void TearDown() override
    {
        ConfigureLabTest::TearDown();
        console::TMainFm::DiscoveryPauseStepMs = pauseStepMs_;
    }

private:
    int pauseStepMs_ = 0;
};

TEST_F(SearchWaitLabTest, TheWindowPaintsWhileASearchSendsItsRequests500MsApart)
{
    test::LabBoard& board = StartBoards({ LabBoardSetup("LANBOARD-T1", 11, "1.52") });
    console::TMainFm& form = StartProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return NodeNamed(form, "LANBOARD-T1") != nullptr; }, kLabPassMs))
        << ::testing::PrintToString(Captions(form));

    WindowScript script;
    // The board's default administrator: "admin" with an empty password.
    script.On("LoginDlg", [](QWidget* w) { AnswerLogin(w, "admin", ""); });
    script.On("VeltraneForm", [](QWidget* w) { qobject_cast<config::TVeltraneForm*>(w)->CloseBtn->click(); });
    const struct {
        const char* name;
        std::function<void()> run;
        // What the window shows while the requests go out.
        const char* title;
        bool refreshEnabled;
    } cases[] = {
        { "Refresh List", [&] { form.SBtn_FindServer->click(); }, "Pendrake - Searching...", false },
        { "the end of a configuration",
            [&] {
                Select(form, NodeNamed(form, "LANBOARD-T1"));
                form.UDSTreeViewDblClick();
            },
            "Pendrake", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board.with([](simboard::SimulatedBoard& b) { b.clearRequestLog(); });
        // Once the first request is out, a tree refresh is handed over as the discovery
        // thread hands one over: it waits until the requests are out, or it would enable
        // the tree.
        std::thread handOver;
        std::atomic<uint64_t> refreshedAt { 0 };
        WindowWatch watch(form, board, [&](const WindowAtTick& tick) {
            if (handOver.joinable() || tick.treeEnabled)
                return;
            const std::vector<simboard::RequestLogEntry> log = board.requests();
            if (std::none_of(log.begin(), log.end(), [](const auto& entry) { return entry.discovery; }))
                return;
            handOver = std::thread([&] {
                platform::Synchronize([&] {
                    form.RefreshServerTree();
                    refreshedAt = board.clockMs();
                });
            });
        });
        c.run();
        ASSERT_TRUE(handOver.joinable()) << "no timer ran while the tree was disabled for the requests";
        EXPECT_TRUE(QTest::qWaitFor([&] { return refreshedAt.load() != 0; }, kLabPassMs));
        handOver.join();
        // The last request may still be on its way to the board when the refresh has run.
        std::vector<uint64_t> sends;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                sends.clear();
                for (const simboard::RequestLogEntry& entry : board.requests())
                    if (entry.discovery)
                        sends.push_back(entry.timeMs);
                return sends.size() >= static_cast<std::size_t>(link::kDiscoverySendsPerAdapter);
            },
            kLabPassMs));
        ASSERT_EQ(sends.size(), static_cast<std::size_t>(link::kDiscoverySendsPerAdapter));
        // At least 500 ms apart, to the whole milliseconds that both clocks count.
        for (std::size_t i = 1; i < sends.size(); ++i)
            EXPECT_GE(sends[i] - sends[i - 1], static_cast<uint64_t>(link::kDiscoverySendPauseMs - 1))
                << "request " << i;

        const auto between = [&](uint64_t atMs) { return atMs > sends.front() && atMs < sends.back(); };
        int ticks = 0;
        for (const WindowAtTick& tick : watch.ticks) {
            if (!between(tick.atMs))
                continue;
            ++ticks;
            EXPECT_EQ(tick.title, c.title) << "at " << tick.atMs;
            EXPECT_EQ(tick.refreshEnabled, c.refreshEnabled) << "at " << tick.atMs;
            EXPECT_FALSE(tick.treeEnabled) << "at " << tick.atMs;
        }
        EXPECT_GT(ticks, 0) << "no timer ran while the requests went out";
        EXPECT_TRUE(std::any_of(watch.paints.begin(), watch.paints.end(), between))
            << "the window did not paint while the requests went out";
        EXPECT_GE(refreshedAt.load(), sends.back()) << "the tree was refreshed while the requests went out";
        // Afterwards the window is as it was.
        EXPECT_EQ(form.windowTitle(), "Pendrake");
        EXPECT_TRUE(form.SBtn_FindServer->isEnabled());
        EXPECT_TRUE(form.UDSTreeView->isEnabled());
    }
    EXPECT_EQ(script.Shown("VeltraneForm"), 1);
}

} // namespace
} // namespace veltrane::testing
