#include "console/Ippanel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>

#include <array>
#include <optional>

namespace veltrane::console {

namespace {

    constexpr int PanelWidth = 137;
    constexpr int PanelHeight = 25;
    constexpr int OctetChars = 3;
    constexpr std::array<int, 4> BoxLefts = { 8, 40, 72, 104 };
    constexpr int BoxTop = 4;
    constexpr int BoxWidth = 21;
    constexpr int BoxHeight = 17;
    constexpr std::array<int, 3> LabelLefts = { 32, 64, 96 };
    constexpr int LabelTop = 8;
    constexpr int LabelWidth = 3;
    constexpr int LabelHeight = 13;

    constexpr char16_t BackspaceChar = 0x08;

    // The character an old-style edit control receives for a key, or a null character when
    // the key types none (arrows, Delete, Home, End, function and modifier keys). Control
    // combinations type control characters (Ctrl+V is 0x16), so the octet boxes' filter
    // swallows them like any other non-digit.
    QChar TypedCharacter(const QKeyEvent& event)
    {
        const Qt::KeyboardModifiers mods = event.modifiers();
        const bool control = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
        switch (event.key()) {
        case Qt::Key_Backspace:
            return QChar(control ? 0x7f : BackspaceChar);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QChar(control ? 0x0a : 0x0d);
        case Qt::Key_Escape:
            return QChar(0x1b);
        case Qt::Key_Delete:
            return QChar();
        default:
            break;
        }
        if (control && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
            return QChar(event.key() - Qt::Key_A + 1);
        const QString text = event.text();
        return text.isEmpty() ? QChar() : text.front();
    }

    // The text as a decimal integer: an optional sign and digits, nothing else. Text that
    // does not fit an int is no integer either.
    std::optional<int> ParseInteger(const QString& text)
    {
        qsizetype i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            negative = text[i] == u'-';
            ++i;
        }
        if (i == text.size())
            return std::nullopt;
        long long value = 0;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
            if (value > 2147483648LL)
                return std::nullopt;
        }
        if (negative)
            value = -value;
        if (value > 2147483647LL)
            return std::nullopt;
        return static_cast<int>(value);
    }

    // Sets a box's text from code. As with the old edit control, setting the same text is
    // no change at all, and the typing limit does not cut text that the program sets.
    void SetBoxText(QLineEdit* box, const QString& text)
    {
        if (box->text() == text)
            return;
        const int limit = box->maxLength();
        if (text.size() > limit)
            box->setMaxLength(static_cast<int>(text.size()));
        box->setText(text);
        if (box->maxLength() != limit)
            box->setMaxLength(limit);
    }

    // Empties a box's undo history, keeping its caret and selection. QLineEdit has no call
    // for this, but setting its text empties the history, and setting the same text is no
    // change (no textChanged).
    void ClearUndo(QLineEdit* box)
    {
        if (!box->isUndoAvailable() && !box->isRedoAvailable())
            return;
        const int cursor = box->cursorPosition();
        const int selStart = box->selectionStart();
        const int selLength = box->selectionLength();
        box->setText(box->text());
        if (selStart < 0) {
            box->setCursorPosition(cursor);
        } else if (cursor == selStart) {
            box->setSelection(selStart + selLength, -selLength);
        } else {
            box->setSelection(selStart, selLength);
        }
    }

    // An octet box: hands every key to the panel's handlers before the line edit sees it,
    // in the old edit control's order (key down, then the typed character).
    class OctetEdit final : public QLineEdit {
    public:
        OctetEdit(TIPPanel* panel, int number)
            : QLineEdit(panel)
            , panel_(panel)
        {
            setObjectName(QStringLiteral("FMemo%1").arg(number));
        }

    protected:
        void keyPressEvent(QKeyEvent* event) override
        {
            const QPointer<OctetEdit> self(this);
            int key = event->key();
            panel_->MemoOnKeyDown(this, key, event->modifiers());
            if (!self)
                return;
            QChar typed = TypedCharacter(*event);
            if (!typed.isNull()) {
                panel_->MemoOnKeyPress(this, typed);
                if (!self)
                    return;
                if (typed.isNull()) {
                    // Swallowed: the box never sees it, and neither does the window (so Enter
                    // does not also press a dialog's default button).
                    event->accept();
                    return;
                }
            }
            if (key == event->key()) {
                QLineEdit::keyPressEvent(event);
                return;
            }
            QKeyEvent replaced(
                QEvent::KeyPress, key, event->modifiers(), QString(), event->isAutoRepeat(), event->count());
            QLineEdit::keyPressEvent(&replaced);
            event->setAccepted(replaced.isAccepted());
        }

        void focusOutEvent(QFocusEvent* event) override
        {
            QLineEdit::focusOutEvent(event);
            // Leaving for another control of the window, not the window losing activation.
            if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
                panel_->MemoOnExit(this);
        }

    private:
        TIPPanel* panel_;
    };

} // namespace

TIPPanel::TIPPanel(QWidget* owner)
    : QFrame(owner)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFocusPolicy(Qt::TabFocus);
    // The boxes sit at fixed places, so the panel keeps its size in a layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(PanelWidth, PanelHeight);

    std::array<QLineEdit**, 4> memos = { &Memo1, &Memo2, &Memo3, &Memo4 };
    for (int i = 0; i < 4; ++i) {
        auto* box = new OctetEdit(this, i + 1);
        box->setFrame(false);
        box->setMaxLength(OctetChars);
        box->setAlignment(Qt::AlignCenter);
        box->setGeometry(BoxLefts[i], BoxTop, BoxWidth, BoxHeight);
        box->setFocusPolicy(Qt::StrongFocus);
        // Every character arrives as a key, through the filter; nothing is dropped in.
        box->setAttribute(Qt::WA_InputMethodEnabled, false);
        box->setAcceptDrops(false);
        connect(box, &QLineEdit::textChanged, this, [this, box] { MemoOnChange(box); });
        *memos[i] = box;
    }
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Memo3);
    setTabOrder(Memo3, Memo4);

    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QStringLiteral("."), this);
        label->setTextFormat(Qt::PlainText);
        label->setAutoFillBackground(true);
        label->setPalette(white);
        label->setMargin(0);
        label->setIndent(0);
        label->setGeometry(LabelLefts[i], LabelTop, LabelWidth, LabelHeight);
        labels_[i] = label;
    }

    bEnterPressed = false;
    busy_ = true;
    for (QLineEdit* box : { Memo1, Memo2, Memo3, Memo4 })
        box->setText(QString());
    busy_ = false;
}

TIPPanel::~TIPPanel()
{
    // The boxes go first, while the panel their handlers call is still whole.
    for (QLineEdit** box : { &Memo1, &Memo2, &Memo3, &Memo4 }) {
        delete *box;
        *box = nullptr;
    }
    for (QLabel*& label : labels_) {
        delete label;
        label = nullptr;
    }
}

QSize TIPPanel::sizeHint() const
{
    return QSize(PanelWidth, PanelHeight);
}

QString TIPPanel::GetIPStr() const
{
    const QString a = Memo1->text().isEmpty() ? QStringLiteral("1") : Memo1->text();
    const QString b = Memo2->text().isEmpty() ? QStringLiteral("0") : Memo2->text();
    const QString c = Memo3->text().isEmpty() ? QStringLiteral("0") : Memo3->text();
    const QString d = Memo4->text().isEmpty() ? QStringLiteral("0") : Memo4->text();
    return a + u'.' + b + u'.' + c + u'.' + d;
}

void TIPPanel::SetIPStr(const QString& text)
{
    if (text.isEmpty()) {
        for (QLineEdit* box : { Memo1, Memo2, Memo3, Memo4 })
            SetBoxText(box, QString());
        return;
    }
    if (text.count(u'.') != 3)
        return;
    const QStringList parts = text.split(u'.');
    for (int i = 0; i < 4; ++i)
        SetBoxText(Box(i + 1), parts[i]);
}

QString TIPPanel::GetMemoText(int index) const
{
    const QLineEdit* box = Box(index);
    return box ? box->text() : QString();
}

void TIPPanel::SetEnabled(bool value)
{
    for (QLineEdit* box : { Memo1, Memo2, Memo3, Memo4 })
        box->setEnabled(value);
}

void TIPPanel::MemoOnKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift)
{
    if (busy_)
        return;
    const int index = BoxIndex(Sender);
    QLineEdit* box = Box(index);
    if (!box)
        return;

    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        bEnterPressed = true;
        emit clicked();
        return;
    }
    if (Key == Qt::Key_Up)
        Key = Qt::Key_Left;
    else if (Key == Qt::Key_Down)
        Key = Qt::Key_Right;

    // The keypad's decimal key types "," on some layouts; it is the same key.
    const bool keypadDecimal
        = (Shift & Qt::KeypadModifier) && (Key == Qt::Key_Period || Key == Qt::Key_Comma);
    const bool caretAtEnd = box->cursorPosition() == box->text().size();
    if ((Key == Qt::Key_Right && caretAtEnd)
        || (keypadDecimal && !box->text().isEmpty() && !box->hasSelectedText())) {
        if (index < 4)
            FocusAndSelectAll(Box(index + 1));
        return;
    }
    if (Key == Qt::Key_Left && box->cursorPosition() == 0) {
        if (index > 1)
            FocusAtEnd(Box(index - 1));
        return;
    }
    if (Key == Qt::Key_Backspace && box->cursorPosition() == 0 && index > 1)
        FocusAtEnd(Box(index - 1));
    bEnterPressed = false;
    emit clicked();
}

void TIPPanel::MemoOnKeyPress(QObject* /*Sender*/, QChar& Key)
{
    if (busy_)
        return;
    if ((Key >= u'0' && Key <= u'9') || Key == QChar(BackspaceChar))
        return;
    Key = QChar();
}

void TIPPanel::MemoOnChange(QObject* Sender)
{
    if (busy_)
        return;
    const int index = BoxIndex(Sender);
    QLineEdit* box = Box(index);
    if (!box)
        return;

    QString text = box->text();
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0 && dot == text.size() - 1) {
        text.chop(1);
        SetBoxText(box, text);
    }
    if (text.isEmpty())
        return;

    const int lower = index == 1 ? 1 : 0;
    const int upper = 255;
    const std::optional<int> value = ParseInteger(text);
    if (value)
        SetBoxText(box, QString::number(*value));
    if (!value || *value < lower || *value > upper) {
        box->undo();
        ClearUndo(box);
        if (value && *value > upper)
            SetBoxText(box, QString::number(upper));
        else if (value && *value < lower)
            SetBoxText(box, QString::number(lower));
        if (CanFocus(box))
            box->setFocus(Qt::OtherFocusReason);
        return;
    }

    ClearUndo(box);
    if (box->text().size() == OctetChars && index < 4)
        FocusAndSelectAll(Box(index + 1));
}

void TIPPanel::MemoOnExit(QObject* /*Sender*/) { }

void TIPPanel::mousePressEvent(QMouseEvent* event)
{
    // Clicks on the "." labels are theirs, not the panel's.
    pressedOnPanel_ = event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr;
    if (pressedOnPanel_)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void TIPPanel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = pressedOnPanel_ && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    pressedOnPanel_ = false;
    if (!click) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    emit clicked();
}

int TIPPanel::BoxIndex(QObject* sender) const
{
    if (!sender)
        return 0;
    const QString name = sender->objectName();
    for (int i = 1; i <= 4; ++i) {
        if (name == QStringLiteral("FMemo%1").arg(i) && sender == Box(i))
            return i;
    }
    return 0;
}

QLineEdit* TIPPanel::Box(int index) const
{
    switch (index) {
    case 1:
        return Memo1;
    case 2:
        return Memo2;
    case 3:
        return Memo3;
    case 4:
        return Memo4;
    default:
        return nullptr;
    }
}

bool TIPPanel::CanFocus(QLineEdit* box) const
{
    return box && isVisible() && box->isEnabled();
}

void TIPPanel::FocusAndSelectAll(QLineEdit* box)
{
    if (CanFocus(box))
        box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
}

void TIPPanel::FocusAtEnd(QLineEdit* box)
{
    if (CanFocus(box))
        box->setFocus(Qt::OtherFocusReason);
    box->end(false);
}

} // namespace veltrane::console
