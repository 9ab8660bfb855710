/*
 * Draws the tree pictures at run time with QPainter onto 16-pixel transparent images and hands
 * them out as two icon lists, each built on first use and never changed after. Each picture is a
 * plain function that takes a painter. drawn turns one such function into an icon, and the two
 * list functions place those icons at the indexes the header's constants name, leaving the other
 * indexes empty. SetNodeImage puts one icon of a list on a tree node's first column and records
 * its index under a private item data role, which NodeImageIndex reads back.
 */
#include "console/Treeimages.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidgetItem>

namespace veltrane::console {

namespace {

    // Where a node keeps the index of its picture.
    constexpr int kImageIndexRole = Qt::UserRole + 101;

    // Blue serves the boards, the information disc, the network nodes and the wireless waves;
    // green only the server added by hand; grey the devices, the network links and the bar
    // outlines.
    const QColor kBoardBlue(0x1f, 0x5f, 0xa8);
    const QColor kWanGreen(0x2e, 0x8b, 0x3e);
    const QColor kDeviceGrey(0x55, 0x5b, 0x63);

    using Painter = void (*)(QPainter&);

    // Runs one painter function on a fresh image; the transparent fill leaves every pixel the
    // painter does not touch see-through, so the tree's background shows around the shape.
    QIcon drawn(Painter paint)
    {
        QImage image(kTreeImageSize, kTreeImageSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
        // The painter is ended before the image is copied into a pixmap, so that every drawing
        // step is in the copy.
        p.end();
        return QIcon(QPixmap::fromImage(image));
    }

    // A LAN board: a box with two ports.
    void board(QPainter& p, const QColor& colour)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // The box spans x 1 to 15 and y 4 to 13 of the 16-pixel square; the two white 3-pixel
        // ports sit 6 pixels apart inside it.
        p.drawRoundedRect(QRectF(1, 4, 14, 9), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 7, 3, 3));
        p.drawRect(QRectF(9.5, 7, 3, 3));
    }

    void server(QPainter& p)
    {
        board(p, kBoardBlue);
    }

    void wanServer(QPainter& p)
    {
        board(p, kWanGreen);
        // A mast above the board: a vertical line from the box's top edge at y 4 up to y 1, topped
        // by a crossbar 6 pixels wide.
        p.setPen(QPen(kWanGreen, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(8, 4), QPointF(8, 1));
        p.drawLine(QPointF(5, 1.5), QPointF(11, 1.5));
    }

    // A device: a grey box with a mark that tells the kinds apart.
    void device(QPainter& p, const QString& mark)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(kDeviceGrey);
        p.drawRoundedRect(QRectF(1, 2, 14, 12), 2, 2);
        // The mark is drawn as text centred in the same rectangle as the box, in white bold at 9
        // pixels.
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(1, 2, 14, 12), Qt::AlignCenter, mark);
    }

    void scanner(QPainter& p)
    {
        device(p, "S");
    }
    void storage(QPainter& p)
    {
        device(p, "D");
    }
    void audio(QPainter& p)
    {
        device(p, "A");
    }
    void inputDevice(QPainter& p)
    {
        device(p, "H");
    }
    void otherDevice(QPainter& p)
    {
        device(p, "?");
    }

    void information(QPainter& p)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(kBoardBlue);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        // A white dot over a white bar, an i on the blue disc.
        p.drawEllipse(QRectF(7, 3.5, 2, 2));
        p.drawRect(QRectF(7, 7, 2, 6));
    }

    // Three linked nodes: the network settings.
    void network(QPainter& p)
    {
        p.setPen(QPen(kDeviceGrey, 1.4));
        p.drawLine(QPointF(8, 4), QPointF(3, 12));
        p.drawLine(QPointF(8, 4), QPointF(13, 12));
        p.setPen(Qt::NoPen);
        p.setBrush(kBoardBlue);
        p.drawEllipse(QRectF(5.5, 1.5, 5, 5));
        p.drawEllipse(QRectF(0.5, 9.5, 5, 5));
        p.drawEllipse(QRectF(10.5, 9.5, 5, 5));
    }

    // Radio waves above a dot.
    void wireless(QPainter& p)
    {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kBoardBlue, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arc angles in sixteenths of a degree: both arcs start at 45 degrees and
        // sweep 90, the upper quarter of two circles centred at (8, 10).
        p.drawArc(QRectF(2, 4, 12, 12), 45 * 16, 90 * 16);
        p.drawArc(QRectF(4.5, 6.5, 7, 7), 45 * 16, 90 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kBoardBlue);
        p.drawEllipse(QRectF(6.5, 10.5, 3, 3));
    }

    // Four bars, the first `level` of them filled.
    void signalBars(QPainter& p, int level)
    {
        // One colour per level, picked by the level rather than by the bar, so all filled bars of
        // one picture share it; entry 0 never fills a bar, since no bar index is below level 0.
        static const QColor filled[] = { kDeviceGrey, QColor(0xc0, 0x39, 0x2b), QColor(0xe6, 0x7e, 0x22),
            QColor(0x27, 0xae, 0x60), QColor(0x1e, 0x84, 0x49) };
        for (int bar = 0; bar < 4; ++bar) {
            const qreal height = 3 + bar * 3.5;
            // Bars grow by 3.5 pixels and step 3.75 pixels right, all standing on y 15: bar 0 is 3
            // high at x 1, bar 3 is 13.5 high at x 12.25 and ends at x 15. For level 2, bars 0 and
            // 1 take filled[2] and bars 2 and 3 stay white.
            const QRectF rect(1 + bar * 3.75, 15 - height, 2.75, height);
            p.setPen(QPen(kDeviceGrey, 0.8));
            p.setBrush(bar < level ? filled[level] : QColor(Qt::white));
            p.drawRect(rect);
        }
    }

    void signal0(QPainter& p)
    {
        signalBars(p, 0);
    }
    void signal1(QPainter& p)
    {
        signalBars(p, 1);
    }
    void signal2(QPainter& p)
    {
        signalBars(p, 2);
    }
    void signal3(QPainter& p)
    {
        signalBars(p, 3);
    }
    void signal4(QPainter& p)
    {
        signalBars(p, 4);
    }

} // namespace

const std::vector<QIcon>& UDSImageList()
{
    static const std::vector<QIcon> list = [] {
        // Ten entries, indexes 0 to 9; 0, 7 and 8 stay empty icons, and 2 to 6 are set by number
        // rather than by a named constant.
        std::vector<QIcon> icons(10);
        icons[kUdsServerImage] = drawn(server);
        icons[2] = drawn(scanner);
        icons[3] = drawn(storage);
        icons[4] = drawn(audio);
        icons[5] = drawn(inputDevice);
        icons[6] = drawn(otherDevice);
        icons[kUdsWanServerImage] = drawn(wanServer);
        return icons;
    }();
    return list;
}

const std::vector<QIcon>& TreeImageList()
{
    static const std::vector<QIcon> list = [] {
        // Seventeen entries, 0 to 16, so the five signal levels fill 12 to 16; the root shows the
        // same blue board as a discovered server.
        std::vector<QIcon> icons(kInfoSignalImageFirst + 5);
        icons[kInfoRootImage] = drawn(server);
        icons[kInfoGeneralImage] = drawn(information);
        icons[kInfoTcpIpImage] = drawn(network);
        icons[kInfoWirelessImage] = drawn(wireless);
        const Painter levels[] = { signal0, signal1, signal2, signal3, signal4 };
        for (int level = 0; level < 5; ++level)
            icons[static_cast<std::size_t>(kInfoSignalImageFirst + level)] = drawn(levels[level]);
        return icons;
    }();
    return list;
}

void SetNodeImage(QTreeWidgetItem* node, const std::vector<QIcon>& list, int index)
{
    if (node == nullptr)
        return;
    // The index is checked against the size of the list passed in, so -1, or 17 against
    // TreeImageList, clears the picture instead of reading past the vector.
    const bool known = index >= 0 && static_cast<std::size_t>(index) < list.size();
    // A Qt icon serves as the normal and the selected image at once.
    node->setIcon(0, known ? list[static_cast<std::size_t>(index)] : QIcon());
    // -1 is stored for a refused index, so NodeImageIndex reports the same value for it as for a
    // node never given a picture.
    node->setData(0, kImageIndexRole, known ? index : -1);
}

int NodeImageIndex(const QTreeWidgetItem* node)
{
    if (node == nullptr)
        return -1;
    const QVariant index = node->data(0, kImageIndexRole);
    // A node that SetNodeImage never touched has no data under the role, which reads as an invalid
    // variant.
    return index.isValid() ? index.toInt() : -1;
}

} // namespace veltrane::console
