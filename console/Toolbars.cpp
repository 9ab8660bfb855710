#include "console/Toolbars.h"

#include "console/Glyphs.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace veltrane::console {

namespace {
    // Room between the button's edge and its contents, on each side.
    constexpr int kContentMargin = 6;
    constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextShowMnemonic;
} // namespace

TSpeedButton::TSpeedButton(QWidget* parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(kGlyphSize, kGlyphSize));
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::SetSpacing(int spacing)
{
    spacing_ = std::max(spacing, 0);
    update();
}

QSize TSpeedButton::captionSize() const
{
    if (text().isEmpty())
        return {};
    return fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), kCaptionFlags, text()).size();
}

int TSpeedButton::FittingWidth() const
{
    const QSize caption = captionSize();
    int width = 2 * kContentMargin + caption.width();
    if (!icon().isNull())
        width += iconSize().width() + (caption.isEmpty() ? 0 : spacing_);
    return width;
}

bool TSpeedButton::FitCaption()
{
    const int fitting = FittingWidth();
    if (width() >= fitting)
        return false;
    resize(fitting, height());
    return true;
}

QSize TSpeedButton::sizeHint() const
{
    const QSize caption = captionSize();
    const int height
        = std::max(caption.height(), icon().isNull() ? 0 : iconSize().height()) + 2 * kContentMargin;
    return { FittingWidth(), height };
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style draws the frame only; glyph and caption are laid out here.
    option.text.clear();
    option.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, option);

    const QSize caption = captionSize();
    const bool hasGlyph = !icon().isNull();
    const int glyphWidth = hasGlyph ? iconSize().width() : 0;
    const int gap = hasGlyph && !caption.isEmpty() ? spacing_ : 0;
    const int contentWidth = glyphWidth + gap + caption.width();
    int x = std::max(kContentMargin, (width() - contentWidth) / 2);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    if (hasGlyph) {
        const QPixmap glyph = icon().pixmap(iconSize(), devicePixelRatio(), mode);
        p.drawPixmap(x, (height() - iconSize().height()) / 2, glyph);
        x += glyphWidth + gap;
    }
    if (!caption.isEmpty()) {
        const QRect textRect(x, (height() - caption.height()) / 2, caption.width(), caption.height());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(textRect, kCaptionFlags, text());
    }
}

TToolBar::TToolBar(QWidget* parent)
    : QWidget(parent)
{
}

void TToolBar::AddButton(TSpeedButton* button)
{
    button->setParent(this);
    buttons_.push_back(button);
}

void TToolBar::SetButtonHeight(int height)
{
    buttonHeight_ = std::max(height, 0);
    ArrangeButtons();
}

int TToolBar::VisibleButtonsWidth() const
{
    int width = 0;
    for (const TSpeedButton* button : buttons_)
        if (!button->isHidden())
            width += button->width();
    return width;
}

void TToolBar::ArrangeButtons()
{
    int x = 0;
    const int y = std::max(0, (height() - buttonHeight_) / 2);
    for (TSpeedButton* button : buttons_) {
        if (button->isHidden())
            continue;
        button->setGeometry(x, y, button->width(), buttonHeight_);
        x += button->width();
    }
}

void TToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ArrangeButtons();
}

} // namespace veltrane::console
