/*
 * Lays out tool buttons inside tool bars, and tool bars as draggable bands in the rows of a
 * control bar. TSpeedButton measures its glyph and caption to report a fitting width, and paints
 * both itself over a frame drawn by the style. TToolBar sets its visible buttons side by side at
 * their own widths. TControlBar draws a grip before each shown bar and finds the bar under a left
 * press. On each move it either sets the bar into another row or takes new left edges for the row
 * from DragBand, then emits BandMove.
 */
#include "console/Toolbars.h"

#include "console/Glyphs.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>
#include <numeric>
#include <utility>

namespace veltrane::console {

namespace {
    // Room between the button's edge and its contents, on each side.
    constexpr int kContentMargin = 6;
    // Centred text with & mnemonics shown underlined; the same flags measure and draw the caption,
    // so the two agree.
    constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextShowMnemonic;
    // The room a band takes in a row besides the row's own first grip and last margin.
    int roomOf(const std::vector<BandSpan>& bands, const std::vector<std::size_t>& which)
    {
        // Each band counts its width plus one gap: widths 100 and 50 give 100 + 18 + 50 + 18 =
        // 186.
        return std::accumulate(which.begin(), which.end(), 0,
            [&](int room, std::size_t i) { return room + bands[i].width + kBandGap; });
    }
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
    // Negative spacing is clamped to 0, and the repaint shows the new layout at once.
    spacing_ = std::max(spacing, 0);
    update();
}

QSize TSpeedButton::captionSize() const
{
    if (text().isEmpty())
        return {};
    // The large rectangle lets every line of a multi-line caption be measured without wrapping.
    return fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), kCaptionFlags, text()).size();
}

int TSpeedButton::FittingWidth() const
{
    const QSize caption = captionSize();
    // The spacing is added only when both a glyph and a caption exist. Example: a caption 40 wide,
    // a 16-pixel glyph and spacing 4 need 12 + 40 + 16 + 4 = 72.
    int width = 2 * kContentMargin + caption.width();
    if (!icon().isNull())
        width += iconSize().width() + (caption.isEmpty() ? 0 : spacing_);
    return width;
}

bool TSpeedButton::FitCaption()
{
    const int fitting = FittingWidth();
    // Only ever grows the button; a button already wider is left as it is.
    if (width() >= fitting)
        return false;
    resize(fitting, height());
    return true;
}

QSize TSpeedButton::sizeHint() const
{
    const QSize caption = captionSize();
    // The height is the taller of caption and glyph, plus the margin above and below.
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
    // Glyph and caption are centred as one block. In a button narrower than the block they start
    // at the margin, so the right end is clipped, not the left.
    int x = std::max(kContentMargin, (width() - contentWidth) / 2);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    if (hasGlyph) {
        // A disabled button asks the icon for its disabled pixmap, at the widget's device pixel
        // ratio.
        const QPixmap glyph = icon().pixmap(iconSize(), devicePixelRatio(), mode);
        p.drawPixmap(x, (height() - iconSize().height()) / 2, glyph);
        x += glyphWidth + gap;
    }
    if (!caption.isEmpty()) {
        const QRect textRect(x, (height() - caption.height()) / 2, caption.width(), caption.height());
        // The pen follows the enabled state, since the style no longer draws the text.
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
    // The bar takes the button as a child but does not place it; ArrangeButtons does that on the
    // next resize or height change.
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
    // Buttons are centred vertically; a bar lower than its buttons puts them at the top.
    const int y = std::max(0, (height() - buttonHeight_) / 2);
    for (TSpeedButton* button : buttons_) {
        if (button->isHidden())
            continue;
        // Each button keeps its own width; only its place and height are set.
        button->setGeometry(x, y, button->width(), buttonHeight_);
        x += button->width();
    }
}

void TToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ArrangeButtons();
}

std::vector<int> SpreadBands(const std::vector<BandSpan>& bands)
{
    std::vector<int> lefts;
    lefts.reserve(bands.size());
    // The first band cannot start before its grip, and each later band must start a gap after the
    // previous one ends.
    int least = kBandGrip;
    for (const BandSpan& band : bands) {
        lefts.push_back(std::max(band.left, least));
        // Example: bands at 0 and 50, both 100 wide, get 11 and 129.
        least = lefts.back() + band.width + kBandGap;
    }
    return lefts;
}

std::vector<int> DragBand(const std::vector<BandSpan>& bands, std::size_t moved, int left, int rowWidth)
{
    std::vector<int> lefts(bands.size());
    // Starts from the current edges, so an out-of-range `moved` returns the bands unchanged.
    std::transform(bands.begin(), bands.end(), lefts.begin(), [](const BandSpan& band) { return band.left; });
    if (moved >= bands.size())
        return lefts;
    // The others on either side of the dragged band, each side from left to right.
    const BandSpan& dragged = bands[moved];
    std::vector<std::size_t> before;
    std::vector<std::size_t> after;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (i == moved)
            continue;
        // Centres are compared at double scale to stay in integers: a band counts as before when
        // its centre lies left of the dragged band's new centre.
        const bool passed = 2 * bands[i].left + bands[i].width < 2 * left + dragged.width;
        (passed ? before : after).push_back(i);
    }
    const auto byLeft = [&](std::size_t a, std::size_t b) { return bands[a].left < bands[b].left; };
    std::stable_sort(before.begin(), before.end(), byLeft);
    std::stable_sort(after.begin(), after.end(), byLeft);
    // The others keep their places: the dragged band stops at the ones beside it and
    // inside the row with room for the ones beyond. Where it has no room it keeps to the
    // left, and the bands after it move on.
    int least = kBandGrip + roomOf(bands, before);
    if (!before.empty())
        least = std::max(least, bands[before.back()].left + bands[before.back()].width + kBandGap);
    // most leaves room for every band after and the trailing margin, and keeps clear of the next
    // band.
    int most = rowWidth - kBandTrail - dragged.width - roomOf(bands, after);
    if (!after.empty())
        most = std::min(most, bands[after.front()].left - kBandGap - dragged.width);
    // When least exceeds most, the band keeps to least and the loop below pushes later bands
    // right. Example: A at 11 and B at 129, both 100 wide, in a row 500 wide; dragging B to 50
    // keeps A before it, with least 129 and most 393, so B stays at 129.
    lefts[moved] = std::max(least, std::min(left, most));
    int edge = lefts[moved] + dragged.width;
    for (std::size_t i : after) {
        // A later band moves only when the band before it now reaches into its gap.
        lefts[i] = std::max(bands[i].left, edge + kBandGap);
        edge = lefts[i] + bands[i].width;
    }
    return lefts;
}

TControlBar::TControlBar(int rowHeight, QWidget* parent)
    : QWidget(parent)
    , rowHeight_(std::max(rowHeight, 1))
{
}

void TControlBar::AddBand(TToolBar* bar)
{
    bar->setParent(this);
    bands_.push_back(bar);
}

std::vector<TToolBar*> TControlBar::shownBands() const
{
    std::vector<TToolBar*> shown;
    std::copy_if(bands_.begin(), bands_.end(), std::back_inserter(shown), [](TToolBar* bar) { return !bar->isHidden(); });
    std::stable_sort(shown.begin(), shown.end(), [this](TToolBar* a, TToolBar* b) {
        // Sorted by row, then by left edge; the stable sort keeps the added order for bands that
        // tie.
        return std::pair(rowOf(a), a->x()) < std::pair(rowOf(b), b->x());
    });
    return shown;
}

std::vector<TToolBar*> TControlBar::rowBands(int row) const
{
    std::vector<TToolBar*> shown = shownBands();
    std::erase_if(shown, [&](const TToolBar* bar) { return rowOf(bar) != row; });
    return shown;
}

std::vector<BandSpan> TControlBar::spansOf(const std::vector<TToolBar*>& bars)
{
    std::vector<BandSpan> spans;
    for (const TToolBar* bar : bars)
        spans.push_back({ bar->x(), bar->width() });
    return spans;
}

void TControlBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (const TToolBar* bar : shownBands()) {
        QStyleOption option;
        option.initFrom(this);
        // The grip fills the kBandGrip pixels left of the bar, inset 2 pixels at each side and 3
        // from the top and bottom of the row.
        option.rect = QRect(bar->x() - kBandGrip + 2, rowOf(bar) * rowHeight_ + 3, kBandGrip - 4, rowHeight_ - 6);
        option.state |= QStyle::State_Horizontal;
        style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &p, this);
    }
}

void TControlBar::mousePressEvent(QMouseEvent* event)
{
    // Any press ends a drag still in progress.
    dragged_ = nullptr;
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    for (TToolBar* bar : shownBands()) {
        const QRect grip(bar->x() - kBandGrip, rowOf(bar) * rowHeight_, kBandGrip, rowHeight_);
        // A press on the bar itself reaches here only where no button is.
        if (grip.contains(at) || bar->geometry().contains(at)) {
            dragged_ = bar;
            // The offset keeps the same point of the bar under the mouse while it moves.
            grabOffset_ = at.x() - bar->x();
            event->accept();
            return;
        }
    }
    // A press outside every band and grip goes on to the parent.
    event->ignore();
}

void TControlBar::mouseMoveEvent(QMouseEvent* event)
{
    // Drags only while the left button is still down and the dragged bar is shown.
    if (dragged_ == nullptr || dragged_->isHidden() || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const int left = at.x() - grabOffset_;
    // The row under the mouse; above the first or below the last, the nearest one.
    const int rows = std::max(1, height() / rowHeight_);
    // The clamp maps a point above the first row or below the last row to that row.
    const int row = std::clamp(at.y() < 0 ? 0 : at.y() / rowHeight_, 0, rows - 1);
    if (row != rowOf(dragged_)) {
        // A bar going into another row stands at the mouse's position with no spacing applied; the
        // owner places the bands anew after BandMove.
        dragged_->move(left, row * rowHeight_);
    } else {
        const std::vector<TToolBar*> bars = rowBands(row);
        // The dragged bar is in this row's list because its row equals `row`, so `moved` is a
        // valid index.
        const auto moved = static_cast<std::size_t>(std::find(bars.begin(), bars.end(), dragged_) - bars.begin());
        const std::vector<int> lefts = DragBand(spansOf(bars), moved, left, width());
        // Each bar of the row takes its new left edge and keeps its own y.
        for (std::size_t i = 0; i < bars.size(); ++i)
            bars[i]->move(lefts[i], bars[i]->y());
    }
    update();
    emit BandMove(dragged_, dragged_->geometry());
}

void TControlBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragged_ = nullptr;
    // Ignored so that the release also reaches the parent.
    event->ignore();
}

} // namespace veltrane::console
