#pragma once
// The main window's settings: the rules that turn stored texts into the window's size,
// position and tool-bar order, and back. TMainFm::LoadMainFormSettings and
// TMainFm::SaveMainFormSettings (Mainsettings.cpp) apply them.
//
// Every value lives under HKEY_CURRENT_USER (or HKEY_LOCAL_MACHINE), key
// "Software\Quintar\QuintarLAN", as a string; numbers as decimal text, flags "0" or "1".

#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::console {

// A decimal integer as a setting holds it: an optional '-' and 1 to 10 digits that fit
// an int; anything else (blanks, a '+', letters, an overflow) is no number.
std::optional<int> ParseSettingInt(const std::string& text);

// Three characters, a permutation of "1", "2" and "3".
bool ValidToolBarOrder(const std::string& order);

// The left-to-right order of tool bars 1, 2 and 3 from their left edges. Bars with equal
// edges (hidden bars are 0 wide and share an edge with their neighbour) keep the order
// they had in `previousOrder` (or "123" when that is not valid), so a stored order comes
// back unchanged at the next start.
std::string ToolBarOrderFromLefts(const std::array<int, 3>& lefts, const std::string& previousOrder);

// Where the tool bars stand in the control bar, one row under the other when the window is
// too narrow for them side by side, so that no button is ever cut or out of reach.
struct ToolBarPlace {
    int left = 0;
    int row = 0;
};
struct ToolBarRows {
    std::array<ToolBarPlace, 3> places; // bars 1, 2, 3
    int rows = 1;
};
// The bars of `order` ("123".."321") left to right in a control bar `rowWidth` wide, as
// bands: the first of a row at kBandGrip, kBandGap between two. A bar whose band would run
// past `rowWidth` starts the next row (a bar too wide even alone still gets a row of its
// own). A bar 0 wide (hidden, or with no button shown) takes no room and never starts a
// row; it stands where the bar before it ends.
ToolBarRows WrapToolBars(const std::string& order, const std::array<int, 3>& widths, int rowWidth);
// Where the bars stay once the control bar is `rowWidth` wide: where they stand
// (`current`, as the user may have dragged them) while the shown ones read in `order`,
// are clear of each other and of the row's ends (SpreadBands moves none) and take as many
// rows as WrapToolBars would; otherwise, as WrapToolBars places them. Hidden bars stay
// where they stand too while each bar reads after the one before it in `order`, a hidden
// one never at a shown one's place (so that a shown bar dragged past them passes them);
// otherwise they stand where the bar before them in `order` ends.
ToolBarRows FlowToolBars(
    const ToolBarRows& current, const std::string& order, const std::array<int, 3>& widths, int rowWidth);
// The bars' positions in reading order (row by row, left to right within a row), as
// ToolBarOrderFromLefts takes them.
std::array<int, 3> ToolBarReadingPositions(const ToolBarRows& rows);

// The placement of the main window at start-up, from the stored texts.
struct WindowPlacementInput {
    std::string width;
    std::string height;
    std::string top;
    std::string left;
    QSize current; // the window's size before the stored one is applied
    QSize minimum;
    // The screens' work areas (each screen minus its task bars); the first is the primary.
    std::vector<QRect> workAreas;
};

struct WindowPlacement {
    QSize size;
    QPoint position;
    // The top edge to come back to after the window was parked for "-mini".
    int savedTop = 0;
    // Values to write back: missing, invalid or out of range, replaced by what is used.
    bool writeWidth = false;
    bool writeHeight = false;
    bool writeTop = false;
    bool writeLeft = false;
};

// How much of the window must lie on a work area for a stored position to count: its
// top-left corner at least this far inside the right and bottom edges.
inline constexpr int kMinVisibleEdge = 40;

// - Width and height: a stored number above 0 is used, capped at the work area; a
//   missing one is replaced by the current size (written back); anything else is ignored.
// - The window is first centred on the primary work area, offset included, never left
//   of or above it; that top is savedTop.
// - Top and left: a stored position on some work area is used (0 keeps the centred
//   value and is not rewritten); a missing, invalid or negative one, or one off every
//   work area, is replaced by the centred value, written back when it lies in 0 to 2999
//   (top) or is 0 or more (left).
WindowPlacement PlaceMainWindow(const WindowPlacementInput& input);

} // namespace veltrane::console
