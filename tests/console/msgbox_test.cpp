// The pop-up notices: their three slots, what is refused, the keys of notices the user
// closed, the close picture under the pointer, and MsgBoxMutex held by another thread.

#include "console/Msgbox.h"
#include "gui_test_base.h"
#include "link/Debugprint.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QMouseEvent>
#include <QSignalSpy>

#include <algorithm>
#include <condition_variable>
#include <thread>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::GuiTest;

namespace {

class MsgBoxTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        link::SetDebugLogHook([this](const std::string& text) { logs_.push_back(text); });
        form_ = std::make_unique<TMsgBox>(nullptr);
        MsgBox = form_.get();
        ClosedMsgBoxList.clear();
    }

    void TearDown() override
    {
        MsgBox = nullptr;
        form_.reset();
        ClosedMsgBoxList.clear();
        link::SetDebugLogHook({});
        GuiTest::TearDown();
    }

    static TMsgBox* Slot(int index) { return MsgBoxSlots[static_cast<std::size_t>(index)]; }

    bool Logged(const std::string& part) const
    {
        return std::any_of(
            logs_.begin(), logs_.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // The pointer over the close picture at (x, y), or leaving it.
    static void MoveOverClose(TMsgBox& box, int x, int y)
    {
        const QPointF at(x, y);
        QMouseEvent move(QEvent::MouseMove, at, box.Image_Close->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(box.Image_Close, &move);
    }
    static void LeaveClose(TMsgBox& box)
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(box.Image_Close, &leave);
    }

    std::vector<std::string> logs_;
    std::unique_ptr<TMsgBox> form_;
};

TEST_F(MsgBoxTest, EachSlotTakesANoticeAndTheFourthIsRefusedUntilOneCloses)
{
    for (int i = 0; i < kMsgBoxSlotCount; ++i) {
        EXPECT_EQ(ShowMsgBox("notice " + std::to_string(i), "details", false), i);
        ASSERT_NE(Slot(i), nullptr);
        EXPECT_TRUE(Slot(i)->isVisible());
        EXPECT_EQ(Slot(i)->Label1->text().toStdString(), "notice " + std::to_string(i));
        EXPECT_EQ(Slot(i)->Label2->text(), "details");
        EXPECT_FALSE(Slot(i)->Label_Time->text().isEmpty());
        EXPECT_EQ(Slot(i)->Label_Caption->text(), Slot(i)->windowTitle());
    }
    EXPECT_EQ(Slot(0), MsgBox);
    EXPECT_NE(Slot(1), Slot(2));
    // The notices lie on the screen and do not cover each other.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (int i = 0; i < kMsgBoxSlotCount; ++i) {
        EXPECT_TRUE(area.contains(Slot(i)->geometry())) << i;
        for (int j = i + 1; j < kMsgBoxSlotCount; ++j)
            EXPECT_FALSE(Slot(i)->geometry().intersects(Slot(j)->geometry())) << i << " " << j;
    }

    EXPECT_EQ(ShowMsgBox("notice 3", "details", false), -1);
    EXPECT_TRUE(Logged(" no more usable MsgBox !"));

    TMsgBox* second = Slot(1);
    EXPECT_TRUE(CloseMsgBox(1));
    EXPECT_EQ(Slot(1), nullptr);
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(ShowMsgBox("notice 3", "details", false), 1);
    EXPECT_EQ(Slot(1), second);
    EXPECT_FALSE(CloseMsgBox(3));
}

TEST_F(MsgBoxTest, TitleIsTheMainWindowsCaption)
{
    EXPECT_EQ(ShowMsgBox("before", "", false), 0);
    EXPECT_EQ(Slot(0)->Label_Caption->text(), ToQString(ApplicationTitle()));
    CloseMsgBox(0);
    TMainFm& form = CreateMainForm();
    form.setWindowTitle("Pendrake - Searching...");
    EXPECT_EQ(ShowMsgBox("after", "", false), 0);
    EXPECT_EQ(Slot(0)->Label_Caption->text(), form.windowTitle());
    EXPECT_EQ(Slot(0)->windowTitle(), form.windowTitle());
}

TEST_F(MsgBoxTest, ClosingAWindowInNoSlotLeavesTheSlotsAlone)
{
    ASSERT_EQ(ShowMsgBox("shown", "", false), 0);
    const auto before = MsgBoxSlots;
    TMsgBox stray(nullptr);
    stray.show();
    stray.close();
    EXPECT_EQ(MsgBoxSlots, before);
}

TEST_F(MsgBoxTest, ShownOrDismissedNoticesAreRefused)
{
    ASSERT_EQ(ShowMsgBox("Printer", "out of paper", true), 0);
    EXPECT_EQ(ShowMsgBox("Printer", "out of paper", true), -1);
    EXPECT_TRUE(Logged(" the same MsgBox exist !"));

    QTest::mouseClick(Slot(0)->Image_Close, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(Slot(0), nullptr);
    EXPECT_TRUE(Logged("CloseMsgBoxByUser()..............................."));
    EXPECT_EQ(ClosedMsgBoxList, std::vector<std::string> { "Printer out of paper" });
    EXPECT_EQ(ShowMsgBox("Printer", "out of paper", false), -1);
    EXPECT_TRUE(Logged("ShowMsgBox() : User closed the same MsgBox ! MsgStr1 : Printer"));
    // Another text is shown.
    EXPECT_EQ(ShowMsgBox("Printer", "paper jam", false), 0);
}

TEST_F(MsgBoxTest, OnlyAUserCloseOfARememberedNoticeStoresItsKeyAndOnlyOnce)
{
    const struct {
        const char* how;
        bool remember;
        bool byUser;
        bool twice;
        bool stored;
    } cases[] = {
        { "user closes a remembered notice twice", true, true, true, true },
        { "user closes a notice not remembered", false, true, false, false },
        { "program closes a remembered notice", true, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ClosedMsgBoxList.clear();
        ASSERT_EQ(ShowMsgBox("Scanner", c.how, c.remember), 0);
        TMsgBox* box = Slot(0);
        if (c.byUser) {
            box->Image_CloseClick();
            if (c.twice)
                box->Image_CloseClick();
        } else {
            CloseMsgBox(0);
        }
        EXPECT_EQ(Slot(0), nullptr);
        EXPECT_EQ(ClosedMsgBoxList.size(), c.stored ? 1u : 0u);
    }
}

// The picture swaps once when the pointer enters the hot area and once when it leaves,
// however many moves there are in between and however fast it leaves; a notice closed
// while hot shows its picture at rest the next time.
TEST_F(MsgBoxTest, HotPictureSwapsOncePerEntryAndRestsAgainAfterAClose)
{
    ASSERT_EQ(ShowMsgBox("hover", "", false), 0);
    TMsgBox& box = *Slot(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QSignalSpy swaps(&box, &TMsgBox::CloseImageChanged);

    MoveOverClose(box, 1, 1); // in the margin: not hot
    MoveOverClose(box, 2, 8);
    EXPECT_EQ(swaps.count(), 0);
    for (const QPoint at : { QPoint(3, 3), QPoint(8, 8), QPoint(14, 14), QPoint(12, 5) })
        MoveOverClose(box, at.x(), at.y());
    ASSERT_EQ(swaps.count(), 1);
    EXPECT_EQ(swaps.at(0).at(0).toInt(), 1);
    EXPECT_EQ(box.Image_Close->Picture().cacheKey(), box.CloseImageList[1].cacheKey());
    MoveOverClose(box, 15, 8); // the right margin
    ASSERT_EQ(swaps.count(), 2);
    EXPECT_EQ(swaps.at(1).at(0).toInt(), 0);
    LeaveClose(box);
    EXPECT_EQ(swaps.count(), 2);

    // In again, then straight out of the picture.
    MoveOverClose(box, 8, 8);
    LeaveClose(box);
    ASSERT_EQ(swaps.count(), 4);
    EXPECT_EQ(box.Image_Close->Picture().cacheKey(), box.CloseImageList[0].cacheKey());

    // Closed with the pointer on it, then shown again.
    MoveOverClose(box, 8, 8);
    box.Image_CloseClick();
    ASSERT_EQ(ShowMsgBox("hover again", "", false), 0);
    EXPECT_FALSE(box.CloseImageHot);
    EXPECT_EQ(box.Image_Close->Picture().cacheKey(), box.CloseImageList[0].cacheKey());
    swaps.clear();
    MoveOverClose(box, 8, 8);
    EXPECT_EQ(swaps.count(), 1);
}

// Closing a notice while another thread holds MsgBoxMutex waits for it with the GUI
// running, so that thread's work (here: a queued call that lets it go) gets done.
TEST_F(MsgBoxTest, CloseWaitsForTheMutexWhileTheGuiRuns)
{
    ASSERT_EQ(ShowMsgBox("busy", "", false), 0);
    std::mutex gate;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    std::thread holder([&] {
        std::lock_guard held(MsgBoxMutex);
        std::unique_lock lock(gate);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(gate);
        changed.wait(lock, [&] { return holding; });
    }
    bool served = false;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            served = true;
            std::lock_guard lock(gate);
            release = true;
            changed.notify_all();
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(Slot(0)->close());
    EXPECT_TRUE(served);
    EXPECT_EQ(Slot(0), nullptr);
    holder.join();
}

// A worker's notice is made and shown by the GUI thread; the worker gets its slot.
TEST_F(MsgBoxTest, NoticeOfAWorkerIsMadeOnTheGuiThread)
{
    ASSERT_EQ(ShowMsgBox("first", "", false), 0);
    std::atomic<int> index { -2 };
    std::thread worker([&] { index = ShowMsgBox("from a worker", "", false); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return index.load() != -2; }));
    worker.join();
    ASSERT_EQ(index.load(), 1);
    EXPECT_EQ(Slot(1)->thread(), qApp->thread());
    EXPECT_TRUE(Slot(1)->isVisible());

    // Without the GUI bridge the worker's call would run on the worker: it is refused.
    RemoveGuiBridge();
    std::thread unbridged([&] { index = ShowMsgBox("no bridge", "", false); });
    unbridged.join();
    InstallGuiBridge();
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
    EXPECT_EQ(index.load(), -1);
    EXPECT_EQ(Slot(2), nullptr);
}

} // namespace
