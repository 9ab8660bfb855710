#pragma once
// TIPPanel: the address entry control. A white, single-bordered panel holding four
// one-line octet boxes ("FMemo1" .. "FMemo4") separated by three "." labels. Each box
// keeps a number from 0 to 255 (box 1 from 1 to 255); the caret moves between boxes with
// the arrow keys, the keypad decimal point, Backspace and after a third digit. The whole
// address is read and written as dotted text through the IPStr property.
//
// Key handling follows the old edit control's two steps: MemoOnKeyDown sees every key
// before the box does, then MemoOnKeyPress sees the character the key types (if any) and
// may swallow it. MemoOnChange runs after every change of a box's text, whether the user
// typed it or the program set it.

#include <QFrame>
#include <QString>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;

namespace veltrane::console {

class TIPPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString IPStr READ GetIPStr WRITE SetIPStr)
    Q_PROPERTY(bool bEnterPressed MEMBER bEnterPressed)

public:
    explicit TIPPanel(QWidget* owner = nullptr);
    ~TIPPanel() override;

    // The four octet boxes, left to right; owned by the panel.
    QLineEdit* Memo1 = nullptr;
    QLineEdit* Memo2 = nullptr;
    QLineEdit* Memo3 = nullptr;
    QLineEdit* Memo4 = nullptr;

    // True after Enter was pressed in a box, false after any other key that fires
    // clicked().
    bool bEnterPressed = false;

    // The dotted address; an empty box reads as "1" (box 1) or "0" (the others).
    QString GetIPStr() const;
    // Empty text empties every box; text with exactly three "." puts its four parts into
    // the boxes as if typed; any other text changes nothing.
    void SetIPStr(const QString& text);
    // The text of box 1..4; empty for any other index.
    QString GetMemoText(int index) const;
    // Enables or disables the four boxes; the panel itself keeps its state.
    void SetEnabled(bool value);

    // The boxes' handlers; they tell the boxes apart by object name.
    // Key is a Qt key code and may be replaced (Up becomes Left, Down becomes Right);
    // Shift carries the modifiers, the keypad flag included.
    void MemoOnKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    // Key is the typed character; a null character after the call means swallowed.
    void MemoOnKeyPress(QObject* Sender, QChar& Key);
    void MemoOnChange(QObject* Sender);
    void MemoOnExit(QObject* Sender);

    QSize sizeHint() const override;

signals:
    // The panel's click: after Enter and after every key that does not move between the
    // boxes, and when the panel itself is clicked with the mouse.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // 1..4 for the boxes, 0 for anything else.
    int BoxIndex(QObject* sender) const;
    QLineEdit* Box(int index) const;
    // Whether a focus move to a box can happen now: the panel is on screen and the box
    // is enabled.
    bool CanFocus(QLineEdit* box) const;
    void FocusAndSelectAll(QLineEdit* box);
    void FocusAtEnd(QLineEdit* box);

    QLabel* labels_[3] = {};
    bool busy_ = false;
    bool pressedOnPanel_ = false;
};

} // namespace veltrane::console
