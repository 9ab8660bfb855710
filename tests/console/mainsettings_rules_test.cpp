// The rules that turn the stored window settings into a placement and a tool-bar order.

#include "console/Mainsettings.h"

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

// Bars that do not fit side by side go onto rows of their own, in the stored order,
// instead of running past the window's edge; reading them back row by row gives that
// order again.
TEST(ToolBarRows, ABarThatDoesNotFitStartsTheNextRow)
{
    const struct {
        const char* name;
        const char* order;
        std::array<int, 3> widths;
        int available;
        std::array<ToolBarPlace, 3> places;
        int rows;
    } cases[] = {
        { "all fit", "123", { 360, 360, 240 }, 1000, { { { 11, 0 }, { 371, 0 }, { 731, 0 } } }, 1 },
        { "exactly fit", "123", { 360, 360, 240 }, 971, { { { 11, 0 }, { 371, 0 }, { 731, 0 } } }, 1 },
        { "the last wraps", "123", { 600, 360, 240 }, 1000, { { { 11, 0 }, { 611, 0 }, { 11, 1 } } }, 2 },
        { "each on its own row", "123", { 600, 600, 600 }, 700, { { { 11, 0 }, { 11, 1 }, { 11, 2 } } }, 3 },
        { "in the stored order", "312", { 360, 360, 240 }, 700, { { { 251, 0 }, { 11, 1 }, { 11, 0 } } }, 2 },
        { "too wide alone keeps its row", "123", { 200, 800, 100 }, 500,
            { { { 11, 0 }, { 11, 1 }, { 11, 2 } } }, 3 },
        { "hidden bars take no room", "123", { 360, 0, 0 }, 300, { { { 11, 0 }, { 371, 0 }, { 371, 0 } } }, 1 },
        { "a hidden bar after a wrap", "123", { 400, 400, 0 }, 500, { { { 11, 0 }, { 11, 1 }, { 411, 1 } } }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolBarRows rows = WrapToolBars(c.order, c.widths, c.available, 11);
        for (std::size_t bar = 0; bar < 3; ++bar) {
            EXPECT_EQ(rows.places[bar].left, c.places[bar].left) << "bar " << bar + 1;
            EXPECT_EQ(rows.places[bar].row, c.places[bar].row) << "bar " << bar + 1;
        }
        EXPECT_EQ(rows.rows, c.rows);
        EXPECT_EQ(ToolBarOrderFromLefts(ToolBarReadingPositions(rows), c.order), c.order);
    }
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
