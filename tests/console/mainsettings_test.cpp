// The main window's settings through whole starts and closes of the window.

#include "console/Mainsettings.h"
#include "gui_test_base.h"
#include "tests/support/Deviceactionsshown.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::GuiTest;

namespace {

class MainSettingsTest : public GuiTest { };

QRect workArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST_F(MainSettingsTest, FirstStartAndCloseWriteExactlyTheListedValues)
{
    TMainFm& form = CreateMainForm();
    const QSize size = form.size();
    form.close();

    const std::vector<std::string> names = UserValueNames();
    const std::set<std::string> written(names.begin(), names.end());
    const std::set<std::string> expected = { "Language", "VeltraneTitle", "Hide Information", "ToolBar Order",
        "MainForm Width", "MainForm Height", "MainForm Top", "MainForm Left", "MainForm WindowState",
        "UDSTreeView Height" };
    EXPECT_EQ(written, expected);
    EXPECT_EQ(UserValue("Language"), "English");
    EXPECT_EQ(SystemValue("Language"), "English");
    EXPECT_EQ(UserValue("VeltraneTitle"), "Pendrake");
    EXPECT_EQ(UserValue("Hide Information"), "1");
    EXPECT_EQ(UserValue("ToolBar Order"), "123");
    EXPECT_EQ(UserValue("MainForm WindowState"), "0");
    EXPECT_EQ(UserValue("MainForm Width"), std::to_string(size.width()));
    EXPECT_EQ(UserValue("MainForm Height"), std::to_string(size.height()));
    const QRect area = workArea();
    EXPECT_EQ(UserValue("MainForm Top"), std::to_string(area.top() + (area.height() - size.height()) / 2));
    EXPECT_EQ(UserValue("MainForm Left"), std::to_string(area.left() + (area.width() - size.width()) / 2));
    EXPECT_EQ(UserValue("UDSTreeView Height"), std::to_string(form.UDSTreeViewHeight()));
}

TEST_F(MainSettingsTest, StoredGeometryOrderAndPanelComeBackAtTheNextStart)
{
    SetUserValue("MainForm Width", "720");
    SetUserValue("MainForm Height", "520");
    SetUserValue("MainForm Top", "30");
    SetUserValue("MainForm Left", "40");
    SetUserValue("ToolBar Order", "312");
    SetUserValue("Hide Information", "0");
    SetUserValue("UDSTreeView Height", "150");

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        TMainFm& form = CreateMainForm();
        EXPECT_EQ(form.size(), QSize(720, 520));
        EXPECT_EQ(form.pos(), QPoint(40, 30));
        EXPECT_FALSE(form.HideInformation);
        EXPECT_TRUE(form.InfoPanelShown());
        EXPECT_EQ(form.UDSTreeViewHeight(), 150);
        EXPECT_EQ(form.ToolBarOrder(), "312");
        EndProgram();
        EXPECT_EQ(UserValue("MainForm Width"), "720");
        EXPECT_EQ(UserValue("MainForm Height"), "520");
        EXPECT_EQ(UserValue("MainForm Top"), "30");
        EXPECT_EQ(UserValue("MainForm Left"), "40");
        EXPECT_EQ(UserValue("Hide Information"), "0");
        EXPECT_EQ(UserValue("UDSTreeView Height"), "150");
        EXPECT_EQ(UserValue("ToolBar Order"), "312");
    }
}

TEST_F(MainSettingsTest, ToolBarOrderPlacesTheBarsOrFallsBackTo123)
{
    const struct {
        const char* stored;
        const char* used;
        bool rewritten;
    } cases[] = {
        { "312", "312", false },
        { "231", "231", false },
        { "12", "123", true }, // two characters
        { "113", "123", true }, // a repeated digit
        { "", "123", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUserValue("ToolBar Order", c.stored);
        TMainFm& form = CreateMainForm();
        EXPECT_EQ(form.ToolBarOrder(), c.used);
        EXPECT_EQ(UserValue("ToolBar Order"), c.rewritten ? "123" : c.stored);
        // The first bar of the order stands at 11, each next one right after the one before.
        const std::array<TToolBar*, 3> bars = { form.ToolBar1, form.ToolBar2, form.ToolBar3 };
        int left = TMainFm::kFirstBarLeft;
        for (char digit : std::string(c.used)) {
            const TToolBar* bar = bars[static_cast<std::size_t>(digit - '1')];
            EXPECT_EQ(bar->x(), left) << "bar " << digit;
            left += bar->width();
        }
        EndProgram();
        EXPECT_EQ(UserValue("ToolBar Order"), c.used);
    }
}

// With every button shown the bars are wider than the narrowest window: the bars that do
// not fit wrap onto further rows of the control bar, the panel below moves down, no
// button runs past the window's edge, and the order saved at close is the stored one.
TEST_F(MainSettingsTest, BarsTooWideForTheWindowWrapOntoRowsAndKeepTheirOrder)
{
    for (const char* order : { "123", "312", "231" }) {
        SCOPED_TRACE(order);
        SetUserValue("ToolBar Order", order);
        TMainFm& form = CreateMainForm();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        veltrane::testing::ShowEveryToolButton(form);
        int widest = 0;
        for (const TToolBar* bar : { form.ToolBar1, form.ToolBar2, form.ToolBar3 })
            widest = std::max(widest, bar->width());
        EXPECT_GE(form.minimumWidth(), TMainFm::kFirstBarLeft + widest);
        form.resize(form.minimumWidth(), form.height());
        QCoreApplication::processEvents();
        EXPECT_GT(form.ControlBar1->height(), TMainFm::kControlBarHeight);
        EXPECT_EQ(form.ControlBar1->height() % TMainFm::kControlBarHeight, 0);
        EXPECT_EQ(form.MainPanel->y(), form.ControlBar1->geometry().bottom() + 1);
        for (const TToolBar* bar : { form.ToolBar1, form.ToolBar2, form.ToolBar3 })
            for (const TSpeedButton* button : bar->Buttons()) {
                const QRect place(button->mapTo(&form, QPoint(0, 0)), button->size());
                EXPECT_TRUE(form.ControlBar1->geometry().contains(place)) << button->objectName().toStdString();
            }
        // Wide again: one row.
        form.resize(2000, form.height());
        EXPECT_EQ(form.ControlBar1->height(), TMainFm::kControlBarHeight);
        form.resize(form.minimumWidth(), form.height());
        EndProgram();
        EXPECT_EQ(UserValue("ToolBar Order"), order);
    }
}

// Drags `bar` by its grip in the control bar until its left edge would be at `left` in
// row `row` (its own row when none is given), in steps, as a hand does.
void DragBar(TMainFm& form, TToolBar* bar, int left, std::optional<int> row)
{
    QWidget* controlBar = form.ControlBar1;
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), QPointF(controlBar->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(controlBar, &event);
    };
    const int grab = TMainFm::kFirstBarLeft / 2;
    const int half = TMainFm::kControlBarHeight / 2;
    QPoint at(bar->x() - grab, bar->y() + half);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    const QPoint target(left - grab, row ? *row * TMainFm::kControlBarHeight + half : at.y());
    while (at != target) {
        at.rx() += std::clamp(target.x() - at.x(), -25, 25);
        at.ry() += std::clamp(target.y() - at.y(), -10, 10);
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// A bar dragged by its grip goes where it is put, and the order saved at close reads the
// bars as they stand. In a wide window with the device actions' bars (or only the
// edition's one bar) beside each other a bar moves along the row; in a window too narrow
// for every button's bars side by side it may be dragged up or down into another row, and
// the order reads the rows in turn. After the drag the four-way cursor stays over the
// control bar, the panel stays right below it and every shown button stays whole in it.
TEST_F(MainSettingsTest, DraggedToolBarsChangeTheOrderSavedAtClose)
{
    enum class Window {
        EditionWide, // only the edition's bar shown, 1400 wide
        DeviceBarsWide, // the device actions' bars beside the first one, 1400 wide
        EveryButtonNarrow, // every button shown, the window as narrow as it goes
    };
    // Where a bar's left edge goes so that its centre just passes another bar's centre.
    const auto justPast = [](const TToolBar* dragged, const TToolBar* other) {
        return other->x() + other->width() / 2 - dragged->width() / 2 + 10;
    };
    const struct {
        const char* name;
        Window window;
        int bar; // the bar dragged, 1 to 3
        std::function<int(const TMainFm&)> left; // where its left edge is dragged to
        std::optional<int> row; // the row the mouse is taken to; none: the bar's own
        const char* saved;
    } cases[] = {
        { "the third bar dragged to the front", Window::DeviceBarsWide, 3, [](const TMainFm&) { return 0; },
            std::nullopt, "312" },
        { "the first bar dragged just past the second", Window::DeviceBarsWide, 1,
            [&](const TMainFm& form) { return justPast(form.ToolBar1, form.ToolBar2); }, std::nullopt, "213" },
        { "the second bar dragged to the end", Window::DeviceBarsWide, 2, [](const TMainFm&) { return 2000; },
            std::nullopt, "132" },
        // The hidden bars keep their places right of the first one.
        { "the edition's one bar dragged past the hidden bars", Window::EditionWide, 1,
            [](const TMainFm&) { return 2000; }, std::nullopt, "231" },
        { "the third bar dragged up to the front of the first row", Window::EveryButtonNarrow, 3,
            [](const TMainFm&) { return 0; }, 0, "312" },
        // Far below the control bar the mouse still holds the bar in the last row.
        { "the first bar dragged down below the bars to the end", Window::EveryButtonNarrow, 1,
            [](const TMainFm&) { return 5000; }, 10, "231" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUserValue("ToolBar Order", "123");
        TMainFm& form = CreateMainForm();
        ShowAndFinishSearch(form);
        if (c.window == Window::EveryButtonNarrow) {
            veltrane::testing::ShowEveryToolButton(form);
            form.resize(form.minimumWidth(), form.height());
            ASSERT_GT(form.ControlBar1->height(), TMainFm::kControlBarHeight);
        } else {
            if (c.window == Window::DeviceBarsWide)
                veltrane::testing::ShowDeviceActions(form);
            form.resize(1400, form.height());
            ASSERT_EQ(form.ControlBar1->width(), 1400);
        }
        EXPECT_FALSE(form.ControlBar1->testAttribute(Qt::WA_SetCursor));
        const std::array<TToolBar*, 3> bars = { form.ToolBar1, form.ToolBar2, form.ToolBar3 };
        DragBar(form, bars[static_cast<std::size_t>(c.bar - 1)], c.left(form), c.row);
        EXPECT_EQ(form.ControlBar1->cursor().shape(), Qt::SizeAllCursor);
        EXPECT_EQ(form.CurrentToolBarOrder(), c.saved);
        EXPECT_EQ(form.MainPanel->y(), form.ControlBar1->geometry().bottom() + 1);
        for (const TToolBar* bar : bars)
            for (const TSpeedButton* button : bar->Buttons()) {
                if (!button->isVisibleTo(form.ControlBar1))
                    continue;
                const QRect place(button->mapTo(form.ControlBar1, QPoint(0, 0)), button->size());
                EXPECT_TRUE(form.ControlBar1->rect().contains(place)) << button->objectName().toStdString();
            }
        EndProgram();
        EXPECT_EQ(UserValue("ToolBar Order"), c.saved);
    }
}

TEST_F(MainSettingsTest, PositionOffEveryScreenIsCentredAndWrittenBack)
{
    SetUserValue("MainForm Width", "700");
    SetUserValue("MainForm Height", "450");
    SetUserValue("MainForm Top", "5000");
    SetUserValue("MainForm Left", "-3000");
    TMainFm& form = CreateMainForm();
    const QRect area = workArea();
    const QPoint centred(area.left() + (area.width() - 700) / 2, area.top() + (area.height() - 450) / 2);
    EXPECT_EQ(form.pos(), centred);
    EXPECT_EQ(form.SavedTop, centred.y());
    EXPECT_EQ(UserValue("MainForm Top"), std::to_string(centred.y()));
    EXPECT_EQ(UserValue("MainForm Left"), std::to_string(centred.x()));
}

TEST_F(MainSettingsTest, SizeLargerThanTheWorkAreaIsCapped)
{
    const int ownHeight = CreateMainForm().height();
    EndProgram();
    SetUserValue("MainForm Width", "30000");
    SetUserValue("MainForm Height", "99999999999");
    TMainFm& form = CreateMainForm();
    EXPECT_EQ(form.width(), workArea().width());
    // Not a number: the height is ignored and the window keeps its own.
    EXPECT_EQ(form.height(), ownHeight);
}

// Saving the maximised geometry lost the window's normal size for good.
TEST_F(MainSettingsTest, MaximisedWindowStoresItsNormalSizeAndState2)
{
    SetUserValue("MainForm Width", "700");
    SetUserValue("MainForm Height", "450");
    SetUserValue("MainForm Top", "20");
    SetUserValue("MainForm Left", "30");
    TMainFm& form = CreateMainForm();
    ShowAndFinishSearch(form);
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMaximized(); }, 5000));
    EndProgram();
    EXPECT_EQ(UserValue("MainForm WindowState"), "2");
    EXPECT_EQ(UserValue("MainForm Width"), "700");
    EXPECT_EQ(UserValue("MainForm Height"), "450");
    EXPECT_EQ(UserValue("MainForm Top"), "20");
    EXPECT_EQ(UserValue("MainForm Left"), "30");

    // And it opens maximised again, over its normal geometry.
    TMainFm& again = CreateMainForm();
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

TEST_F(MainSettingsTest, MinimisedWindowKeepsThePreviousState)
{
    SetUserValue("MainForm WindowState", "0");
    TMainFm& form = CreateMainForm();
    ShowAndFinishSearch(form);
    form.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMinimized(); }, 5000));
    EndProgram();
    EXPECT_EQ(UserValue("MainForm WindowState"), "0");
}

TEST_F(MainSettingsTest, WindowParkedForMiniKeepsTheStoredTop)
{
    SetUserValue("MainForm Top", "25");
    ProgramParameters.push_back("-mini");
    TMainFm& form = CreateMainForm();
    EXPECT_EQ(form.FormTop(), TMainFm::kParkedTop);
    EXPECT_EQ(form.SavedTop, 25);
    EndProgram();
    EXPECT_EQ(UserValue("MainForm Top"), "25");
}

TEST_F(MainSettingsTest, HideInformationSwitchesThePanel)
{
    const struct {
        const char* stored;
        bool hidden;
        const char* saved;
    } cases[] = {
        { "", true, "1" }, // missing: hidden, "1" written
        { "1", true, "1" }, { "7", true, "1" }, // any number above 0 hides it
        { "0", false, "0" }, { "-1", false, "0" }, { "yes", false, "0" }, // not a number counts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUserValue("Hide Information", c.stored);
        TMainFm& form = CreateMainForm();
        EXPECT_EQ(form.HideInformation, c.hidden);
        EXPECT_EQ(form.InfoTreeView->isHidden(), c.hidden);
        EXPECT_EQ(form.Splitter->isHidden(), c.hidden);
        EndProgram();
        EXPECT_EQ(UserValue("Hide Information"), c.saved);
    }
}

// The window's height follows the panel: shown, the tree keeps what its nodes need and the
// panel gets the rest; hidden, the window is the tree's height. Toggling must not make
// the window creep taller each time.
TEST_F(MainSettingsTest, ShowingAndHidingThePanelKeepsTheWindowHeightsStable)
{
    SetUserValue("Hide Information", "1");
    TMainFm& form = CreateMainForm();
    std::vector<int> shownHeights;
    std::vector<int> hiddenHeights;
    for (int round = 0; round < 3; ++round) {
        form.HideInformation = false;
        form.Action_InfoDetailExecute();
        EXPECT_FALSE(form.InfoTreeView->isHidden());
        EXPECT_EQ(form.InfoTreeView->y(), form.UDSTreeViewHeight() + TMainFm::kSplitterHeight);
        shownHeights.push_back(form.height());
        form.HideInformation = true;
        form.Action_InfoDetailExecute();
        EXPECT_TRUE(form.InfoTreeView->isHidden());
        EXPECT_EQ(form.UDSTreeViewHeight(), form.MainPanel->height());
        hiddenHeights.push_back(form.height());
    }
    EXPECT_EQ(shownHeights[1], shownHeights[0]);
    EXPECT_EQ(shownHeights[2], shownHeights[0]);
    EXPECT_EQ(hiddenHeights[1], hiddenHeights[0]);
    EXPECT_EQ(hiddenHeights[2], hiddenHeights[0]);
}

} // namespace
