#include "tests/support/layoutcheck/Layoutcheck.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGlyphRun>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace veltrane::testing {

namespace {

    // Controls drawn as one piece: their own children are theirs to place.
    bool IsControl(const QWidget* widget)
    {
        return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget)
            || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget)
            || qobject_cast<const QProgressBar*>(widget) || qobject_cast<const QAbstractScrollArea*>(widget)
            || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QTabBar*>(widget)
            || qobject_cast<const QMenuBar*>(widget) || widget->inherits("veltrane::console::TIPPanel");
    }

    QSize TextSize(const QFontMetrics& metrics, const QString& text)
    {
        return metrics.boundingRect(QRect(), Qt::TextShowMnemonic, text).size();
    }

    QStyleOptionButton ButtonOption(const QAbstractButton* button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        return option;
    }

    QRect TextInk(const QFont& font, const QRect& area, int flags, const QString& text);

    // Where a check box or radio button draws its indicator and caption (the indicator
    // alone when a label of its own is its caption).
    QRect IndicatorAndCaption(const QAbstractButton* button, bool radio)
    {
        const QStyleOptionButton option = ButtonOption(button);
        const QStyle* style = button->style();
        const QRect indicator = style->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        if (button->text().isEmpty())
            return indicator;
        const QRect area = style->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
        const QRect caption = TextInk(
            button->font(), area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, button->text());
        return indicator.united(caption).intersected(button->rect());
    }

    bool IsPicture(const QLabel* label) { return !label->pixmap().isNull() || label->movie() != nullptr; }

    // Where a text lies when drawn in `area`; the blanks at the ends of a single line are
    // left out (they are room a caption keeps, not ink).
    // How far below the top of its lines a text's glyphs begin, and how far above their
    // bottom they end, laid out as a label lays it out: a line holds room above and below
    // its letters (more for the fallback fonts of Japanese), which is no ink.
    QMargins GlyphRoom(const QFont& font, const QString& text, int width, bool wrap)
    {
        QTextLayout layout(QString(text).remove('&'), font);
        QTextOption option;
        option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        QRectF ink;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                const QRectF glyph = raw.boundingRect(glyphs[i]);
                if (!glyph.isEmpty())
                    ink |= glyph.translated(positions[i]);
            }
        }
        if (ink.isEmpty())
            return {};
        return QMargins(0, std::max(0, static_cast<int>(std::floor(ink.top()))), 0,
            std::max(0, static_cast<int>(std::floor(height - ink.bottom()))));
    }

    QRect TextInk(const QFont& font, const QRect& area, int flags, const QString& text)
    {
        const QFontMetrics metrics(font);
        QRect whole = metrics.boundingRect(area, flags, text);
        const QMargins room = GlyphRoom(font, text, area.width(), (flags & Qt::TextWordWrap) != 0);
        if (room.top() + room.bottom() < whole.height())
            whole = whole.marginsRemoved(room);
        if (text.contains('\n') || (flags & Qt::TextWordWrap) != 0)
            return whole;
        qsizetype first = 0;
        while (first < text.size() && text.at(first).isSpace())
            ++first;
        qsizetype last = text.size();
        while (last > first && text.at(last - 1).isSpace())
            --last;
        if (first == last)
            return {};
        return whole.adjusted(metrics.horizontalAdvance(text.left(first)), 0,
            -metrics.horizontalAdvance(text.mid(last)), 0);
    }

    // The part of a label that shows its text (or its picture).
    QRect LabelInk(const QLabel* label)
    {
        QRect area = label->contentsRect().adjusted(
            label->margin(), label->margin(), -label->margin(), -label->margin());
        if (IsPicture(label))
            return area;
        if (label->text().isEmpty())
            return {};
        const int flags
            = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextShowMnemonic;
        QRect ink = TextInk(label->font(), area, flags, label->text());
        // A wrapped text's lines run across its label: another wording, or the same in
        // another font, fills them to the label's sides.
        if (label->wordWrap())
            ink.setLeft(std::min(ink.left(), area.left())), ink.setRight(std::max(ink.right(), area.right()));
        return ink;
    }

    QRect GroupTitle(const QGroupBox* group)
    {
        if (group->title().isEmpty())
            return {};
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (group->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    }

    // Why a control's caption does not fit it; empty when it does.
    std::string CaptionFault(const QWidget* widget)
    {
        auto tooSmall = [&](const QSize& needed, const QRect& room) {
            if (needed.width() <= room.width() && needed.height() <= room.height())
                return std::string();
            std::ostringstream out;
            out << WidgetName(widget) << ": caption needs " << needed.width() << "x" << needed.height() << ", has "
                << room.width() << "x" << room.height();
            return out.str();
        };
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty() && !IsPicture(label) && label->objectName().startsWith("Image"))
                return WidgetName(widget) + ": an empty picture slot";
            const QRect ink = LabelInk(label);
            const QRect area = label->contentsRect();
            if (ink.isEmpty() || area.contains(ink))
                return {};
            return WidgetName(widget) + ": text " + DescribeRect(ink) + " runs out of the label " + DescribeRect(area)
                + " \"" + label->text().toStdString() + "\"";
        }
        if (const auto* tool = qobject_cast<const QToolButton*>(widget))
            return tooSmall(tool->sizeHint(), tool->rect());
        if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
            if (push->text().isEmpty())
                return {};
            const QStyleOptionButton option = ButtonOption(push);
            const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
            QSize needed = TextSize(push->fontMetrics(), push->text());
            if (!push->icon().isNull())
                needed.rwidth() += push->iconSize().width() + 4;
            return tooSmall(needed, contents);
        }
        const bool radio = qobject_cast<const QRadioButton*>(widget) != nullptr;
        if (qobject_cast<const QCheckBox*>(widget) != nullptr || radio) {
            const auto* button = static_cast<const QAbstractButton*>(widget);
            if (button->text().isEmpty())
                return {};
            const QStyleOptionButton option = ButtonOption(button);
            const QRect contents = button->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
            return tooSmall(TextSize(button->fontMetrics(), button->text()), contents.intersected(button->rect()));
        }
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget); edit != nullptr && !edit->hasFrame()) {
            // A line without a frame reads as a text, not as a field: it shows its text
            // whole, or shortened with an ellipsis (a line that draws it so names what it
            // draws in its shownText property), never cut at a side.
            const QVariant drawn = edit->property("shownText");
            const QString shown = drawn.isValid() ? drawn.toString() : edit->text();
            // A line edit keeps 2 pixels between its contents' sides and its text.
            const int room = edit->contentsRect().marginsRemoved(edit->textMargins()).width() - 2 * 2;
            const int needed = edit->fontMetrics().horizontalAdvance(shown);
            if (needed <= room)
                return {};
            return WidgetName(widget) + ": text " + std::to_string(needed) + " wide is cut to its "
                + std::to_string(room) + "-wide room \"" + shown.toStdString() + "\"";
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            option.currentText = combo->currentText();
            option.frame = combo->hasFrame();
            const QRect field = combo->style()->subControlRect(
                QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            return tooSmall(QSize(combo->fontMetrics().horizontalAdvance(combo->currentText()), 0), field);
        }
        if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            const QRect title = GroupTitle(group);
            if (title.isEmpty() || (title.left() >= 0 && title.right() < group->width()))
                return {};
            return WidgetName(widget) + ": title " + DescribeRect(title) + " runs past the group's width "
                + std::to_string(group->width());
        }
        if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (!tabs->isTabVisible(i))
                    continue;
                const QRect tab = tabs->tabRect(i);
                const int caption = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
                if (tab.right() >= tabs->width() || tab.width() < caption + 2 * kTabCaptionPadding)
                    return WidgetName(widget) + ": tab \"" + tabs->tabText(i).toStdString() + "\" " + DescribeRect(tab)
                        + " has no room for its caption " + std::to_string(caption) + " wide in the bar "
                        + DescribeRect(tabs->geometry());
                // The row of tabs ends short of the side of the pages below it: tabs that
                // fill it to the edge are a font away from scrolling.
                const QWidget* holder = tabs->parentWidget();
                if (holder != nullptr && tabs->mapTo(holder, tab.topRight()).x() >= holder->width() - kEdgeGap)
                    return WidgetName(widget) + ": tab \"" + tabs->tabText(i).toStdString() + "\" " + DescribeRect(tab)
                        + " runs to the side of " + WidgetName(holder) + " " + std::to_string(holder->width())
                        + " wide";
            }
        }
        return {};
    }

    // Why a list's rows do not show whole: its shown columns need more than the list's
    // width (a horizontal scroll bar), or a cell's text is cut to an ellipsis. Empty when
    // they do.
    std::vector<std::string> ListFaults(const QTreeView* view)
    {
        std::vector<std::string> faults;
        const QHeaderView* header = view->header();
        if (header->length() > view->viewport()->width())
            faults.push_back(WidgetName(view) + ": its columns, " + std::to_string(header->length())
                + " wide, run past the list's " + std::to_string(view->viewport()->width()));
        const QAbstractItemModel* model = view->model();
        if (model == nullptr)
            return faults;
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.font = view->font();
        option.fontMetrics = view->fontMetrics();
        option.decorationSize = view->iconSize().isValid()
            ? view->iconSize()
            : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view),
                view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view));
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.decorationPosition = QStyleOptionViewItem::Left;
        option.decorationAlignment = Qt::AlignCenter;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                if (view->isColumnHidden(column))
                    continue;
                const QModelIndex index = model->index(row, column);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                const int needed = view->itemDelegateForIndex(index)->sizeHint(option, index).width();
                const int room = view->visualRect(index).width();
                if (needed > room)
                    faults.push_back(WidgetName(view) + ": \"" + text.toStdString() + "\" needs "
                        + std::to_string(needed) + " px, its column has " + std::to_string(room));
            }
        }
        return faults;
    }

    // Whether a line may end between these two characters. Latin words and numbers break
    // only at a blank, a hyphen or a stop. Japanese has no blanks, and a long Japanese
    // paragraph breaks between most characters as it would in print; but not between a
    // kanji and the kana that ends it (待|ち), inside a katakana word, or before a
    // character that must not begin a line (a stop, a comma, a closing bracket, a long
    // vowel mark or a small kana).
    bool BreaksWell(QChar before, QChar after)
    {
        const auto script = [](QChar c) { return c.script(); };
        static const QString noLineStart = QString::fromUtf8("。、，．」』）】〉》ー・ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ");
        if (noLineStart.contains(after))
            return false;
        if (script(before) == QChar::Script_Han && script(after) == QChar::Script_Hiragana)
            return false;
        if (script(before) == QChar::Script_Katakana && script(after) == QChar::Script_Katakana)
            return false;
        const auto latinWord = [&](QChar c) {
            return c.isLetterOrNumber() && script(c) != QChar::Script_Han && script(c) != QChar::Script_Hiragana
                && script(c) != QChar::Script_Katakana;
        };
        return !(latinWord(before) && latinWord(after));
    }

    // Where a wrapped label breaks a line inside a word (BreaksWell). Empty when no line
    // ends inside a word.
    std::string BrokenWord(const QLabel* label)
    {
        const QString text = label->text();
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (!label->wordWrap() || text.isEmpty() || rich)
            return {};
        QTextLayout layout(QString(text).remove('&'), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        const int width = label->contentsRect().width() - 2 * label->margin();
        layout.beginLayout();
        std::vector<int> ends;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ends.push_back(line.textStart() + line.textLength());
        }
        layout.endLayout();
        const QString laid = layout.text();
        for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
            const int end = ends[i];
            if (end <= 0 || end >= laid.size())
                continue;
            if (!BreaksWell(laid.at(end - 1), laid.at(end)))
                return WidgetName(label) + ": a line ends inside a word, \"" + laid.left(end).toStdString() + "\" | \""
                    + laid.mid(end).toStdString() + "\"";
        }
        return {};
    }

    // How a thing is drawn, which says how close others may come.
    enum class Ink {
        Text, // a caption without a frame: keeps its distance from everything
        Framed, // drawn to its edges (an edit, a push button, a list): framed ones do not touch
        Flat, // a picture, a flat tool button, a menu bar: only no overlap
    };

    struct Drawn {
        const QWidget* widget;
        std::string what;
        QRect rect; // in the window's coordinates
        Ink ink;
        bool picture = false;
    };

    QRect PlaceIn(const QWidget* window, const QWidget* widget, const QRect& rect)
    {
        return rect.translated(widget->mapTo(window, QPoint(0, 0)));
    }

    // A page of a tab widget: the widget a tab shows.
    bool IsTabPage(const QWidget* widget)
    {
        const QWidget* stack = widget->parentWidget();
        return stack != nullptr && qobject_cast<const QStackedWidget*>(stack) != nullptr
            && qobject_cast<const QTabWidget*>(stack->parentWidget()) != nullptr;
    }

    // The thing must lie inside each widget that holds it, up to the window; a text also
    // keeps kLayoutGap from the edges of the window, of a page and of a group (its sides
    // and bottom: the top is the title's).
    void CheckInside(const QWidget& window, const Drawn& item, std::vector<std::string>& faults)
    {
        for (const QWidget* holder = item.widget->parentWidget(); holder != nullptr;
             holder = holder->parentWidget()) {
            const QRect area = PlaceIn(&window, holder, holder->rect());
            if (!area.contains(item.rect)) {
                faults.push_back(item.what + " " + DescribeRect(item.rect) + " is cut: it runs out of "
                    + WidgetName(holder) + " " + DescribeRect(area));
                return;
            }
            if (item.ink == Ink::Text) {
                QRect room;
                if (holder == &window || IsTabPage(holder))
                    room = area.adjusted(kEdgeGap, kLayoutGap, -kEdgeGap, -kLayoutGap);
                else if (qobject_cast<const QGroupBox*>(holder) != nullptr)
                    room = area.adjusted(kEdgeGap, 0, -kEdgeGap, -kLayoutGap);
                if (!room.isNull() && !room.contains(item.rect)) {
                    faults.push_back(item.what + " " + DescribeRect(item.rect) + " comes too close to the edge of "
                        + WidgetName(holder) + " " + DescribeRect(area));
                    return;
                }
            }
            if (holder == &window)
                return;
        }
    }

    void Collect(const QWidget& window, const QWidget* widget, std::vector<Drawn>& drawn,
        std::vector<std::string>& faults)
    {
        for (const QObject* child : widget->children()) {
            const auto* w = qobject_cast<const QWidget*>(child);
            if (w == nullptr || w->isWindow() || !w->isVisibleTo(&window))
                continue;
            if (const std::string fault = CaptionFault(w); !fault.empty())
                faults.push_back(fault);
            if (const auto* label = qobject_cast<const QLabel*>(w))
                if (const std::string fault = BrokenWord(label); !fault.empty())
                    faults.push_back(fault);
            if (const auto* list = qobject_cast<const QTreeView*>(w)) {
                const std::vector<std::string> cut = ListFaults(list);
                faults.insert(faults.end(), cut.begin(), cut.end());
            }
            if (const auto* button = qobject_cast<const QAbstractButton*>(w);
                button != nullptr && button->text().isEmpty() && button->accessibleName().isEmpty())
                faults.push_back(WidgetName(w) + ": no caption and no accessible name");
            if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
                const QRect title = GroupTitle(group);
                if (!title.isEmpty())
                    drawn.push_back({ w, WidgetName(w) + " (title)", PlaceIn(&window, w, title), Ink::Flat });
            }
            if (!IsControl(w)) {
                Collect(window, w, drawn, faults);
                continue;
            }
            QRect rect = w->rect();
            Ink ink = Ink::Framed;
            if (const auto* label = qobject_cast<const QLabel*>(w)) {
                rect = LabelInk(label);
                ink = IsPicture(label) ? Ink::Flat : Ink::Text;
            } else if (qobject_cast<const QToolButton*>(w) != nullptr || qobject_cast<const QMenuBar*>(w) != nullptr) {
                // Flat tool-bar buttons sit edge to edge.
                ink = Ink::Flat;
            } else if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
                rect = IndicatorAndCaption(box, false);
                ink = box->text().isEmpty() ? Ink::Flat : Ink::Text;
            } else if (const auto* radio = qobject_cast<const QRadioButton*>(w)) {
                rect = IndicatorAndCaption(radio, true);
                ink = radio->text().isEmpty() ? Ink::Flat : Ink::Text;
            }
            if (!rect.isEmpty()) {
                const auto* label = qobject_cast<const QLabel*>(w);
                drawn.push_back(
                    { w, WidgetName(w), PlaceIn(&window, w, rect), ink, label != nullptr && IsPicture(label) });
            }
        }
    }

    // The pixels between two rectangles that do not overlap (0 when they touch).
    int Distance(const QRect& a, const QRect& b)
    {
        const int dx = std::max(b.left() - a.right() - 1, a.left() - b.right() - 1);
        const int dy = std::max(b.top() - a.bottom() - 1, a.top() - b.bottom() - 1);
        return std::max(dx, dy);
    }

    // One text right above the other, as the lines of a paragraph stand.
    bool Stacked(const Drawn& a, const Drawn& b)
    {
        return a.ink == Ink::Text && b.ink == Ink::Text
            && std::max(b.rect.top() - a.rect.bottom(), a.rect.top() - b.rect.bottom()) > 0
            && a.rect.left() <= b.rect.right() && b.rect.left() <= a.rect.right();
    }

} // namespace

std::string DescribeRect(const QRect& r)
{
    std::ostringstream out;
    out << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
    return out.str();
}

std::string WidgetName(const QWidget* widget)
{
    const QString name = widget->objectName();
    return (name.isEmpty() ? QString(widget->metaObject()->className()) : name).toStdString();
}

std::vector<std::string> LayoutFaults(const QWidget& window)
{
    std::vector<Drawn> drawn;
    std::vector<std::string> faults;
    Collect(window, &window, drawn, faults);
    for (const Drawn& item : drawn)
        CheckInside(window, item, faults);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        for (std::size_t j = i + 1; j < drawn.size(); ++j) {
            const Drawn& a = drawn[i];
            const Drawn& b = drawn[j];
            if (a.widget == b.widget)
                continue;
            // A picture behind others (a title band under its icon and caption).
            if ((a.picture && a.rect.contains(b.rect)) || (b.picture && b.rect.contains(a.rect)))
                continue;
            const bool overlap = a.rect.intersects(b.rect);
            const int distance = overlap ? -1 : Distance(a.rect, b.rect);
            const bool text = a.ink == Ink::Text || b.ink == Ink::Text;
            const bool framed = a.ink == Ink::Framed && b.ink == Ink::Framed;
            std::string fault;
            if (overlap)
                fault = " overlaps ";
            else if (text && distance < (Stacked(a, b) ? kLineGap : kLayoutGap))
                fault = " is " + std::to_string(distance) + " px from ";
            else if (framed && distance < 1)
                fault = " touches ";
            if (!fault.empty())
                faults.push_back(a.what + " " + DescribeRect(a.rect) + fault + b.what + " " + DescribeRect(b.rect));
        }
    }
    return faults;
}

std::string LayoutReport(const std::vector<std::string>& faults)
{
    std::string all;
    for (const std::string& fault : faults)
        all += "\n  " + fault;
    return all;
}

void ExpectLaidOut(QWidget& window, const std::string& what)
{
    if (!window.isVisible()) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window)) << what;
    }
    QCoreApplication::processEvents();
    const std::vector<std::string> faults = LayoutFaults(window);
    EXPECT_TRUE(faults.empty()) << what << ":" << LayoutReport(faults);
}

} // namespace veltrane::testing
