#pragma once
// TMsgBox: the pop-up notice. A small borderless window that stays on top: a title band
// with the main window's caption, a close picture in its corner that lights up under the
// pointer, and two wrapped message texts with the time they were shown.
//
// Up to three notices are shown at a time, each in one of the slots MsgBoxSlots, which
// MsgBoxMutex guards. ShowMsgBox places a notice in the first free slot; a fourth while
// all three are taken is refused, as is a notice that is already shown or one whose key
// the user dismissed (ClosedMsgBoxList). Closing a notice, however it closes, frees its
// slot; the window is hidden and used again for the next notice in that slot.
//
// The form MsgBox (made with every form at start-up) is the first slot's window; the
// other two are made when first needed and owned by it. GUI thread only, except
// ShowMsgBox and CloseMsgBox, which any thread may call: they run on the GUI thread
// (a synchronised call), so no other thread touches these windows.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <mutex>
#include <string>
#include <vector>

class QFrame;
class QLabel;

namespace veltrane::console {

class TMsgBox;

inline constexpr int kMsgBoxSlotCount = 3;

// The form MsgBox, once made (Forms.h holds the other forms).
extern TMsgBox* MsgBox;

// Serialises MsgBoxSlots and ClosedMsgBoxList between the threads that show and close
// notices. A thread that waits for it on the GUI thread keeps running messages.
extern std::recursive_mutex MsgBoxMutex;

// The shown notices by slot (null: free). Guarded by MsgBoxMutex.
extern std::array<TMsgBox*, kMsgBoxSlotCount> MsgBoxSlots;
// The keys ("first text" + " " + "second text") of the notices the user closed with the
// close picture while their RememberClose was set, each once. Guarded by MsgBoxMutex;
// kept for the program's run only.
extern std::vector<std::string> ClosedMsgBoxList;

// Shows a notice in the first free slot and returns its slot, or -1 when it is refused
// (already shown, dismissed by the user before, no free slot, no MsgBox form).
int ShowMsgBox(const std::string& text1, const std::string& text2, bool rememberClose);
// Closes the notice in a slot; false when the slot is out of range or free.
bool CloseMsgBox(int index);

// The close picture: it reports the pointer's moves over it, its leaving and a click.
class TCloseImage : public QWidget {
    Q_OBJECT

public:
    explicit TCloseImage(QWidget* parent);
    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return picture_; }

signals:
    void MouseMove(Qt::KeyboardModifiers modifiers, int x, int y);
    void Left();
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap picture_;
};

class TMsgBox : public QWidget {
    Q_OBJECT

public:
    explicit TMsgBox(QWidget* owner);
    ~TMsgBox() override;

    static constexpr int kClientWidth = 254;
    static constexpr int kClientHeight = 204;

    // --- Components ---
    QFrame* Panel1 = nullptr;
    QLabel* Image_Bar = nullptr;
    QLabel* MsgImage = nullptr;
    QLabel* Label_Caption = nullptr;
    TCloseImage* Image_Close = nullptr;
    QFrame* Bevel3 = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Shape1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label_Time = nullptr;
    // Picture 0: the close picture at rest; picture 1: under the pointer.
    std::array<QPixmap, 2> CloseImageList;

    // Closing with the close picture remembers the notice's key.
    bool RememberClose = false;
    // The pointer is over the close picture's hot area: picture 1 is shown.
    bool CloseImageHot = false;

    // --- Handlers ---
    void FormShow();
    void FormClose();
    void Image_CloseMouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void Image_CloseClick();

    // The notice's key: the first text, one blank, the second text.
    std::string Key() const;

signals:
    // The close picture was swapped: 1 the hot one, 0 the one at rest.
    void CloseImageChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setCloseImage(int index);
};

} // namespace veltrane::console
