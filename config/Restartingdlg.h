#pragma once
// TRestartingDlg and its two threads: the modal dialog of the restart wait. When shown it
// starts TRestartingThread, which waits, then runs discovery passes of its own until the
// server's Id answers or the wait is over; after the initial wait that thread starts
// TCountRestartTimeoutThread, which ends the search once its steps have passed. The dialog
// then shows which of the two happened and enables Close; until then nothing closes it.
//
// Threads never touch the dialog's widgets: they post their text changes to the GUI
// thread. Done and the results are atomics. The dialog ends its threads and waits for
// them before it is destroyed (EndThreads), so no thread outlives it.
//
// While the wait's own pass runs, the main window's discovery thread is paused: both read
// the same adapter sockets, and a reply is seen only by the thread that reads it, so
// without the pause the discovery thread could take the restarted server's reply.

#include "config/Restartwait.h"
#include "link/Discoveryrecords.h"
#include "link/Stopscope.h"
#include "link/Wire.h"
#include "platform/Workerthread.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace veltrane::config {

class TRestartingDlg;

class TRestartingThread : public platform::WorkerThread {
public:
    // ServerIp and ServerId are copied from the dialog.
    TRestartingThread(TRestartingDlg& dialog, const RestartWaitTimings& timings);
    ~TRestartingThread() override;

    std::string ServerIp;
    link::ServerIdChars ServerId {};

    // Discovery passes run so far (for tests).
    int Passes() const { return passes_.load(); }
    // The dialog whose wait the thread runs.
    TRestartingDlg& Dialog() const { return dialog_; }

protected:
    void Execute() override;

private:
    // One broadcast and collection, with the discovery thread paused; true when a record
    // carries ServerId.
    bool SearchPass();

    TRestartingDlg& dialog_;
    const RestartWaitTimings timings_;
    std::atomic<int> passes_ { 0 };
};

class TCountRestartTimeoutThread : public platform::WorkerThread {
public:
    TCountRestartTimeoutThread(link::StopFlag& done, const RestartWaitTimings& timings);
    ~TCountRestartTimeoutThread() override;

protected:
    void Execute() override;

private:
    link::StopFlag& done_;
    const RestartWaitTimings timings_;
};

class TRestartingDlg : public QDialog {
    Q_OBJECT

public:
    // The timings are taken when the dialog is made (tests shorten them).
    explicit TRestartingDlg(
        QWidget* owner = nullptr, const RestartWaitTimings& timings = CurrentRestartWaitTimings());
    ~TRestartingDlg() override;

    // The design's client area, the least the dialog has (it grows to hold its texts).
    static constexpr int kClientWidth = 280;
    static constexpr int kClientHeight = 105;

    QLabel* StaticText1 = nullptr; // the headline
    QLabel* StaticText2 = nullptr; // the message line
    QPushButton* CloseBtn = nullptr;

    // Written by the caller before showing.
    std::string ServerIp;
    link::ServerIdChars ServerId {};

    // Set once the wait is over; written by both threads. Its event wakes the search's
    // waits, so that the time-out ends a pass that is still running.
    link::StopFlag Done;

    void FormShow();
    // Starts the time-out count; called by TRestartingThread after its initial wait.
    // False when the thread could not be started.
    bool StartRestartTimeout();

    // The wait has ended (Close is enabled).
    bool WaitOver() const { return over_.load(); }
    // How the wait ended; meaningful once WaitOver.
    RestartWaitOutcome Outcome() const;
    // Ends both threads and waits for them; on the GUI thread it serves the calls they
    // hand to it meanwhile. Safe to call more than once.
    void EndThreads();

    // The search thread, once FormShow made it (for tests).
    const TRestartingThread* SearchThread() const { return thread_.get(); }

    // How the wait's threads are started: true when the thread runs. Tests put a failing
    // starter in place; an empty function restores the usual one. Any thread may call it.
    using ThreadStarter = std::function<bool(platform::WorkerThread&)>;
    static void SetThreadStarter(ThreadStarter starter);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    friend class TRestartingThread;
    static bool StartThread(platform::WorkerThread& thread);

    // Left for the GUI thread, which takes them up at its next poll; callable from any
    // thread. The threads hand over through a plain mutex rather than Qt's event queue,
    // so that every hand-over is visible to the thread checker.
    void PostTexts(int japaneseHeadline, int englishHeadline, int japaneseMessage, int englishMessage);
    // The end of the wait: the message line, Close enabled. From any thread.
    void PostEnd(RestartWaitOutcome outcome);
    // The GUI thread's poll: applies what the threads left.
    void TakePosted();
    // The same on the GUI thread.
    void ShowEnd(RestartWaitOutcome outcome);
    // Places the texts and Close for the texts shown, the dialog as large as they need.
    void FitTexts();
    static constexpr int kCloseWidth = 75;
    static constexpr int kCloseHeight = 25;

    struct PostedTexts {
        int japaneseHeadline, englishHeadline, japaneseMessage, englishMessage;
    };
    std::mutex postedMutex_;
    std::optional<PostedTexts> postedTexts_;
    std::optional<RestartWaitOutcome> postedEnd_;
    QTimer* poll_ = nullptr;

    const RestartWaitTimings timings_;
    std::unique_ptr<TRestartingThread> thread_;
    // Made by the search thread; read by the GUI thread only after that thread ended.
    std::unique_ptr<TCountRestartTimeoutThread> CountRestartTimeoutThread;
    std::atomic<RestartWaitOutcome> outcome_ { RestartWaitOutcome::TimedOut };
    std::atomic<bool> over_ { false };
};

} // namespace veltrane::config
