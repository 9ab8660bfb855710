#include "config/Restartingdlg.h"

#include "console/Appglobals.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Stopscope.h"
#include "link/Transport.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace veltrane::config {

using console::ToQString;
using console::UiText;

namespace {

    // The wait's passes keep every server, as the discovery thread's do.
    constexpr int kDiscoveryFilter = 0;
    constexpr int kIdleWaitLimit = 1;

    // Texts of the dialog: Japanese and English numbers.
    constexpr int kHeadlineJa = 185, kHeadlineEn = 465;
    constexpr int kMessageJa = 186, kMessageEn = 466;
    constexpr int kFoundJa = 189, kFoundEn = 469;
    constexpr int kTimedOutJa = 190, kTimedOutEn = 470;
    constexpr int kCloseJa = 201;

    std::mutex g_starterMutex;
    TRestartingDlg::ThreadStarter g_starter;

    // The main window's discovery thread parked for the scope's life, when there is one:
    // its passes and the wait's read the same sockets.
    class DiscoveryPause {
    public:
        DiscoveryPause()
            : thread_(link::FindTarvelThread.load())
        {
            if (thread_)
                thread_->RequestPause();
        }
        ~DiscoveryPause()
        {
            if (thread_)
                thread_->Resume();
        }
        DiscoveryPause(const DiscoveryPause&) = delete;
        DiscoveryPause& operator=(const DiscoveryPause&) = delete;

    private:
        link::TFindTarvelThread* thread_;
    };

} // namespace

// --- TRestartingThread --------------------------------------------------------

TRestartingThread::TRestartingThread(TRestartingDlg& dialog, const RestartWaitTimings& timings)
    : WorkerThread("Restarting")
    , ServerIp(dialog.ServerIp)
    , ServerId(dialog.ServerId)
    , dialog_(dialog)
    , timings_(timings)
{
}

TRestartingThread::~TRestartingThread()
{
    Terminate();
    WaitFor();
}

bool TRestartingThread::SearchPass()
{
    passes_.fetch_add(1);
    std::vector<link::TDiscoveredServer> found(link::kDiscoveryCapacity);
    int count = 0;
    {
        DiscoveryPause pause;
        link::FindTarvelSend();
        count = link::FindTarvel(found, kDiscoveryFilter, kIdleWaitLimit);
    }
    count = std::clamp(count, 0, static_cast<int>(found.size()));
    return std::any_of(found.begin(), found.begin() + count,
        [this](const link::TDiscoveredServer& server) { return server.Id == ServerId; });
}

void TRestartingThread::Execute()
{
    dialog_.PostTexts(kHeadlineJa, kHeadlineEn, kMessageJa, kMessageEn);
    link::DebugPrint("sleep start.");
    // A terminate request (the dialog going away) ends every wait below at once.
    if (!Sleep(static_cast<int>(timings_.InitialWait.count())) && Terminated())
        return;
    link::DebugPrint("sleep end.");

    dialog_.Done = false;
    if (!dialog_.StartRestartTimeout()) {
        // Without the count nothing would end a search for a server that never answers.
        dialog_.Done = true;
        dialog_.PostEnd(RestartWaitOutcome::NotStarted);
        return;
    }

    link::StopScope stop(*this);
    // The time-out ends the wait at once: a pass that runs then is cut short (its waits
    // wake on Done's event), and so is the pause after it.
    link::StopScope timeOut([this] { return dialog_.Done.load(); }, dialog_.Done.Event());
    bool found = false;
    // Once the program closes, its sockets go: no pass may start on them.
    while (!found && !dialog_.Done.load() && !Terminated() && !link::DiscoveryStopFlag.load()) {
        found = SearchPass();
        // Also after the pass that found the server.
        const platform::WakeEvent* const ends[] = { &InterruptEvent(), &dialog_.Done.Event() };
        platform::SleepUnlessSet(static_cast<int>(timings_.PassPause.count()), ends);
    }
    link::DebugPrint("Line %d\n", __LINE__);
    if (found)
        dialog_.Done = true;
    // The count need not run out its step.
    if (dialog_.CountRestartTimeoutThread)
        dialog_.CountRestartTimeoutThread->Terminate();
    if (!Terminated())
        dialog_.PostEnd(found ? RestartWaitOutcome::Found : RestartWaitOutcome::TimedOut);
}

// --- TCountRestartTimeoutThread -----------------------------------------------

TCountRestartTimeoutThread::TCountRestartTimeoutThread(link::StopFlag& done, const RestartWaitTimings& timings)
    : WorkerThread("CountRestart")
    , done_(done)
    , timings_(timings)
{
}

TCountRestartTimeoutThread::~TCountRestartTimeoutThread()
{
    Terminate();
    WaitFor();
}

void TCountRestartTimeoutThread::Execute()
{
    for (int step = 0; step < timings_.TimeoutSteps; ++step) {
        if (done_.load() || Terminated())
            break;
        link::DebugPrint("CountRestartTimeout: %ds \n", step + 45);
        Sleep(static_cast<int>(timings_.TimeoutStep.count()));
    }
    done_ = true;
}

// --- TRestartingDlg -------------------------------------------------------------

TRestartingDlg::TRestartingDlg(QWidget* owner, const RestartWaitTimings& timings)
    : QDialog(owner)
    , timings_(timings)
{
    setObjectName("RestartingDlg");
    setModal(true);
    // A dialog border without border icons: nothing but Close ends it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidth, kClientHeight);

    StaticText1 = new QLabel("!!!  The Server is Restarting  !!!", this);
    StaticText1->setObjectName("StaticText1");
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setTextFormat(Qt::PlainText);
    QPalette red = StaticText1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    StaticText1->setPalette(red);

    StaticText2 = new QLabel("Please wait for a moment until this dialog is active !", this);
    StaticText2->setObjectName("StaticText2");
    StaticText2->setAlignment(Qt::AlignCenter);
    StaticText2->setTextFormat(Qt::PlainText);

    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->setDefault(true);
    CloseBtn->setEnabled(false);
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    StaticText1->setText(ToQString(UiText(kHeadlineJa, kHeadlineEn)));
    StaticText2->setText(ToQString(UiText(kMessageJa, kMessageEn)));
    if (console::UiLanguage == "Japanese") {
        CloseBtn->setText(ToQString(console::UiTexts[kCloseJa]));
        QFont closeFont = CloseBtn->font();
        closeFont.setPointSize(8);
        CloseBtn->setFont(closeFont);
        QFont messageFont = StaticText2->font();
        messageFont.setPointSize(10);
        StaticText2->setFont(messageFont);
    }
    FitTexts();

    // Polled only while the dialog lives; it stops once the wait is over.
    poll_ = new QTimer(this);
    poll_->setInterval(50);
    connect(poll_, &QTimer::timeout, this, [this] { TakePosted(); });
    poll_->start();
}

TRestartingDlg::~TRestartingDlg()
{
    EndThreads();
}

void TRestartingDlg::SetThreadStarter(ThreadStarter starter)
{
    std::lock_guard lock(g_starterMutex);
    g_starter = std::move(starter);
}

bool TRestartingDlg::StartThread(platform::WorkerThread& thread)
{
    ThreadStarter starter;
    {
        std::lock_guard lock(g_starterMutex);
        starter = g_starter;
    }
    if (starter)
        return starter(thread);
    try {
        return thread.Start();
    } catch (const std::system_error& error) {
        link::DebugPrint("[%d] restart wait: thread not started: %s", __LINE__, error.what());
        return false;
    }
}

void TRestartingDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TRestartingDlg::closeEvent(QCloseEvent* event)
{
    if (!over_.load()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TRestartingDlg::reject()
{
    // Esc does nothing while the wait runs.
    if (over_.load())
        QDialog::reject();
}

void TRestartingDlg::FormShow()
{
    setWindowTitle(ToQString(link::ApplicationTitle()));
    if (thread_ || over_.load())
        return; // one wait per dialog
    CloseBtn->setEnabled(false);
    thread_ = std::make_unique<TRestartingThread>(*this, timings_);
    thread_->SetPriority(platform::ThreadPriority::Lower);
    if (!StartThread(*thread_)) {
        Done = true;
        ShowEnd(RestartWaitOutcome::NotStarted);
    }
}

bool TRestartingDlg::StartRestartTimeout()
{
    CountRestartTimeoutThread = std::make_unique<TCountRestartTimeoutThread>(Done, timings_);
    CountRestartTimeoutThread->SetPriority(platform::ThreadPriority::Higher);
    return StartThread(*CountRestartTimeoutThread);
}

RestartWaitOutcome TRestartingDlg::Outcome() const
{
    return outcome_.load();
}

void TRestartingDlg::EndThreads()
{
    // The search thread first: it makes the count thread and wakes it at its end.
    if (thread_) {
        thread_->Terminate();
        thread_->WaitFor();
    }
    if (CountRestartTimeoutThread) {
        CountRestartTimeoutThread->Terminate();
        CountRestartTimeoutThread->WaitFor();
    }
}

void TRestartingDlg::PostTexts(
    int japaneseHeadline, int englishHeadline, int japaneseMessage, int englishMessage)
{
    // The texts are picked on the GUI thread, which owns the language setting.
    std::lock_guard lock(postedMutex_);
    postedTexts_ = PostedTexts { japaneseHeadline, englishHeadline, japaneseMessage, englishMessage };
}

void TRestartingDlg::PostEnd(RestartWaitOutcome outcome)
{
    std::lock_guard lock(postedMutex_);
    postedEnd_ = outcome;
}

void TRestartingDlg::TakePosted()
{
    std::optional<PostedTexts> texts;
    std::optional<RestartWaitOutcome> end;
    {
        std::lock_guard lock(postedMutex_);
        texts = std::exchange(postedTexts_, std::nullopt);
        end = std::exchange(postedEnd_, std::nullopt);
    }
    if (texts) {
        StaticText1->setText(ToQString(UiText(texts->japaneseHeadline, texts->englishHeadline)));
        StaticText2->setText(ToQString(UiText(texts->japaneseMessage, texts->englishMessage)));
        FitTexts();
    }
    if (end) {
        ShowEnd(*end);
        poll_->stop();
    }
}

void TRestartingDlg::FitTexts()
{
    // The design's client area is the least; the texts keep kTextMargin from its sides
    // and the message wraps, so the dialog grows wider for a longer headline and taller
    // for more lines of message, with room above and below Close.
    constexpr int kTextMargin = 12;
    constexpr int kTop = 12;
    constexpr int kGap = 8;
    constexpr int kBottom = 5;
    const QSize headline = StaticText1->sizeHint();
    // Japanese has no blanks between words, and a wrapped line of it would end between any
    // two letters, inside a word: a message without blanks stays on one line, and the
    // dialog grows to hold it.
    const bool wraps = StaticText2->text().contains(u' ');
    StaticText2->setWordWrap(wraps);
    const int message = wraps ? 0 : StaticText2->sizeHint().width();
    // A shown dialog does not narrow for a shorter message: it would jump at the wait's end.
    const int least = isVisible() ? this->width() : kClientWidth;
    const int width = std::max({ least, headline.width() + 2 * kTextMargin, message + 2 * kTextMargin });
    const int textWidth = width - 2 * kTextMargin;
    StaticText1->setGeometry(kTextMargin, kTop, textWidth, headline.height());
    const int messageTop = StaticText1->geometry().bottom() + 1 + kGap / 2;
    StaticText2->setGeometry(kTextMargin, messageTop, textWidth,
        wraps ? StaticText2->heightForWidth(textWidth) : StaticText2->sizeHint().height());
    const int closeTop = StaticText2->geometry().bottom() + 1 + kGap;
    CloseBtn->setGeometry((width - kCloseWidth) / 2, closeTop, kCloseWidth, kCloseHeight);
    setFixedSize(width, std::max(kClientHeight, closeTop + kCloseHeight + kBottom));
}

void TRestartingDlg::ShowEnd(RestartWaitOutcome outcome)
{
    if (over_.load())
        return;
    if (outcome == RestartWaitOutcome::Found)
        StaticText2->setText(ToQString(UiText(kFoundJa, kFoundEn)));
    else
        StaticText2->setText(ToQString(UiText(kTimedOutJa, kTimedOutEn)));
    FitTexts();
    outcome_.store(outcome);
    over_.store(true);
    CloseBtn->setEnabled(true);
}

// --- The wait's entry (Restartwait.h) ---

namespace {
    std::mutex g_runnerMutex;
    RestartWaitRunner g_runner;
} // namespace

void SetRestartWaitRunner(RestartWaitRunner runner)
{
    std::lock_guard lock(g_runnerMutex);
    g_runner = std::move(runner);
}

RestartWaitOutcome ShowRestartWait(QWidget* parent, const RestartWaitTarget& target)
{
    RestartWaitRunner runner;
    {
        std::lock_guard lock(g_runnerMutex);
        runner = g_runner;
    }
    if (runner)
        return runner(parent, target);
    // A dialog of its own for each wait, so that nothing of an earlier wait (Done, the
    // threads, the final text) carries over.
    TRestartingDlg dialog(parent);
    dialog.ServerIp = target.ServerIp;
    dialog.ServerId = target.ServerId;
    dialog.exec();
    // Both threads have ended by the time Close is enabled; this only makes sure.
    dialog.EndThreads();
    return dialog.Outcome();
}

} // namespace veltrane::config
