/*
 * Draws every picture of the program with QPainter onto transparent square images made by canvas,
 * sized in proportion to the requested size. mainIconPixmap is the one board picture behind the
 * application icon, the About banner and the login picture. glyphPixmap draws each tool-button
 * glyph by a switch over Glyph, several glyphs sharing one drawing. MainIcon draws once and keeps
 * the icon as a property of the application object. The other functions draw anew on each call.
 */
#include "console/Glyphs.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace veltrane::console {

namespace {

    // The shared palette; other colours are written where they are used.
    const QColor kBlue(0x1f, 0x5f, 0xa8);
    const QColor kGreen(0x2e, 0x8b, 0x3e);
    const QColor kGrey(0x55, 0x5b, 0x63);

    QImage canvas(int size)
    {
        // Premultiplied ARGB filled with transparent, so only the drawn shapes are opaque.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }

    // A small network box with two ports and a link line: the LAN board.
    QPixmap mainIconPixmap(int size)
    {
        QImage image = canvas(size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        // All measures scale with the size: at 16 pixels the outer rounded square runs from about
        // 0.96 to 15.04 with corner radius 2.88.
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.18, s * 0.18);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.42, s * 0.6, s * 0.3), s * 0.06, s * 0.06);
        p.setBrush(kBlue);
        p.drawRect(QRectF(s * 0.28, s * 0.5, s * 0.14, s * 0.12));
        p.drawRect(QRectF(s * 0.58, s * 0.5, s * 0.14, s * 0.12));
        // The line width follows the size but never drops below one pixel: 1.12 at 16 pixels, 3.36
        // at 48.
        p.setPen(QPen(Qt::white, qMax(1.0, s * 0.07), Qt::SolidLine, Qt::RoundCap));
        // A stem from the top of the white box up to a crossbar, both in white on the blue square.
        p.drawLine(QPointF(s * 0.5, s * 0.42), QPointF(s * 0.5, s * 0.2));
        p.drawLine(QPointF(s * 0.32, s * 0.2), QPointF(s * 0.68, s * 0.2));
        return QPixmap::fromImage(image);
    }

    // The head is a triangle whose tip is the origin, pointing along +x, with its base `length`
    // behind it and 1.2 times `length` wide. Rotating by the angle turns it: 0 points right, 180
    // left. It is filled with the current pen's colour, and save and restore keep the caller's
    // transform.
    void drawArrowHead(QPainter& p, QPointF tip, qreal angleDegrees, qreal length)
    {
        QPainterPath head;
        head.moveTo(0, 0);
        head.lineTo(-length, -length * 0.6);
        head.lineTo(-length, length * 0.6);
        head.closeSubpath();
        p.save();
        p.translate(tip);
        p.rotate(angleDegrees);
        p.fillPath(head, p.pen().color());
        p.restore();
    }

    QPixmap glyphPixmap(Glyph glyph)
    {
        const int size = kGlyphSize;
        QImage image = canvas(size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        switch (glyph) {
        case Glyph::Refresh: {
            p.setPen(QPen(kGreen, 2.6, Qt::SolidLine, Qt::RoundCap));
            const QRectF r(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
            // Angles are in sixteenths of a degree: the arc starts at 40 degrees and runs 280
            // more, leaving a gap on the right. At 24 pixels the arc's 40-degree end lies near
            // (17.5, 7.4), beside the head's tip at (18, 6.7).
            p.drawArc(r, 40 * 16, 280 * 16);
            drawArrowHead(p, QPointF(s * 0.75, s * 0.28), 110, s * 0.22);
            break;
        }
        case Glyph::WebPage: {
            p.setPen(QPen(kBlue, 1.8));
            const QRectF r(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
            // A globe: the outline, one meridian as a narrow ellipse, the equator and two
            // parallels.
            p.drawEllipse(r);
            p.drawEllipse(QRectF(s * 0.34, s * 0.12, s * 0.32, s * 0.76));
            p.drawLine(QPointF(s * 0.12, s * 0.5), QPointF(s * 0.88, s * 0.5));
            p.drawLine(QPointF(s * 0.2, s * 0.3), QPointF(s * 0.8, s * 0.3));
            p.drawLine(QPointF(s * 0.2, s * 0.7), QPointF(s * 0.8, s * 0.7));
            break;
        }
        case Glyph::Configure: {
            // A gear: a ring with eight teeth.
            p.translate(s / 2, s / 2);
            p.setPen(Qt::NoPen);
            p.setBrush(kGrey);
            // Eight turns of 45 degrees make a full turn, so the rings are drawn unrotated. At 24
            // pixels each tooth reaches 10.56 pixels above the centre and the ring's radius is
            // 7.2, so 3.36 pixels of tooth stand out.
            for (int i = 0; i < 8; ++i) {
                p.drawRect(QRectF(-s * 0.07, -s * 0.44, s * 0.14, s * 0.2));
                p.rotate(45);
            }
            p.drawEllipse(QPointF(0, 0), s * 0.3, s * 0.3);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(0, 0), s * 0.12, s * 0.12);
            break;
        }
        case Glyph::Connect:
        case Glyph::Disconnect:
        case Glyph::Request: {
            // Connect and Request draw the same green arrow; only Disconnect is red with its head
            // turned around.
            const QColor c = glyph == Glyph::Disconnect ? QColor(0xb0, 0x30, 0x30) : kGreen;
            p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(s * 0.15, s * 0.5), QPointF(s * 0.8, s * 0.5));
            drawArrowHead(p, QPointF(s * 0.88, s * 0.5), glyph == Glyph::Disconnect ? 180 : 0, s * 0.25);
            break;
        }
        // These five glyphs share one picture: a light box with a blue block on top.
        case Glyph::AutoConnectPrinter:
        case Glyph::AutoConnectFax:
        case Glyph::Scanner:
        case Glyph::Storage:
        case Glyph::Zelva: {
            p.setPen(QPen(kGrey, 1.6));
            p.setBrush(QColor(0xe8, 0xec, 0xf0));
            p.drawRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.76, s * 0.42), 2, 2);
            p.setBrush(kBlue);
            p.drawRect(QRectF(s * 0.3, s * 0.14, s * 0.4, s * 0.16));
            break;
        }
        }
        return QPixmap::fromImage(image);
    }

} // namespace

QIcon MainIcon()
{
    // Drawn once per application: the window, the application and the tray icons share
    // the pictures. The application object keeps them and frees them with itself.
    constexpr const char* kKept = "veltraneMainIcon";
    // Without an application object nothing is kept, and each call draws the icon again.
    QCoreApplication* application = QGuiApplication::instance();
    if (application != nullptr) {
        const QVariant kept = application->property(kKept);
        // An absent property gives an invalid QVariant, which does not convert, so the first call
        // falls through and draws.
        if (kept.canConvert<QIcon>())
            return kept.value<QIcon>();
    }
    QIcon icon;
    for (int size : { 16, 24, 32, 48 })
        icon.addPixmap(mainIconPixmap(size));
    if (application != nullptr)
        application->setProperty(kKept, QVariant::fromValue(icon));
    return icon;
}

QIcon GlyphIcon(Glyph glyph)
{
    // Drawn anew on every call; nothing is kept.
    return QIcon(glyphPixmap(glyph));
}

void PaintAboutPicture(QPainter& p, QSize size)
{
    // The painter's state is saved and restored, so the caller's pen, font and hints are unchanged
    // afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, size.width(), size.height());
    band.setColorAt(0, Qt::white);
    band.setColorAt(1, QColor(0xc8, 0xdc, 0xf0));
    p.fillRect(QRect(QPoint(0, 0), size), band);
    // The board fits the height with 16 pixels to spare, at most 48: a height of 60 gives 44, and
    // a height of 16 or less draws no board.
    const int icon = std::min(48, size.height() - 16);
    if (icon > 0)
        p.drawPixmap(16, 10, mainIconPixmap(icon));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(kBlue);
    // The title's box starts right of the board and keeps 10 pixels from the right edge; its width
    // is clamped at zero for narrow sizes.
    p.drawText(QRect(76, 10, std::max(0, size.width() - 86), 32), Qt::AlignLeft | Qt::AlignVCenter, "Pendrake");
    p.restore();
}

QPixmap NoticeBarPicture(QSize size)
{
    // No transparent fill first: the gradient below covers the whole image, so every pixel gets a
    // colour.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient band(0, 0, size.width(), 0);
    band.setColorAt(0, QColor(0x0a, 0x24, 0x6a));
    band.setColorAt(1, QColor(0xa6, 0xca, 0xf0));
    p.fillRect(image.rect(), band);
    return QPixmap::fromImage(image);
}

QPixmap LoginPicture()
{
    constexpr int kSize = 40;
    QImage image = canvas(kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The board behind, as the program's icon shows it.
    p.drawPixmap(QRectF(0, 0, 30, 30), mainIconPixmap(60), QRectF(0, 0, 60, 60));
    // The padlock in front: shackle, body, keyhole.
    p.setPen(QPen(kGrey, 3.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The shackle is the upper half of the arc's box; its legs reach down to 24, just below the
    // top of the body at 23.5, so they meet it.
    p.drawArc(QRectF(20.5, 14.5, 13, 14), 0, 180 * 16);
    p.drawLine(QPointF(20.5, 21.5), QPointF(20.5, 24));
    p.drawLine(QPointF(33.5, 21.5), QPointF(33.5, 24));
    p.setPen(QPen(QColor(0x8a, 0x6a, 0x10), 1.0));
    p.setBrush(QColor(0xe8, 0xb8, 0x30));
    p.drawRoundedRect(QRectF(16.5, 23.5, 21, 15), 2.5, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5a, 0x44, 0x08));
    p.drawEllipse(QRectF(25, 27, 4, 4));
    p.drawRect(QRectF(26.2, 30, 1.6, 5));
    return QPixmap::fromImage(image);
}

QPixmap NoticeIconPicture()
{
    constexpr int kSize = 20;
    QImage image = canvas(kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(kBlue);
    // Inset by 1.5 so the 1.2-pixel white rim stays inside the 20-pixel square.
    p.drawEllipse(QRectF(1.5, 1.5, kSize - 3, kSize - 3));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // A dot and a stem in white: an "i" on the blue disc.
    p.drawEllipse(QRectF(8.5, 4.5, 3, 3));
    p.drawRect(QRectF(8.75, 8.5, 2.5, 7));
    return QPixmap::fromImage(image);
}

QPixmap NoticeClosePicture(bool hot)
{
    constexpr int kSize = 16;
    QImage image = canvas(kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Under the pointer the box turns red with a white rim; at rest it is blue with a pale rim.
    p.setPen(QPen(hot ? Qt::white : QColor(0xd0, 0xd8, 0xe8), 1));
    p.setBrush(hot ? QColor(0xc8, 0x30, 0x30) : QColor(0x3a, 0x5a, 0x9a));
    p.drawRoundedRect(QRectF(0.5, 0.5, kSize - 1, kSize - 1), 3, 3);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
    return QPixmap::fromImage(image);
}

} // namespace veltrane::console
