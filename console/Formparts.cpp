/*
 * Builds the forms' controls: each Make function creates a named child of owner at fixed
 * coordinates and a fixed height, and Tx picks each caption's language. Further helpers let a
 * label's clicks act on its button, uncheck a radio button and run a dialog modally. They also
 * give Tab a reading order computed from positions: CollectUnits gathers the units, SortByReading
 * orders them, and ChainTabOrder applies the result.
 */
#include "console/Formparts.h"

#include "console/Uitexts.h"

#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>

namespace veltrane::console {

// Only the exact setting "Japanese" selects the first text; any other value, empty included, gives
// English.
QString Tx(const char* japanese, const char* english)
{
    return QString::fromUtf8(UiLanguage == "Japanese" ? japanese : english);
}

QLabel* MakeLabel(QWidget* owner, const char* name, const QString& text, int x, int y, int w)
{
    auto* label = new QLabel(text, owner);
    label->setObjectName(name);
    // Captions and texts from the server are shown as they are, never as rich text.
    label->setTextFormat(Qt::PlainText);
    // Fixed heights: 20 for labels, check and radio buttons, 22 for edits and combo boxes, 25 for
    // buttons; the caller chooses only the width.
    label->setGeometry(x, y, w, 20);
    return label;
}

QLineEdit* MakeEdit(QWidget* owner, const char* name, int maxLength, int x, int y, int w)
{
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    edit->setGeometry(x, y, w, 22);
    return edit;
}

QLineEdit* MakeSecretEdit(QWidget* owner, const char* name, int maxLength, int x, int y, int w)
{
    QLineEdit* edit = MakeEdit(owner, name, maxLength, x, y, w);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* MakeCheck(QWidget* owner, const char* name, const QString& text, int x, int y, int w)
{
    auto* box = new QCheckBox(text, owner);
    box->setObjectName(name);
    box->setGeometry(x, y, w, 20);
    return box;
}

QRadioButton* MakeRadio(QWidget* owner, const char* name, const QString& text, int x, int y, int w)
{
    auto* button = new QRadioButton(text, owner);
    button->setObjectName(name);
    button->setGeometry(x, y, w, 20);
    return button;
}

QComboBox* MakeCombo(QWidget* owner, const char* name, const QStringList& items, int x, int y, int w)
{
    auto* box = new QComboBox(owner);
    box->setObjectName(name);
    box->addItems(items);
    box->setGeometry(x, y, w, 22);
    return box;
}

QGroupBox* MakeGroup(QWidget* owner, const char* name, const QString& title, int x, int y, int w, int h)
{
    auto* group = new QGroupBox(title, owner);
    group->setObjectName(name);
    group->setGeometry(x, y, w, h);
    return group;
}

QWidget* MakePanel(QWidget* owner, const char* name, int x, int y, int w, int h)
{
    auto* panel = new QWidget(owner);
    panel->setObjectName(name);
    panel->setGeometry(x, y, w, h);
    return panel;
}

QPushButton* MakeButton(QWidget* owner, const char* name, const QString& text, int x, int y, int w)
{
    auto* button = new QPushButton(text, owner);
    button->setObjectName(name);
    button->setGeometry(x, y, w, 25);
    return button;
}

namespace {

    // The label's mouse clicks, handed to its button (MakeCaptionOf).
    class CaptionClicks : public QObject {
    public:
        // Parented to the label, so it is deleted with it; the button is held by QPointer, so once
        // the button is deleted the label gets its mouse events back.
        CaptionClicks(QLabel* label, QAbstractButton* button)
            : QObject(label)
            , label_(label)
            , button_(button)
        {
        }

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            const bool press = event->type() == QEvent::MouseButtonPress;
            if (!press && event->type() != QEvent::MouseButtonRelease)
                return false;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || button_.isNull() || !button_->isEnabled())
                return false;
            // Taken at the press, so that the release comes here too; the click is made on
            // a release over the label, as a button's own click is.
            if (!press && label_->rect().contains(mouse->position().toPoint())) {
                button_->setFocus(Qt::MouseFocusReason);
                button_->click();
            }
            // Left presses and releases are consumed even without a click, so a release that ends
            // outside the label does nothing.
            return true;
        }

    private:
        QLabel* label_;
        QPointer<QAbstractButton> button_;
    };

} // namespace

void MakeCaptionOf(QLabel* label, QAbstractButton* button)
{
    // The buddy lets the label's shortcut focus the button as well.
    label->setBuddy(button);
    label->installEventFilter(new CaptionClicks(label, button));
}

void UncheckRadio(QRadioButton* button)
{
    // A checked auto-exclusive radio button refuses to be unchecked, so exclusivity is switched
    // off for the change and back on after it, leaving no button of its group checked.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

void RunModal(QDialog& dialog)
{
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    // When the dialog is not visible after show, the loop is not run and the call returns at once
    // instead of waiting for finished.
    if (dialog.isVisible())
        loop.exec(QEventLoop::DialogExec);
}

namespace {

    bool TakesTab(const QWidget* widget)
    {
        // A widget with a focus proxy is no stop of its own; CollectUnits searches its children
        // instead.
        return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->focusProxy() == nullptr;
    }

    // A control that Tab stops at, or a part of the area that holds some; with where it
    // lies in the area.
    struct Unit {
        QRect place;
        std::vector<QWidget*> stops;
    };

    void SortByReading(std::vector<Unit>& units);

    void CollectUnits(QWidget* root, QWidget* container, std::vector<Unit>& units)
    {
        for (QObject* child : container->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // Windows such as dialogs are skipped along with their controls.
            if (widget == nullptr || widget->isWindow())
                continue;
            if (!TakesTab(widget)) {
                CollectUnits(root, widget, units);
                continue;
            }
            // The place is mapped into root's coordinates, so units found in nested containers are
            // compared in one frame.
            Unit unit { QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()), { widget } };
            // The control's own parts, in their order, right after it.
            std::vector<Unit> parts;
            // The parts are collected with the control as root and sorted among themselves, so
            // they follow it wherever they lie in the whole area.
            CollectUnits(widget, widget, parts);
            SortByReading(parts);
            for (Unit& part : parts)
                unit.stops.insert(unit.stops.end(), part.stops.begin(), part.stops.end());
            units.push_back(std::move(unit));
        }
    }

    void SortByReading(std::vector<Unit>& units)
    {
        std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.place.top() < b.place.top(); });
        for (std::size_t first = 0; first < units.size();) {
            // A row: the controls whose middle lies above the bottom of its first one.
            std::size_t end = first + 1;
            // Example: a first unit at top 10, height 20 has bottom 29; one at top 15, height 20
            // has center 24 and joins the row; one at top 40 starts the next row.
            while (end < units.size() && units[end].place.center().y() <= units[first].place.bottom())
                ++end;
            // Within a row the order is left to right; the stable sorts keep the children's own
            // order for equal coordinates.
            std::stable_sort(units.begin() + static_cast<std::ptrdiff_t>(first),
                units.begin() + static_cast<std::ptrdiff_t>(end),
                [](const Unit& a, const Unit& b) { return a.place.left() < b.place.left(); });
            first = end;
        }
    }

} // namespace

std::vector<QWidget*> ReadingOrder(QWidget* area)
{
    std::vector<Unit> units;
    CollectUnits(area, area, units);
    SortByReading(units);
    std::vector<QWidget*> order;
    for (const Unit& unit : units)
        order.insert(order.end(), unit.stops.begin(), unit.stops.end());
    return order;
}

void ChainTabOrder(const std::vector<QWidget*>& order)
{
    // Each adjacent pair is linked, so an empty or one-element list changes nothing.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void SetTextQuietly(QLineEdit* edit, const QString& text)
{
    // The blocker suppresses textChanged and every other signal of the edit during setText, so
    // handlers do not react to text set by code.
    const QSignalBlocker blocker(edit);
    edit->setText(text);
}

QLabel* MakeRedLabel(QWidget* owner, const char* name, const QString& text, int x, int y, int w)
{
    QLabel* label = MakeLabel(owner, name, text, x, y, w);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    return label;
}

QLabel* MakeLoadNote(QWidget* owner, const char* name, int x, int y)
{
    QLabel* note = MakeRedLabel(owner, name,
        Tx("LAN ボードから設定を読み込めませんでした。", "These settings could not be read from the LAN board."), x,
        y, 460);
    // Created hidden, so it appears only once shown.
    note->hide();
    return note;
}

} // namespace veltrane::console
