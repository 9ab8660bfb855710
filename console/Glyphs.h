#pragma once
// The program's pictures, drawn at run time: the application icon ("MAINICON"), the
// glyphs of the tool buttons, the About box's picture ("ABOUTBMP") and the pictures of the
// pop-up notice. No image files ship with the program.

#include <QIcon>
#include <QPixmap>
#include <QSize>

class QPainter;

namespace veltrane::console {

enum class Glyph {
    Refresh, // Refresh List
    WebPage, // Go to web page
    Configure, // Configure LAN board
    Connect,
    Disconnect,
    Request,
    AutoConnectPrinter,
    AutoConnectFax,
    Scanner,
    Storage,
    Zelva,
};

// The application icon, at 16, 24, 32 and 48 pixels.
QIcon MainIcon();

// A tool-button glyph, kGlyphSize pixels square.
inline constexpr int kGlyphSize = 24;
QIcon GlyphIcon(Glyph glyph);

// The About box's banner: the program's title on a light band with the board picture,
// painted straight onto the widget that shows it (an image of its size would be converted
// by Qt's worker threads).
void PaintAboutPicture(QPainter& painter, QSize size);

// The login dialog's picture (40 x 40): a padlock before the LAN board.
QPixmap LoginPicture();

// The pop-up notice: its title-bar band, its message icon (20 x 20) and its close picture
// (16 x 16), at rest or under the pointer.
QPixmap NoticeBarPicture(QSize size);
QPixmap NoticeIconPicture();
QPixmap NoticeClosePicture(bool hot);

} // namespace veltrane::console
