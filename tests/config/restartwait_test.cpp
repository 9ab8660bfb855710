// The restart wait's dialog on the offscreen platform with its real threads, over the
// in-memory network with simulated LAN boards. Every figure of the wait is shortened, so a
// wait costs a fraction of a second; the tests wait for the dialog's end, never for a time.

#include "config/Restartingdlg.h"
#include "config/Restartwait.h"
#include "config_fixture.h"
#include "link/Discovery.h"
#include "link/Findtarvelthread.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <string>

using namespace veltrane;
using namespace std::chrono_literals;
using config::RestartWaitOutcome;
using config::TRestartingDlg;

namespace {

// Only a bound against a hang: a shortened wait ends in well under a second.
constexpr int kWaitEndMs = 30000;

class RestartWaitTest : public veltrane::testing::ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        config::SetRestartWaitTimings(Quick());
    }

    void TearDown() override
    {
        TRestartingDlg::SetThreadStarter({});
        config::SetRestartWaitTimings({});
        ConfigTest::TearDown();
    }

    // No initial wait worth the name, short pauses, a count that ends after a few passes.
    static config::RestartWaitTimings Quick()
    {
        config::RestartWaitTimings t;
        t.InitialWait = 10ms;
        t.PassPause = 10ms;
        t.TimeoutSteps = 5;
        t.TimeoutStep = 40ms;
        return t;
    }

    static config::RestartWaitTarget Target(const std::string& ip, const std::string& id)
    {
        config::RestartWaitTarget target;
        target.ServerIp = ip;
        std::copy_n(id.begin(), target.ServerId.size(), target.ServerId.begin());
        return target;
    }

    // What the dialog showed when its wait ended.
    struct Seen {
        bool ended = false;
        QString headline;
        QString message;
        bool closeEnabled = false;
        bool searchEnded = false;
    };

    // Runs ShowRestartWait as a caller does; once the dialog's Close is enabled, records
    // what it shows and clicks Close.
    RestartWaitOutcome RunWait(const config::RestartWaitTarget& target, Seen& seen)
    {
        QTimer::singleShot(0, [&seen] {
            auto* dialog = qobject_cast<TRestartingDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            seen.ended = QTest::qWaitFor([dialog] { return dialog->CloseBtn->isEnabled(); }, kWaitEndMs);
            seen.headline = dialog->StaticText1->text();
            seen.message = dialog->StaticText2->text();
            seen.closeEnabled = dialog->CloseBtn->isEnabled();
            const platform::WorkerThread* search = dialog->SearchThread();
            seen.searchEnded = search == nullptr || !search->Started()
                || QTest::qWaitFor([search] { return search->Finished(); }, kWaitEndMs);
            if (seen.ended)
                QTest::mouseClick(dialog->CloseBtn, Qt::LeftButton);
            else
                dialog->done(QDialog::Rejected);
        });
        return config::ShowRestartWait(nullptr, target);
    }
};

} // namespace

// Only the Id is compared: a board back at another address is found; another board's Id,
// or no board at all, runs into the time-out.
TEST_F(RestartWaitTest, FoundOnlyByTheServersIdWhateverItsAddressElseTimedOut)
{
    AddBoard(Board(20, "MOVED"));
    AddBoard(Board(21, "OTHER"));
    AddBoard(Board(42, "HEXID"));
    struct Case {
        const char* name;
        config::RestartWaitTarget target;
        RestartWaitOutcome outcome;
        const char* message;
    };
    const Case cases[] = {
        { "back at a new address", Target("10.0.0.9", "000014"), RestartWaitOutcome::Found,
            "LAN board restarted successfully !" },
        { "at its old address", Target("10.0.0.21", "000015"), RestartWaitOutcome::Found,
            "LAN board restarted successfully !" },
        { "an Id nobody answers with", Target("10.0.0.20", "0000FF"), RestartWaitOutcome::TimedOut,
            "LAN board failed to restart !" },
        { "an Id in lower case", Target("10.0.0.42", "00002a"), RestartWaitOutcome::TimedOut,
            "LAN board failed to restart !" },
    };
    for (const Case& c : cases) {
        Seen seen;
        EXPECT_EQ(RunWait(c.target, seen), c.outcome) << c.name;
        EXPECT_TRUE(seen.ended) << c.name << ": Close never enabled";
        EXPECT_TRUE(seen.closeEnabled) << c.name;
        EXPECT_EQ(seen.message.toStdString(), c.message) << c.name;
        EXPECT_EQ(seen.headline.toStdString(), "!!!  LAN board is Restarting  !!!") << c.name;
        EXPECT_TRUE(seen.searchEnded) << c.name << ": the search thread outlived the wait's end";
    }
}

// A thread of the wait that cannot start must not leave the user before a dialog that
// never ends: the time-out text shows and Close is enabled.
TEST_F(RestartWaitTest, AThreadThatFailsToStartStillEndsTheDialogWithCloseEnabled)
{
    AddBoard(Board(20, "BOARD"));
    struct Case {
        const char* name;
        bool failSearch;
        bool failCount;
    };
    const Case cases[] = {
        { "the search thread", true, false },
        { "the time-out count", false, true },
    };
    for (const Case& c : cases) {
        TRestartingDlg::SetThreadStarter([c](platform::WorkerThread& thread) {
            const bool search = dynamic_cast<config::TRestartingThread*>(&thread) != nullptr;
            if ((search && c.failSearch) || (!search && c.failCount))
                return false;
            return thread.Start();
        });
        Seen seen;
        // The board answers at once: only the missing count could make this not a success,
        // and a search without its count must not start at all.
        EXPECT_EQ(RunWait(Target("10.0.0.20", "000014"), seen), RestartWaitOutcome::NotStarted) << c.name;
        EXPECT_TRUE(seen.ended) << c.name;
        EXPECT_EQ(seen.message.toStdString(), "LAN board failed to restart !") << c.name;
        EXPECT_TRUE(seen.searchEnded) << c.name;
    }
}

// The time-out once only set a flag that the search looked at after its pass: a pass held
// open (by junk datagrams, say) held the dialog with it. The time-out ends the pass that
// runs: its waits wake, it sends nothing more, and the dialog ends at once.
TEST_F(RestartWaitTest, TheTimeOutEndsTheSearchPassThatIsRunning)
{
    config::RestartWaitTimings timings = Quick();
    // The count never ends by itself here: the test plays its end at a moment of the
    // first pass, on the network's clock.
    timings.TimeoutSteps = 1000;
    timings.TimeoutStep = 1000ms;
    config::SetRestartWaitTimings(timings);
    const uint64_t timeOutAfterMs = 700; // between the second and the third request
    std::atomic<uint64_t> timedOutAt { 0 };
    TRestartingDlg::SetThreadStarter([&](platform::WorkerThread& thread) {
        if (auto* search = dynamic_cast<config::TRestartingThread*>(&thread)) {
            // The search's first pass starts on this clock reading: the initial wait and
            // the dialog's own work run on the real clock.
            const uint64_t at = Net().nowMs() + timeOutAfterMs;
            Net().scheduleAt(at, [search, &timedOutAt, at] {
                timedOutAt = at;
                search->Dialog().Done = true;
            });
        }
        return thread.Start();
    });
    Net().clearSent();
    Seen seen;
    EXPECT_EQ(RunWait(Target("10.0.0.20", "0000FF"), seen), RestartWaitOutcome::TimedOut);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.message.toStdString(), "LAN board failed to restart !");
    ASSERT_NE(timedOutAt.load(), 0u) << "the pass ended before the time-out came";
    int requests = 0;
    for (const auto& send : Net().sent()) {
        if (send.bytes.size() != link::TDiscoveryRequest::kSize)
            continue;
        ++requests;
        EXPECT_LE(send.atMs, timedOutAt.load()) << "the pass went on sending after the time-out";
    }
    EXPECT_EQ(requests, 2) << "the pass was not cut at the time-out";
}

// Before the end neither Esc nor a close request ends the dialog; destroyed meanwhile, it
// ends its threads and waits for them instead of leaving them running.
TEST_F(RestartWaitTest, NothingButCloseEndsTheWaitAndTheDialogEndsItsThreadsWhenDestroyed)
{
    config::RestartWaitTimings slow = Quick();
    slow.InitialWait = 600s;
    auto dialog = std::make_unique<TRestartingDlg>(nullptr, slow);
    dialog->ServerId = { '0', '0', '0', '0', '1', '4' };
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    ASSERT_NE(dialog->SearchThread(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->SearchThread()->Started(); }, kWaitEndMs));

    EXPECT_FALSE(dialog->CloseBtn->isEnabled());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "Esc ended the wait";
    EXPECT_FALSE(dialog->close()) << "a close request ended the wait";
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible()) << "Enter clicked the disabled Close";

    dialog->EndThreads();
    EXPECT_TRUE(dialog->SearchThread()->Finished());
    EXPECT_FALSE(dialog->WaitOver());
    dialog.reset();
}

TEST_F(RestartWaitTest, DialogOfAFixedSizeStaysOnTopWithTheApplicationTitleAndJapaneseTexts)
{
    console::UiLanguage = "Japanese";
    TRestartingDlg dialog(nullptr, Quick());
    // The design's size at least: the dialog grows to hold its texts, and the user cannot
    // resize it.
    EXPECT_GE(dialog.width(), TRestartingDlg::kClientWidth);
    EXPECT_GE(dialog.height(), TRestartingDlg::kClientHeight);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.StaticText1->text().toStdString(), "!!!  LAN ボードを再起動しています。  !!!");
    EXPECT_EQ(dialog.StaticText1->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(dialog.StaticText2->text().toStdString(), "再起動中は操作できません。しばらくお待ちください。");
    EXPECT_EQ(dialog.StaticText2->font().pointSize(), 10);
    EXPECT_EQ(dialog.CloseBtn->text().toStdString(), "閉じる");
    EXPECT_EQ(dialog.CloseBtn->font().pointSize(), 8);
    EXPECT_FALSE(dialog.CloseBtn->isEnabled());

    // No board: the Japanese time-out text.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.WaitOver(); }, kWaitEndMs));
    EXPECT_EQ(dialog.windowTitle().toStdString(), link::ApplicationTitle());
    EXPECT_EQ(dialog.StaticText2->text().toStdString(), "LANボードの再起動に失敗しました。");
    EXPECT_TRUE(dialog.CloseBtn->isEnabled());
    QTest::mouseClick(dialog.CloseBtn, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    console::UiLanguage = "English";
    TRestartingDlg english(nullptr, Quick());
    EXPECT_EQ(english.CloseBtn->text().toStdString(), "Close");
    EXPECT_EQ(
        english.StaticText2->text().toStdString(), "Please wait for a moment until this dialog is active !");
}

// The wait's passes and the main window's discovery thread read the same adapter sockets;
// a reply goes to whichever reads first. Every request of the wait goes out while the
// discovery thread is parked, and the discovery thread runs again afterwards.
TEST_F(RestartWaitTest, TheDiscoveryThreadIsParkedWhileTheWaitsPassesRun)
{
    simboard::SimulatedBoard& board = AddBoard(Board(21, "OTHER"));
    board.setRequestLogLimit(16);
    link::TFindTarvelThread discovery(1);
    std::mutex seenMutex;
    std::optional<std::thread::id> discoveryThread;
    int ofTheWait = 0;
    int ofTheWaitWhileParked = 0;
    // The board hears a request on the thread that sends it; the first ones come from the
    // discovery thread, before the wait begins.
    board.setRequestObserver([&](const simboard::RequestLogEntry& entry) {
        if (!entry.discovery)
            return;
        const bool parked = discovery.Parked();
        std::lock_guard lock(seenMutex);
        if (!discoveryThread)
            discoveryThread = std::this_thread::get_id();
        if (std::this_thread::get_id() == *discoveryThread)
            return;
        ++ofTheWait;
        ofTheWaitWhileParked += parked ? 1 : 0;
    });
    link::FindTarvelThread.store(&discovery);
    ASSERT_TRUE(discovery.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return discovery.EndedPasses() > 0; }, kWaitEndMs));

    TRestartingDlg dialog(nullptr, Quick());
    dialog.ServerId = { '0', '0', '0', '0', 'F', 'F' };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.WaitOver(); }, kWaitEndMs));
    dialog.EndThreads();
    EXPECT_GT(dialog.SearchThread()->Passes(), 0);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_GT(ofTheWait, 0);
        EXPECT_EQ(ofTheWaitWhileParked, ofTheWait) << "a request of the wait went out while the discovery thread ran";
    }
    EXPECT_FALSE(discovery.PauseRequested()) << "the wait left a pause request behind";

    const int before = discovery.EndedPasses();
    EXPECT_TRUE(QTest::qWaitFor([&] { return discovery.EndedPasses() > before; }, kWaitEndMs));
    discovery.Terminate();
    discovery.WaitFor();
    link::FindTarvelThread.store(nullptr);
    board.setRequestObserver({});
}
