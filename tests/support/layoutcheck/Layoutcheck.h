#pragma once
// The layout check of the GUI tests: what a user would see as cut or crowded in a shown
// window, in whatever language it shows. Every visible control below the window counts:
//
// - A caption fits its control: a label's text (or picture) lies in the label, a button's
//   caption and glyph in the button, a check box's or radio button's caption beside its
//   indicator, a group's title in the group, each tab's caption in its tab with room on
//   both sides (and the row of tabs short of the pages' side), the chosen item in a
//   drop-down.
// - No control is cut: it lies inside each widget that holds it, up to the window. What
//   a scroll area holds scrolls, and is not looked into.
// - Nothing overlaps and nothing crowds: a text keeps kLayoutGap pixels from every other
//   thing drawn, and from the edges of the window, the group (its sides and bottom) and
//   the page it stands in (kEdgeGap from the sides); two framed controls (buttons,
//   edits, lists) do not touch. A picture that holds others whole is their backdrop. A
//   text is where its glyphs are: the blanks at the ends of a line and the room a line
//   keeps above and below its letters are not ink, but a wrapped text's lines reach its
//   label's sides; two texts one above the other keep kLineGap, as the lines of a
//   paragraph do.
// - A line edit without a frame, which reads as a text, shows its text whole or with an
//   ellipsis, never cut at a side.
// - A wrapped text breaks its lines between words, never between two letters of one (in
//   Japanese, which has no blanks, only at a stop or a comma).
// - A list shows its rows whole: its columns fit its width (no horizontal scroll bar) and
//   no cell's text is cut to an ellipsis.
//
// Every GUI test folder checks its own windows with it; the checker's own test plants the
// faults it must find.

#include <QWidget>

#include <string>
#include <vector>

namespace veltrane::testing {

// The least room, in pixels, between a text and anything else drawn: closer than this,
// it reads as touching.
inline constexpr int kLayoutGap = 4;
// The least room between two texts one above the other, as between the lines of a
// paragraph.
inline constexpr int kLineGap = 2;
// The least room between a text and the side of the window, page or group it stands in.
inline constexpr int kEdgeGap = 8;
// The least room on each side of a tab's caption within its tab.
inline constexpr int kTabCaptionPadding = 6;

// What is wrong with the layout of a shown window, one line per fault (empty when it is
// right). Pending events are not run: show the window and let it settle first.
std::vector<std::string> LayoutFaults(const QWidget& window);

// The faults as one text, a line each, for a test's failure message.
std::string LayoutReport(const std::vector<std::string>& faults);

// For a test: shows the window unless it is shown, lets it settle, and fails the test with
// the report when the window has faults; `what` names the window in the failure.
void ExpectLaidOut(QWidget& window, const std::string& what);

// A widget's object name, or its class when it has none.
std::string WidgetName(const QWidget* widget);
// A rectangle as "(x,y wxh)".
std::string DescribeRect(const QRect& rect);

} // namespace veltrane::testing
