#pragma once
// The program's pictures, drawn at run time: the application icon ("MAINICON") and the
// glyphs of the tool buttons. No image files ship with the program.

#include <QIcon>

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

} // namespace veltrane::console
