// The rules that turn the stored window settings into a placement and a tool-bar order.

#include "console/Mainsettings.h"
#include "console/Toolbars.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace veltrane::console;

namespace {

TEST(SettingNumber, OnlyPlainDecimalIntegersCount)
{
    const struct {
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        { "0", 0 }, { "700", 700 }, { "-5", -5 }, { "2147483647", 2147483647 },
        { "-2147483648", -2147483647 - 1 }, { "", std::nullopt }, { "-", std::nullopt },
        { " 5", std::nullopt }, { "+5", std::nullopt }, { "5px", std::nullopt }, { "0x10", std::nullopt },
        { "2147483648", std::nullopt }, // one past the int range
        { "99999999999999999999", std::nullopt }, // absurd: no overflow into a small number
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSettingInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ToolBarOrderSetting, OnlyPermutationsOfTheThreeBarsAreValid)
{
    for (const char* valid : { "123", "132", "213", "231", "312", "321" })
        EXPECT_TRUE(ValidToolBarOrder(valid)) << valid;
    for (const char* invalid : { "", "12", "1234", "113", "122", "abc", "124", "12 " })
        EXPECT_FALSE(ValidToolBarOrder(invalid)) << invalid;
}

TEST(ToolBarOrderSetting, OrderFollowsTheLeftEdges)
{
    EXPECT_EQ(ToolBarOrderFromLefts({ 11, 200, 400 }, "123"), "123");
    EXPECT_EQ(ToolBarOrderFromLefts({ 11, 400, 200 }, "123"), "132");
    EXPECT_EQ(ToolBarOrderFromLefts({ 200, 11, 400 }, "123"), "213");
    EXPECT_EQ(ToolBarOrderFromLefts({ 400, 11, 200 }, "123"), "231");
    EXPECT_EQ(ToolBarOrderFromLefts({ 200, 400, 11 }, "123"), "312");
    EXPECT_EQ(ToolBarOrderFromLefts({ 400, 200, 11 }, "123"), "321");
}

// Hidden bars are 0 wide: after "123" bars 2 and 3 share the left edge 11 + width of bar
// 1. Deciding ties as "321" turned every stored order into "321" at the next close.
TEST(ToolBarOrderSetting, BarsSharingAnEdgeKeepTheirStoredOrder)
{
    const struct {
        std::array<int, 3> lefts;
        const char* stored;
        const char* expected;
    } cases[] = {
        { { 11, 371, 371 }, "123", "123" }, { { 11, 371, 371 }, "132", "132" },
        { { 11, 11, 11 }, "213", "213" }, // every bar at one edge
        { { 11, 371, 11 }, "312", "312" }, // "312" with bar 3 hidden: bars 3 and 1 at 11
        { { 11, 371, 371 }, "bad", "123" }, // no valid order to keep: the default's
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolBarOrderFromLefts(c.lefts, c.stored), c.expected) << c.stored;
}

// The bars stand at `places` in `rows` rows, and read back in `order`.
void expectRows(const ToolBarRows& got, const std::array<ToolBarPlace, 3>& places, int rows, const char* order)
{
    for (std::size_t bar = 0; bar < 3; ++bar) {
        EXPECT_EQ(got.places[bar].left, places[bar].left) << "bar " << bar + 1;
        EXPECT_EQ(got.places[bar].row, places[bar].row) << "bar " << bar + 1;
    }
    EXPECT_EQ(got.rows, rows);
    EXPECT_EQ(ToolBarOrderFromLefts(ToolBarReadingPositions(got), order), order);
}

// Bars that do not fit side by side go onto rows of their own, in the stored order,
// instead of running past the control bar's edge; reading them back row by row gives that
// order again. Bands: a grip of 11 before each bar, 7 after it.
TEST(ToolBarRows, ABarThatDoesNotFitStartsTheNextRow)
{
    const struct {
        const char* name;
        const char* order;
        std::array<int, 3> widths;
        int rowWidth;
        std::array<ToolBarPlace, 3> places;
        int rows;
    } cases[] = {
        { "all fit", "123", { 360, 360, 240 }, 1100, { { { 11, 0 }, { 389, 0 }, { 767, 0 } } }, 1 },
        { "exactly fit", "123", { 360, 360, 240 }, 1014, { { { 11, 0 }, { 389, 0 }, { 767, 0 } } }, 1 },
        { "a pixel short", "123", { 360, 360, 240 }, 1013, { { { 11, 0 }, { 389, 0 }, { 11, 1 } } }, 2 },
        { "the last wraps", "123", { 600, 360, 240 }, 1000, { { { 11, 0 }, { 629, 0 }, { 11, 1 } } }, 2 },
        { "each on its own row", "123", { 600, 600, 600 }, 700, { { { 11, 0 }, { 11, 1 }, { 11, 2 } } }, 3 },
        { "in the stored order", "312", { 360, 360, 240 }, 700, { { { 269, 0 }, { 11, 1 }, { 11, 0 } } }, 2 },
        { "too wide alone keeps its row", "123", { 200, 800, 100 }, 500,
            { { { 11, 0 }, { 11, 1 }, { 11, 2 } } }, 3 },
        { "hidden bars take no room", "123", { 360, 0, 0 }, 300, { { { 11, 0 }, { 371, 0 }, { 371, 0 } } }, 1 },
        { "a hidden bar after a wrap", "123", { 400, 400, 0 }, 500, { { { 11, 0 }, { 11, 1 }, { 411, 1 } } }, 2 },
        { "a hidden first bar", "123", { 0, 360, 360 }, 1000, { { { 11, 0 }, { 11, 0 }, { 389, 0 } } }, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRows(WrapToolBars(c.order, c.widths, c.rowWidth), c.places, c.rows, c.order);
    }
}

// Bars stay where the user dragged them while they read in the order, leave each other
// and the row's ends room and take no more rows than wrapping would; otherwise they are
// wrapped anew. A hidden bar out of its place goes where the bar before it ends.
TEST(ToolBarRows, DraggedBarsStayWhileTheyStandClear)
{
    using Places = std::array<ToolBarPlace, 3>;
    const std::array<int, 3> widths { 360, 360, 240 };
    const Places packed { { { 11, 0 }, { 389, 0 }, { 767, 0 } } };
    const struct {
        const char* name;
        const char* order;
        std::array<int, 3> widths;
        int rowWidth;
        Places current;
        Places expected;
        int rows;
    } cases[] = {
        { "packed", "123", widths, 1100, packed, packed, 1 },
        { "one dragged into free room", "123", widths, 1100, { { { 11, 0 }, { 389, 0 }, { 800, 0 } } },
            { { { 11, 0 }, { 389, 0 }, { 800, 0 } } }, 1 },
        { "two too close: wrapped", "123", widths, 1100, { { { 11, 0 }, { 300, 0 }, { 767, 0 } } }, packed, 1 },
        { "past the row's end: wrapped", "123", widths, 1100, { { { 11, 0 }, { 389, 0 }, { 900, 0 } } }, packed,
            1 },
        { "reading in another order: wrapped in the order", "213", widths, 1100, packed,
            { { { 389, 0 }, { 11, 0 }, { 767, 0 } } }, 1 },
        { "on more rows than needed: one row again", "123", widths, 1100,
            { { { 11, 0 }, { 389, 0 }, { 11, 1 } } }, packed, 1 },
        { "rows the user made", "123", widths, 800, { { { 11, 0 }, { 11, 1 }, { 389, 1 } } },
            { { { 11, 0 }, { 11, 1 }, { 389, 1 } } }, 2 },
        { "a bar below the last row: wrapped", "123", widths, 800, { { { 11, 0 }, { 389, 0 }, { 11, 2 } } },
            { { { 11, 0 }, { 389, 0 }, { 11, 1 } } }, 2 },
        { "a hidden bar out of its place follows the one before it", "123", { 360, 0, 240 }, 1100,
            { { { 11, 0 }, { 5, 1 }, { 800, 0 } } }, { { { 11, 0 }, { 371, 0 }, { 800, 0 } } }, 1 },
        { "hidden bars at a shown bar's place go after it", "123", { 360, 0, 0 }, 1100,
            { { { 11, 0 }, { 11, 0 }, { 11, 0 } } }, { { { 11, 0 }, { 371, 0 }, { 371, 0 } } }, 1 },
        { "a hidden bar in its place stays", "213", { 360, 0, 240 }, 1100,
            { { { 400, 0 }, { 371, 0 }, { 800, 0 } } }, { { { 400, 0 }, { 371, 0 }, { 800, 0 } } }, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolBarRows current;
        current.places = c.current;
        expectRows(FlowToolBars(current, c.order, c.widths, c.rowWidth), c.expected, c.rows, c.order);
    }
}

// Bars 100 wide; where the others stand after one is dragged in a row 1000 wide.
TEST(ToolBarDrag, TheDraggedBarStopsAtOrPassesItsNeighboursInsideTheRow)
{
    const std::vector<BandSpan> packed { { 11, 100 }, { 129, 100 }, { 247, 100 } };
    const std::vector<BandSpan> spaced { { 11, 100 }, { 129, 100 }, { 600, 100 } };
    const struct {
        const char* name;
        const std::vector<BandSpan>& bands;
        std::size_t moved;
        int left;
        int rowWidth;
        std::vector<int> expected;
    } cases[] = {
        { "into free room: the others stay", packed, 2, 500, 1000, { 11, 129, 500 } },
        { "into the next bar: it stops there", spaced, 1, 520, 1000, { 11, 482, 600 } },
        { "past the next bar's centre: after it, the one beyond moved on", packed, 0, 200, 1000,
            { 247, 129, 365 } },
        { "past both: the others keep their places", packed, 0, 900, 1000, { 893, 129, 247 } },
        { "beyond the row's right end: held at its margin", packed, 2, 5000, 1000, { 11, 129, 893 } },
        { "beyond the row's left end: held at its grip", packed, 0, -50, 1000, { 11, 129, 247 } },
        { "a row too narrow for all: the bar keeps to the left", packed, 0, 100, 200, { 11, 129, 247 } },
        { "a band that is not there: nothing moves", packed, 3, 500, 1000, { 11, 129, 247 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DragBand(c.bands, c.moved, c.left, c.rowWidth), c.expected) << c.name;
}

TEST(ToolBarDrag, SpreadBarsKeepTheirGripsClear)
{
    EXPECT_EQ(SpreadBands({ { 11, 100 }, { 11, 100 }, { 11, 100 } }), (std::vector<int> { 11, 129, 247 }));
    EXPECT_EQ(SpreadBands({ { 0, 100 }, { 500, 100 }, { 510, 100 } }), (std::vector<int> { 11, 500, 618 }));
    EXPECT_EQ(SpreadBands({}), std::vector<int> {});
}

WindowPlacementInput input(const char* width, const char* height, const char* top, const char* left,
    std::vector<QRect> areas = { QRect(0, 0, 1280, 800) })
{
    WindowPlacementInput in;
    in.width = width;
    in.height = height;
    in.top = top;
    in.left = left;
    in.current = QSize(680, 500);
    in.minimum = QSize(680, 400);
    in.workAreas = std::move(areas);
    return in;
}

TEST(WindowPlacement, FirstStartCentresTheCurrentSizeAndWritesEverything)
{
    const WindowPlacement p = PlaceMainWindow(input("", "", "", ""));
    EXPECT_EQ(p.size, QSize(680, 500));
    EXPECT_EQ(p.position, QPoint((1280 - 680) / 2, (800 - 500) / 2));
    EXPECT_EQ(p.savedTop, 150);
    EXPECT_TRUE(p.writeWidth && p.writeHeight && p.writeTop && p.writeLeft);
}

TEST(WindowPlacement, StoredGeometryOnTheScreenIsUsedAsItIs)
{
    const WindowPlacement p = PlaceMainWindow(input("900", "600", "30", "40"));
    EXPECT_EQ(p.size, QSize(900, 600));
    EXPECT_EQ(p.position, QPoint(40, 30));
    EXPECT_EQ(p.savedTop, 30);
    EXPECT_FALSE(p.writeWidth || p.writeHeight || p.writeTop || p.writeLeft);
}

TEST(WindowPlacement, SizeIsCappedAtTheWorkArea)
{
    const struct {
        const char* width;
        const char* height;
        QSize expected;
    } cases[] = {
        { "5000", "4000", QSize(1280, 800) }, // larger than the screen
        { "2147483647", "2147483647", QSize(1280, 800) }, // absurd but a number
        { "100", "100", QSize(680, 400) }, // below the window's minimum
        { "abc", "-3", QSize(680, 500) }, // not a size: ignored, not written
    };
    for (const auto& c : cases) {
        const WindowPlacement p = PlaceMainWindow(input(c.width, c.height, "10", "10"));
        EXPECT_EQ(p.size, c.expected) << c.width << " x " << c.height;
        EXPECT_FALSE(p.writeWidth || p.writeHeight);
    }
}

TEST(WindowPlacement, PositionOutOfRangeIsCentredAndWrittenBack)
{
    const struct {
        const char* top;
        const char* left;
        bool writeTop;
        bool writeLeft;
    } cases[] = {
        { "900", "40", true, false }, // below the work area
        { "30", "1300", false, true }, // right of it
        { "-20", "-20", true, true }, // negative
        { "x", "", true, true }, // not a number, missing
        { "5000", "5000", true, true }, // off every screen
    };
    for (const auto& c : cases) {
        const WindowPlacement p = PlaceMainWindow(input("680", "500", c.top, c.left));
        EXPECT_EQ(p.writeTop, c.writeTop) << c.top << ", " << c.left;
        EXPECT_EQ(p.writeLeft, c.writeLeft) << c.top << ", " << c.left;
        if (c.writeTop) {
            EXPECT_EQ(p.position.y(), 150);
        }
        if (c.writeLeft) {
            EXPECT_EQ(p.position.x(), 300);
        }
    }
}

TEST(WindowPlacement, ZeroKeepsTheCentredValueWithoutRewritingIt)
{
    const WindowPlacement p = PlaceMainWindow(input("680", "500", "0", "0"));
    EXPECT_EQ(p.position, QPoint(300, 150));
    EXPECT_FALSE(p.writeTop || p.writeLeft);
}

// A task bar at the top (or a primary screen that does not start at 0, 0) moves the work
// area: centring without its offset put the window under the task bar.
TEST(WindowPlacement, CentringAddsTheWorkAreaOffset)
{
    const WindowPlacement p = PlaceMainWindow(input("", "", "", "", { QRect(100, 40, 1280, 760) }));
    EXPECT_EQ(p.position, QPoint(100 + (1280 - 680) / 2, 40 + (760 - 500) / 2));
    EXPECT_EQ(p.savedTop, 40 + 130);
}

TEST(WindowPlacement, PositionOnASecondScreenIsKept)
{
    const std::vector<QRect> screens = { QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080) };
    const WindowPlacement p = PlaceMainWindow(input("1600", "1000", "300", "1500", screens));
    EXPECT_EQ(p.position, QPoint(1500, 300));
    // Capped by the screen the window is on, not by the primary one.
    EXPECT_EQ(p.size, QSize(1600, 1000));
    EXPECT_FALSE(p.writeTop || p.writeLeft);
}

TEST(WindowPlacement, CornerBetweenScreensOfDifferentSizesIsCentred)
{
    // Left lies on the second screen and top on the first, but no screen holds the corner.
    const std::vector<QRect> screens = { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720) };
    const WindowPlacement p = PlaceMainWindow(input("680", "500", "900", "2000", screens));
    EXPECT_EQ(p.position, QPoint((1920 - 680) / 2, (1080 - 500) / 2));
    EXPECT_TRUE(p.writeTop && p.writeLeft);
}

} // namespace
