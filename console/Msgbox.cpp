#include "console/Msgbox.h"

#include "console/Appglobals.h"
#include "console/Glyphs.h"
#include "console/Mainwindowlink.h"
#include "link/Debugprint.h"
#include "platform/MessagePump.h"
#include "platform/Workerthread.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace veltrane::console {

TMsgBox* MsgBox = nullptr;
std::recursive_mutex MsgBoxMutex;
std::array<TMsgBox*, kMsgBoxSlotCount> MsgBoxSlots {};
std::vector<std::string> ClosedMsgBoxList;

namespace {

    // The close picture is hot this far inside its edges.
    constexpr int kHotMargin = 2;
    // How long a close waits between tries for MsgBoxMutex.
    constexpr std::chrono::milliseconds kMutexRetry { 200 };
    // The notices' distance to the work area's edge and to each other.
    constexpr int kNoticeGap = 8;

    // Takes MsgBoxMutex. While another thread holds it, the GUI thread runs its pending
    // messages between tries, so it stays responsive and can serve that thread's
    // synchronised calls.
    std::unique_lock<std::recursive_mutex> lockMsgBoxes()
    {
        std::unique_lock lock(MsgBoxMutex, std::try_to_lock);
        while (!lock.owns_lock()) {
            platform::ProcessMessages();
            std::this_thread::sleep_for(kMutexRetry);
            lock.try_lock();
        }
        return lock;
    }

    // The window of each slot: the form MsgBox for the first, the others made when first
    // needed and owned by it (so they go with the forms at the program's end).
    std::array<QPointer<TMsgBox>, kMsgBoxSlotCount> g_slotWindows;

    TMsgBox* slotWindow(int index)
    {
        if (MsgBox == nullptr)
            return nullptr;
        if (index == 0)
            return MsgBox;
        QPointer<TMsgBox>& window = g_slotWindows[static_cast<std::size_t>(index)];
        if (window.isNull() || window->parent() != MsgBox)
            window = new TMsgBox(MsgBox);
        return window.data();
    }

    // The notices stand in the work area's bottom-right corner, the first slot lowest and
    // the next ones above it; on a screen too low for all of them, in columns to the left.
    void placeNotice(TMsgBox& box, int index)
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return;
        const QRect area = screen->availableGeometry();
        const int rows = std::max(1, (area.height() - kNoticeGap) / (box.height() + kNoticeGap));
        const int column = index / rows;
        const int row = index % rows;
        box.move(area.right() + 1 - (column + 1) * (box.width() + kNoticeGap),
            area.bottom() + 1 - (row + 1) * (box.height() + kNoticeGap));
    }

    QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, int width, int height)
    {
        auto* label = new QLabel(parent);
        label->setObjectName(name);
        // Message texts are shown as they stand, never as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setGeometry(left, top, width, height);
        return label;
    }

    QFrame* makeFrame(QWidget* parent, const char* name, QRect geometry, QFrame::Shape shape, QFrame::Shadow shadow)
    {
        auto* frame = new QFrame(parent);
        frame->setObjectName(name);
        frame->setFrameShape(shape);
        frame->setFrameShadow(shadow);
        frame->setGeometry(geometry);
        return frame;
    }

    // Windows are made and touched on the application's thread only; without the GUI
    // bridge a worker's synchronised call would run on the worker itself.
    bool onGuiThread()
    {
        const QCoreApplication* application = QCoreApplication::instance();
        return application != nullptr && QThread::currentThread() == application->thread();
    }

    int showOnGuiThread(const std::string& text1, const std::string& text2, bool rememberClose)
    {
        if (!onGuiThread()) {
            link::WriteDebugLog("[" + std::to_string(__LINE__) + "] ShowMsgBox Fail ! not on the GUI thread");
            return -1;
        }
        const auto lock = lockMsgBoxes();
        const std::string key = text1 + " " + text2;
        if (std::find(ClosedMsgBoxList.begin(), ClosedMsgBoxList.end(), key) != ClosedMsgBoxList.end()) {
            link::WriteDebugLog("ShowMsgBox() : User closed the same MsgBox ! MsgStr1 : " + text1);
            return -1;
        }
        for (const TMsgBox* shown : MsgBoxSlots) {
            if (shown != nullptr && shown->Key() == key) {
                link::WriteDebugLog("ShowMsgBox() : MsgStr1 : " + text1 + " the same MsgBox exist !");
                return -1;
            }
        }
        const auto free = std::find(MsgBoxSlots.begin(), MsgBoxSlots.end(), nullptr);
        if (free == MsgBoxSlots.end()) {
            link::WriteDebugLog("ShowMsgBox() : MsgStr1 : " + text1 + " no more usable MsgBox !");
            return -1;
        }
        const int index = static_cast<int>(free - MsgBoxSlots.begin());
        TMsgBox* box = slotWindow(index);
        if (box == nullptr) {
            link::WriteDebugLog("[" + std::to_string(__LINE__) + "] ShowMsgBox Fail ! iMBoxIndex : " + std::to_string(index));
            return -1;
        }
        box->Label1->setText(ToQString(text1));
        box->Label2->setText(ToQString(text2));
        box->Label_Time->setText(QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss"));
        box->RememberClose = rememberClose;
        *free = box;
        placeNotice(*box, index);
        box->show();
        link::WriteDebugLog("[" + std::to_string(__LINE__) + "] ShowMsgBox Ok ! iMBoxIndex : " + std::to_string(index));
        return index;
    }

} // namespace

int ShowMsgBox(const std::string& text1, const std::string& text2, bool rememberClose)
{
    int index = -1;
    platform::Synchronize([&] { index = showOnGuiThread(text1, text2, rememberClose); });
    return index;
}

bool CloseMsgBox(int index)
{
    if (index < 0 || index >= kMsgBoxSlotCount)
        return false;
    bool closed = false;
    platform::Synchronize([&] {
        if (!onGuiThread())
            return;
        TMsgBox* box = nullptr;
        {
            const auto lock = lockMsgBoxes();
            link::WriteDebugLog(
                "[" + std::to_string(__LINE__) + "] : CloseMsgBox() : Try Close MsgBox ! iMBoxIndex: " + std::to_string(index));
            box = MsgBoxSlots[static_cast<std::size_t>(index)];
        }
        if (box != nullptr)
            closed = box->close();
    });
    return closed;
}

// --- TCloseImage ---

TCloseImage::TCloseImage(QWidget* parent)
    : QWidget(parent)
{
    // Moves are seen while no button is held, so the picture can follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TCloseImage::SetPicture(const QPixmap& picture)
{
    picture_ = picture;
    repaint();
}

void TCloseImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

void TCloseImage::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MouseMove(event->modifiers(), at.x(), at.y());
}

void TCloseImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
}

void TCloseImage::leaveEvent(QEvent*)
{
    emit Left();
}

// --- TMsgBox ---

TMsgBox::TMsgBox(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("MsgBox");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientWidth, kClientHeight);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);

    Panel1 = makeFrame(this, "Panel1", rect(), QFrame::Panel, QFrame::Raised);
    Panel1->setLineWidth(2);
    Image_Bar = makeLabel(Panel1, "Image_Bar", 3, 2, 249, 22);
    Image_Bar->setPixmap(NoticeBarPicture(Image_Bar->size()));
    MsgImage = makeLabel(Panel1, "MsgImage", 4, 4, 20, 20);
    MsgImage->setPixmap(NoticeIconPicture());
    Label_Caption = makeLabel(Panel1, "Label_Caption", 28, 8, 193, 13);
    Label_Caption->setStyleSheet("color: white");
    CloseImageList = { NoticeClosePicture(false), NoticeClosePicture(true) };
    Image_Close = new TCloseImage(Panel1);
    Image_Close->setObjectName("Image_Close");
    Image_Close->setGeometry(228, 6, 16, 16);
    Image_Close->SetPicture(CloseImageList[0]);
    Bevel3 = makeFrame(Panel1, "Bevel3", QRect(2, 26, 248, 2), QFrame::HLine, QFrame::Sunken);
    Bevel1 = makeFrame(Panel1, "Bevel1", QRect(7, 31, 240, 167), QFrame::Panel, QFrame::Raised);
    Shape1 = makeFrame(Panel1, "Shape1", QRect(8, 32, 237, 164), QFrame::NoFrame, QFrame::Plain);
    Shape1->setStyleSheet("QFrame#Shape1 { border: 1px solid rgb(135, 206, 235); background: white; }");
    Label1 = makeLabel(Panel1, "Label1", 16, 40, 221, 57);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setStyleSheet("color: red");
    Label2 = makeLabel(Panel1, "Label2", 16, 100, 221, 80);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setStyleSheet("color: navy");
    Label_Time = makeLabel(Panel1, "Label_Time", 16, 180, 221, 13);
    Label_Time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    connect(Image_Close, &TCloseImage::MouseMove, this,
        [this](Qt::KeyboardModifiers shift, int x, int y) { Image_CloseMouseMove(shift, x, y); });
    // Leaving the picture is a move outside it: a quick move out restores the picture at
    // rest without holding the mouse.
    connect(Image_Close, &TCloseImage::Left, this, [this] { Image_CloseMouseMove(Qt::NoModifier, -1, -1); });
    connect(Image_Close, &TCloseImage::Clicked, this, [this] { Image_CloseClick(); });
}

TMsgBox::~TMsgBox()
{
    // A window that goes while shown leaves no stale slot.
    const std::lock_guard lock(MsgBoxMutex);
    for (TMsgBox*& slot : MsgBoxSlots)
        if (slot == this)
            slot = nullptr;
}

std::string TMsgBox::Key() const
{
    return (Label1->text() + " " + Label2->text()).toStdString();
}

void TMsgBox::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

void TMsgBox::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TMsgBox::FormShow()
{
    MainWindowLink* mainWindow = MainWindow();
    const QString caption
        = mainWindow != nullptr ? mainWindow->DialogParent()->windowTitle() : ToQString(ApplicationTitle());
    setWindowTitle(caption);
    Label_Caption->setText(caption);
}

void TMsgBox::Image_CloseMouseMove(Qt::KeyboardModifiers, int x, int y)
{
    const bool inside = x > kHotMargin && x < Image_Close->width() - 1 && y > kHotMargin && y < Image_Close->height() - 1;
    if (inside && !CloseImageHot) {
        setCloseImage(1);
        CloseImageHot = true;
    } else if (!inside && CloseImageHot) {
        setCloseImage(0);
        CloseImageHot = false;
    }
}

void TMsgBox::Image_CloseClick()
{
    if (RememberClose) {
        const auto lock = lockMsgBoxes();
        if (std::find(MsgBoxSlots.begin(), MsgBoxSlots.end(), this) != MsgBoxSlots.end()) {
            const std::string key = Key();
            if (std::find(ClosedMsgBoxList.begin(), ClosedMsgBoxList.end(), key) == ClosedMsgBoxList.end())
                ClosedMsgBoxList.push_back(key);
        }
    }
    link::WriteDebugLog("CloseMsgBoxByUser()...............................");
    close();
}

void TMsgBox::FormClose()
{
    {
        const auto lock = lockMsgBoxes();
        const auto slot = std::find(MsgBoxSlots.begin(), MsgBoxSlots.end(), this);
        if (slot != MsgBoxSlots.end())
            *slot = nullptr;
    }
    // The next showing starts with the picture at rest, whatever the pointer did last.
    if (CloseImageHot) {
        setCloseImage(0);
        CloseImageHot = false;
    }
}

void TMsgBox::setCloseImage(int index)
{
    Image_Close->SetPicture(CloseImageList[static_cast<std::size_t>(index)]);
    emit CloseImageChanged(index);
}

} // namespace veltrane::console
