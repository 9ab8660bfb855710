// The Qt side of the platform seams: the message pump, the synchronised calls and the
// message boxes, as workers and the GUI thread meet through them.

#include "gui_test_base.h"
#include "platform/MessagePump.h"
#include "platform/Workerthread.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <future>
#include <thread>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::GuiTest;

namespace {

// Tests for the Qt side of the platform calls that link worker threads with the GUI thread.
// Synchronize runs a worker's call on the GUI thread, served by the event loop. ProcessMessages
// runs pending Qt events only when it is called on the GUI thread. Message boxes asked for by a
// worker are shown on the GUI thread while the worker blocks for the answer, even when the GUI
// thread itself is inside WaitFor. A queued answer is given without any box, and closing a box
// with Escape gives the answer that depends on its buttons. Each test finds the box on screen and
// answers it from a timer, because the box runs its own event loop.
class GuiBridgeTest : public GuiTest {
protected:
    // The visible message box, once it is up.
    static QMessageBox* openBox()
    {
        // A box counts only while it is visible, so a box that is closing is not found and
        // answered a second time.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                return box;
        return nullptr;
    }
};

TEST_F(GuiBridgeTest, WorkerCallRunsOnTheGuiThreadThroughTheEventLoop)
{
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<bool> ranOnGui { false };
    // The worker blocks inside Synchronize until the GUI thread has run the call, so join comes
    // only after the wait has served it.
    std::thread worker([&] { platform::Synchronize([&] { ranOnGui = std::this_thread::get_id() == gui; }); });
    // Nothing but the event loop serves the call here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOnGui.load(); }, 5000));
    worker.join();
}

TEST_F(GuiBridgeTest, MessagePumpRunsPendingQtEventsOnTheGuiThreadOnly)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // When called from another thread, the pump must leave the zero-delay timer alone. Only the
    // later call on the GUI thread runs it.
    std::thread other([] { platform::ProcessMessages(); });
    other.join();
    EXPECT_FALSE(ran);
    platform::ProcessMessages();
    EXPECT_TRUE(ran);
}

TEST_F(GuiBridgeTest, WorkerBoxIsShownOnTheGuiThreadAndWaitsForTheAnswer)
{
    platform::SetMessageBoxHandler(&ShowQtMessageBox);
    // The box is asked for from a second thread, so the handler has to carry it over to the GUI
    // thread. The future stays unready until someone answers it.
    auto answer = std::async(std::launch::async, [] {
        return platform::ShowMessageBox("Pendrake", "Restart <b>this</b> server ?",
            platform::MessageButtons::YesNo, platform::MessageIcon::Question);
    });
    // The box runs its own event loop on the GUI thread: it is looked at and answered
    // from a timer, which that loop serves.
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool workerWaited = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QMessageBox* box = openBox();
        if (box == nullptr)
            return;
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        // The box is up but the future is not yet ready, which proves the worker is blocked
        // waiting for the answer.
        workerWaited = answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
        box->button(QMessageBox::No)->click();
    });
    // The timer fires every 20 ms and does nothing until the box shows, so it does not matter how
    // long the box takes to appear.
    answerer.start(20);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10000));
    EXPECT_EQ(answer.get(), platform::MessageAnswer::No);
    EXPECT_TRUE(workerWaited);
    EXPECT_EQ(title, "Pendrake");
    // Shown as plain text, never as markup.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, "Restart <b>this</b> server ?");
    const auto shown = platform::ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    // The request is recorded as made off the GUI thread, because std::async ran it on its own
    // thread.
    EXPECT_FALSE(shown[0].askedOnGuiThread);
}

TEST_F(GuiBridgeTest, GuiWaitForAWorkerStillShowsTheWorkersBox)
{
    platform::SetMessageBoxHandler(&ShowQtMessageBox);
    class Asking : public platform::WorkerThread {
    public:
        // The answer starts as Cancel, so only a click that reached the box can turn it into Ok.
        std::atomic<platform::MessageAnswer> answer { platform::MessageAnswer::Cancel };

    protected:
        void Execute() override
        {
            answer = platform::ShowMessageBox("Pendrake", "Go on ?", platform::MessageButtons::OkCancel);
        }
    } thread;
    // The box is answered as soon as it is up; meanwhile the GUI thread is inside WaitFor.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (QMessageBox* box = openBox())
            box->button(QMessageBox::Ok)->click();
    });
    answerer.start(20);
    thread.Start();
    // If the GUI thread could not serve the worker's box while it waits here, the worker would
    // never finish and WaitFor would time out.
    EXPECT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(thread.answer.load(), platform::MessageAnswer::Ok);
}

TEST_F(GuiBridgeTest, QueuedAnswerIsGivenWithoutABox)
{
    platform::SetMessageBoxHandler(&ShowQtMessageBox);
    // The queued answer is used up by the next box request, so no widget is ever made.
    platform::SetNextAnswer(platform::MessageAnswer::Retry);
    EXPECT_EQ(platform::ShowMessageBox("Pendrake", "Again ?", platform::MessageButtons::RetryCancel),
        platform::MessageAnswer::Retry);
    EXPECT_EQ(openBox(), nullptr);
}

TEST_F(GuiBridgeTest, ClosingABoxWithoutAButtonGivesItsCancelAnswer)
{
    platform::SetMessageBoxHandler(&ShowQtMessageBox);
    const struct {
        platform::MessageButtons buttons;
        platform::MessageAnswer answer;
    } cases[] = {
        { platform::MessageButtons::Ok, platform::MessageAnswer::Ok },
        { platform::MessageButtons::OkCancel, platform::MessageAnswer::Cancel },
        { platform::MessageButtons::YesNoCancel, platform::MessageAnswer::Cancel },
    };
    for (const auto& c : cases) {
        // The timer is set before ShowMessageBox blocks. It runs inside the box's own loop, waits
        // for the box to appear, then presses Escape. Per the cases, Escape gives Ok for an
        // Ok-only box and Cancel for the others.
        QTimer::singleShot(0, [] {
            if (!QTest::qWaitFor([] { return openBox() != nullptr; }, 5000))
                return;
            if (QMessageBox* box = openBox())
                QTest::keyClick(box, Qt::Key_Escape);
        });
        EXPECT_EQ(platform::ShowMessageBox("Pendrake", "?", c.buttons), c.answer);
    }
}

} // namespace
