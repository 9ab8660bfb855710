#include "console/Guibridge.h"

#include "platform/MessagePump.h"
#include "platform/Workerthread.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace veltrane::console {

namespace {

    // Workers wake the GUI thread through an eventfd that a socket notifier on the GUI
    // thread watches: a worker only makes a system call, never touches Qt's event queue,
    // and wake-ups that come faster than the GUI thread serves them add up to one. The
    // descriptor is made once and stays open for the process's life, so a late wake-up
    // can never write into a descriptor that was closed and reused.
    int g_wakeFd = -1;
    QSocketNotifier* g_notifier = nullptr;
    // Scopes may nest (the program entry inside a test): the outermost one installs.
    int g_depth = 0;
    // SynchronizedCallsHeld objects alive.
    int g_held = 0;

    void wakeGuiThread()
    {
        if (g_wakeFd < 0)
            return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(g_wakeFd, &one, sizeof one);
    }

    void serveCalls()
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(g_wakeFd, &count, sizeof count);
        platform::ServeSynchronizedCalls();
    }

    QMessageBox::StandardButtons buttonsOf(platform::MessageButtons buttons)
    {
        using B = platform::MessageButtons;
        switch (buttons) {
        case B::Ok:
            return QMessageBox::Ok;
        case B::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case B::AbortRetryIgnore:
            return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        case B::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case B::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case B::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        }
        return QMessageBox::Ok;
    }

    QMessageBox::Icon iconOf(platform::MessageIcon icon)
    {
        using I = platform::MessageIcon;
        switch (icon) {
        case I::None:
            return QMessageBox::NoIcon;
        case I::Error:
            return QMessageBox::Critical;
        case I::Question:
            return QMessageBox::Question;
        case I::Warning:
            return QMessageBox::Warning;
        case I::Information:
            return QMessageBox::Information;
        }
        return QMessageBox::NoIcon;
    }

    // The answer of a box closed by its close box or Escape: what that button set means
    // by cancelling.
    platform::MessageAnswer escapeAnswer(platform::MessageButtons buttons)
    {
        using B = platform::MessageButtons;
        using A = platform::MessageAnswer;
        switch (buttons) {
        case B::Ok:
            return A::Ok;
        case B::YesNo:
            return A::No;
        case B::AbortRetryIgnore:
            return A::Abort;
        default:
            return A::Cancel;
        }
    }

    platform::MessageAnswer answerOf(int button, platform::MessageButtons buttons)
    {
        using A = platform::MessageAnswer;
        switch (button) {
        case QMessageBox::Ok:
            return A::Ok;
        case QMessageBox::Cancel:
            return A::Cancel;
        case QMessageBox::Abort:
            return A::Abort;
        case QMessageBox::Retry:
            return A::Retry;
        case QMessageBox::Ignore:
            return A::Ignore;
        case QMessageBox::Yes:
            return A::Yes;
        case QMessageBox::No:
            return A::No;
        default:
            return escapeAnswer(buttons);
        }
    }

} // namespace

platform::MessageAnswer ShowQtMessageBox(const platform::MessageBoxRequest& request)
{
    QMessageBox box(iconOf(request.icon), QString::fromStdString(request.caption),
        QString::fromStdString(request.text), buttonsOf(request.buttons), QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    if (request.topMost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int button = box.exec();
    return answerOf(button, request.buttons);
}

void InstallGuiBridge()
{
    if (g_depth++ > 0)
        return;
    if (g_wakeFd < 0)
        g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_notifier == nullptr && g_wakeFd >= 0) {
        // Owned by the application object: it goes with the event loop it belongs to.
        g_notifier = new QSocketNotifier(g_wakeFd, QSocketNotifier::Read, QCoreApplication::instance());
        g_notifier->setObjectName("GuiBridge");
        QObject::connect(g_notifier, &QSocketNotifier::activated, &serveCalls);
        QObject::connect(g_notifier, &QObject::destroyed, [] { g_notifier = nullptr; });
    }
    platform::RegisterGuiThread();
    platform::SetGuiWakeHook(&wakeGuiThread);
    platform::SetMessagePump([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        platform::ServeSynchronizedCalls();
    });
    platform::SetMessageBoxHandler(&ShowQtMessageBox);
}

SynchronizedCallsHeld::SynchronizedCallsHeld()
{
    if (g_held++ == 0 && g_notifier != nullptr)
        g_notifier->setEnabled(false);
}

SynchronizedCallsHeld::~SynchronizedCallsHeld()
{
    // A wake-up that came meanwhile is still in the eventfd: the notifier fires at once.
    if (--g_held == 0 && g_notifier != nullptr)
        g_notifier->setEnabled(true);
}

void RemoveGuiBridge()
{
    if (g_depth == 0 || --g_depth > 0)
        return;
    platform::SetMessageBoxHandler({});
    platform::SetMessagePump({});
    platform::SetGuiWakeHook({});
    platform::UnregisterGuiThread();
}

} // namespace veltrane::console
