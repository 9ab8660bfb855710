/*
 * Draws a read-only line edit and a label as links: blue and underlined while enabled, in the
 * palette's disabled text colour otherwise. LinkEdit paints its own frame and text, eliding the
 * text at the left to fit; ShownText and paintEvent share textArea and linkFont, so the text
 * reported is the text drawn. LinkLabel sets its colour once through the palette and follows
 * enabled changes by switching its font's underline.
 */
#include "scanner/Links.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace veltrane::scanner {

namespace {
    // The room a line edit keeps between its contents' sides and its text.
    constexpr int kTextSideRoom = 2;
    const QColor kLinkColour(Qt::blue);
} // namespace

LinkEdit::LinkEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setCursor(Qt::PointingHandCursor);
}

QFont LinkEdit::linkFont() const
{
    QFont shown = font();
    // The underline follows the enabled state at each call, so a disabled edit is painted plain.
    shown.setUnderline(isEnabled());
    return shown;
}

QRect LinkEdit::textArea() const
{
    QStyleOptionFrame option;
    // The style's contents rectangle, less the text margins and two pixels on each side.
    initStyleOption(&option);
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(textMargins())
        .adjusted(kTextSideRoom, 0, -kTextSideRoom, 0);
}

QString LinkEdit::ShownText() const
{
    // Measured with the same font paintEvent uses, so the elided text fits the drawn width.
    return QFontMetrics(linkFont()).elidedText(text(), Qt::ElideLeft, textArea().width());
}

void LinkEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The base class's painting is never called, so no cursor or selection is drawn.
    if (hasFrame()) {
        QStyleOptionFrame option;
        initStyleOption(&option);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    }
    painter.setFont(linkFont());
    painter.setPen(isEnabled() ? kLinkColour : palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

LinkLabel::LinkLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    // Blue while enabled; disabled, the palette's own grey.
    QPalette colours = palette();
    // Only the Active and Inactive groups turn blue; the Disabled group keeps its grey.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
        colours.setColor(group, QPalette::WindowText, kLinkColour);
    setPalette(colours);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
}

void LinkLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The font is set only when its underline disagrees, so an unchanged state causes no font
    // change.
    if (event->type() == QEvent::EnabledChange && font().underline() != isEnabled()) {
        QFont shown = font();
        shown.setUnderline(isEnabled());
        setFont(shown);
    }
}

} // namespace veltrane::scanner
