/*
 * Draws the auto-connect pictures at run time with QPainter onto transparent pixmaps.
 * PrinterPicture paints a printer on a 32-unit grid scaled to the asked size. ChoiceStatePicture
 * paints one of three 16-pixel row states.
 */
#include "autoconnect/Autoconnectpictures.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrane::autoconnect {

QPixmap PrinterPicture(int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by size / 32 lets every shape below use fixed 32-by-32 coordinates. At size 16 one
    // unit is half a pixel; at size 64 it is two pixels.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(0x40, 0x40, 0x48), 1.2));
    // Paper in, body, paper out.
    p.setBrush(Qt::white);
    // The shapes are painted back to front. The sheet's lower edge (y 11 to 13) is covered by the
    // body drawn next. The output sheet starting at y 21 overlaps the slot (y 19 to 22).
    p.drawRect(QRectF(9, 3, 14, 10));
    p.setBrush(QColor(0x8a, 0x94, 0xa6));
    p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
    p.setBrush(QColor(0x5c, 0x66, 0x78));
    p.drawRect(QRectF(7, 19, 18, 3));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 21, 14, 8));
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
    for (double y : { 24.0, 26.5 })
        p.drawLine(QPointF(11, y), QPointF(21, y));
    // The pen is turned off so that the small disc is filled with no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0xc8, 0x50));
    p.drawEllipse(QRectF(24, 13.5, 3, 3));
    return picture;
}

QPixmap ChoiceStatePicture(int state)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // State 2 returns before the box is drawn, so a refused row shows only the crossed circle. Any
    // state other than 1 or 2 gets the empty box.
    if (state == 2) {
        p.setPen(QPen(QColor(0xb0, 0x30, 0x30), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
        return picture;
    }
    p.setPen(QPen(QColor(0x50, 0x50, 0x58), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    if (state == 1) {
        QPainterPath tick;
        tick.moveTo(4.5, 8);
        tick.lineTo(7, 11);
        tick.lineTo(12, 4.5);
        p.setPen(QPen(QColor(0x1a, 0x8a, 0x2a), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    return picture;
}

} // namespace veltrane::autoconnect
