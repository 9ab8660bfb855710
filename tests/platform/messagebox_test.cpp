// The message-box seam: the default answer, answers queued by a test, the handler,
// and a worker thread's box reaching the GUI thread while the worker waits.

#include "platform/MessageBox.h"

#include "platform/DebugOutput.h"
#include "platform/Workerthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace veltrane::platform;

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    // Resetting both before and after each test keeps one test's handler, queued answers and
    // recorded boxes from reaching the next, since the free functions keep them between calls.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        SetMessageBoxHandler({});
        ClearNextAnswers();
        ClearShownMessageBoxes();
    }
};

// A GUI thread of the test's own: registered as such, it serves synchronised calls
// until told to stop.
class GuiThread {
public:
    // The constructor does not return until the thread is registered and its wake hook is set, so
    // workers started right afterwards already find a GUI thread to serve them.
    GuiThread()
    {
        // These locals live only as long as the constructor. The thread touches them only before
        // serve(), and the constructor waits for done, so they are not used after it returns.
        std::mutex ready;
        std::condition_variable registered;
        bool done = false;
        thread_ = std::thread([&] {
            RegisterGuiThread();
            // The hook counts wakes under mutex_ instead of signalling once. A wake that arrives
            // while serve() is inside ServeSynchronizedCalls leaves wakes_ above zero, so the next
            // wait returns at once and the call is not lost.
            SetGuiWakeHook([this] {
                std::lock_guard lock(mutex_);
                ++wakes_;
                wake_.notify_all();
            });
            // id_ is written before done is set under the lock, so the constructor's wait makes it
            // visible to id().
            id_ = std::this_thread::get_id();
            {
                std::lock_guard lock(ready);
                done = true;
                registered.notify_all();
            }
            serve();
            // The hook captures this, so it is cleared before the thread ends, and it cannot then
            // be called on a GuiThread that is being destroyed.
            SetGuiWakeHook({});
            UnregisterGuiThread();
        });
        std::unique_lock lock(ready);
        registered.wait(lock, [&] { return done; });
    }
    // stop_ is set under the same mutex the serve loop waits on, so a waiting serve() wakes and
    // returns. join() then waits for the hook to be cleared and the thread to unregister.
    ~GuiThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        thread_.join();
    }
    std::thread::id id() const { return id_; }

private:
    void serve()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            // stop_ is checked first, so a stop request ends the loop even when wakes are pending.
            wake_.wait(lock, [this] { return stop_ || wakes_ > 0; });
            if (stop_)
                return;
            // The count is reset before unlocking, so wakes that arrive during
            // ServeSynchronizedCalls cause another round. Unlocking lets the hook take mutex_
            // while calls are served.
            wakes_ = 0;
            lock.unlock();
            ServeSynchronizedCalls();
        }
    }

    std::thread thread_;
    std::thread::id id_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int wakes_ = 0;
    bool stop_ = false;
};

} // namespace

// With no handler the answer is Ok even for YesNo buttons, yet the box is still recorded whole and
// traced on exactly one line, with its line break written as the two characters backslash and n.
TEST_F(MessageBoxTest, WithoutHandlerTheBoxIsRecordedTracedAndAnsweredOk)
{
    std::vector<std::string> lines;
    // lines is captured by reference. The previous capture is put back right after the call, so
    // later traces do not land in it.
    const auto previous = SetDebugCapture([&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(ShowMessageBox("Pendrake", "Reboot?\nNow.", MessageButtons::YesNo, MessageIcon::Question),
        MessageAnswer::Ok);
    SetDebugCapture(previous);

    const auto shown = ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.caption, "Pendrake");
    EXPECT_EQ(shown[0].request.text, "Reboot?\nNow.");
    EXPECT_EQ(shown[0].request.buttons, MessageButtons::YesNo);
    EXPECT_EQ(shown[0].request.icon, MessageIcon::Question);
    EXPECT_EQ(shown[0].answer, MessageAnswer::Ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "VL:MessageBox [Pendrake] Reboot?\\nNow. -> 1")
        << "one trace line, its line break escaped";
}

// Queued answers are used first, in the order they were queued, and the handler is never called
// for them. Only when the queue is empty does the handler answer. All three boxes are recorded
// with the answers they got.
TEST_F(MessageBoxTest, QueuedAnswersComeFirstAndInOrderWithoutReachingTheHandler)
{
    int handled = 0;
    SetMessageBoxHandler([&handled](const MessageBoxRequest&) {
        ++handled;
        return MessageAnswer::Cancel;
    });
    SetNextAnswer(MessageAnswer::Yes);
    SetNextAnswer(MessageAnswer::No);
    EXPECT_EQ(ShowMessageBox("c", "one", MessageButtons::YesNo), MessageAnswer::Yes);
    EXPECT_EQ(ShowMessageBox("c", "two", MessageButtons::YesNo), MessageAnswer::No);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(ShowMessageBox("c", "three", MessageButtons::OkCancel), MessageAnswer::Cancel);
    EXPECT_EQ(handled, 1);
    const auto shown = ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].request.text, "two");
    EXPECT_EQ(shown[1].answer, MessageAnswer::No);
    EXPECT_EQ(shown[2].answer, MessageAnswer::Cancel);
}

// The worker blocks in ShowMessageBox until the GUI thread has run the handler, so after join()
// its answer is set. The record says the box was not asked on the GUI thread, although it was
// shown there.
TEST_F(MessageBoxTest, WorkersBoxIsShownOnTheGuiThreadAndTheWorkerGetsItsAnswer)
{
    GuiThread gui;
    // The handler runs on the GUI thread, and this thread reads the value, so it is atomic.
    std::atomic<std::thread::id> shownOn {};
    SetMessageBoxHandler([&shownOn](const MessageBoxRequest& r) {
        shownOn = std::this_thread::get_id();
        return r.text == "retry?" ? MessageAnswer::Retry : MessageAnswer::Ok;
    });

    MessageAnswer answer = MessageAnswer::Ok;
    std::thread worker([&answer] { answer = ShowMessageBox("c", "retry?", MessageButtons::RetryCancel); });
    worker.join();

    EXPECT_EQ(answer, MessageAnswer::Retry);
    EXPECT_EQ(shownOn.load(), gui.id());
    const auto shown = ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].askedOnGuiThread);
}

TEST_F(MessageBoxTest, ManyWorkersAskingAtOnceEachGetTheirOwnAnswer)
{
    GuiThread gui;
    SetMessageBoxHandler([](const MessageBoxRequest& r) {
        // The answer follows the last character of the text: "q4" ends in '4' (52, even) and gets
        // Yes, while "q3" ends in '3' (51, odd) and gets No. Because '0' is 48, the parity matches
        // i.
        return r.text.back() % 2 == 0 ? MessageAnswer::Yes : MessageAnswer::No;
    });
    std::vector<std::thread> workers;
    // The vector is sized before the workers start, so each worker writes only its own slot and no
    // reallocation can happen under them.
    std::vector<MessageAnswer> answers(8);
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([i, &answers] {
            answers[i] = ShowMessageBox("c", "q" + std::to_string(i), MessageButtons::YesNo);
        });
    for (auto& w : workers)
        w.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(answers[i], ('0' + i) % 2 == 0 ? MessageAnswer::Yes : MessageAnswer::No) << i;
    EXPECT_EQ(ShownMessageBoxes().size(), 8u);
}

// When the GUI thread itself asks, the handler runs directly on the calling thread, and the record
// marks the box as asked on the GUI thread.
TEST_F(MessageBoxTest, GuiThreadAskingRunsTheHandlerItself)
{
    GuiThreadScope gui;
    std::thread::id shownOn;
    SetMessageBoxHandler([&shownOn](const MessageBoxRequest&) {
        shownOn = std::this_thread::get_id();
        return MessageAnswer::Abort;
    });
    EXPECT_EQ(ShowMessageBox("c", "t", MessageButtons::AbortRetryIgnore), MessageAnswer::Abort);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    EXPECT_TRUE(ShownMessageBoxes().at(0).askedOnGuiThread);
}

TEST_F(MessageBoxTest, WorkerWithoutHandlerIsAnsweredWithoutWaitingForTheGuiThread)
{
    // This thread is the GUI thread but serves nothing: with no handler there is
    // nothing to show, so the worker must not wait for it.
    GuiThreadScope gui;
    // Cancel is the starting value, so reading Ok proves that the call returned its default answer
    // and did not just leave the variable alone.
    MessageAnswer answer = MessageAnswer::Cancel;
    std::thread worker([&answer] { answer = ShowMessageBox("c", "t"); });
    worker.join();
    EXPECT_EQ(answer, MessageAnswer::Ok);
}

TEST_F(MessageBoxTest, GuiThreadWaitingForTheWorkerServesItsBox)
{
    // The GUI thread waits for a worker that asks a question meanwhile: the wait serves
    // the box, or neither thread would ever go on.
    GuiThreadScope gui;
    SetMessageBoxHandler([](const MessageBoxRequest&) { return MessageAnswer::Yes; });
    // The destructor waits for the worker, so Execute cannot write answer after asker is gone.
    class Asker : public WorkerThread {
    public:
        ~Asker() override { WaitFor(); }
        MessageAnswer answer = MessageAnswer::Ok;

    protected:
        void Execute() override { answer = ShowMessageBox("c", "go on?", MessageButtons::YesNo); }
    } asker;
    asker.Start();
    // Here the GUI thread is the one waiting, so the box can only be answered from within this
    // wait. The 10000 ms bound turns a hang into a failure.
    ASSERT_TRUE(asker.WaitFor(10000));
    EXPECT_EQ(asker.answer, MessageAnswer::Yes);
}
