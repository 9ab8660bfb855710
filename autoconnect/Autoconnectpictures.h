#pragma once
// The pictures of the auto-connect windows, drawn at run time (no image files ship with
// the program): a printer, and the three states of a row of the printer choice.

#include <QPixmap>

namespace veltrane::autoconnect {

// A printer, `size` pixels square.
QPixmap PrinterPicture(int size);

// The state pictures of the printer choice's rows, 16 pixels square: 0 an empty box (can
// be chosen), 1 a ticked box (chosen), 2 a crossed-out circle (refused).
QPixmap ChoiceStatePicture(int state);

} // namespace veltrane::autoconnect
