#include "console/Programentry.h"

#include "console/Appglobals.h"
#include "console/Forms.h"
#include "console/Guibridge.h"
#include "console/Main.h"
#include "console/Singleinstance.h"
#include "console/Uitexts.h"
#include "link/Debugprint.h"
#include "link/Netsocket.h"
#include "link/Reg_function.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace veltrane::console {

namespace {

    StartDecision g_lastDecision = StartDecision::Run;

    // SIGTERM and SIGINT close the main window as its Exit does, so that the shutdown
    // runs in order and the settings are saved. The handler only writes to a pipe.
    int g_signalPipe[2] = { -1, -1 };

    void onTerminationSignal(int)
    {
        const int saved = errno;
        // A settings change waiting for another process's lock gives up at once, so that
        // the GUI thread gets back to its events and runs the close.
        platform::CancelRegistryLockWaits();
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
        errno = saved;
    }

    // Closes the main window once its creation is over (a signal may arrive while the
    // creation's waits run pending events).
    void closeWhenCreated()
    {
        if (MainFm == nullptr) {
            QCoreApplication::quit();
        } else if (!MainFm->Created()) {
            QTimer::singleShot(50, &closeWhenCreated);
        } else {
            MainFm->close();
        }
    }

    class TerminationSignals {
    public:
        TerminationSignals()
        {
            if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
                return;
            notifier_ = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
                char buffer[16];
                while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) { }
                link::DebugPrint("[%d] termination signal: closing", __LINE__);
                closeWhenCreated();
            });
            struct sigaction action { };
            action.sa_handler = &onTerminationSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGTERM, &action, &previousTerm_);
            sigaction(SIGINT, &action, &previousInt_);
        }
        ~TerminationSignals()
        {
            if (g_signalPipe[0] < 0)
                return;
            sigaction(SIGTERM, &previousTerm_, nullptr);
            sigaction(SIGINT, &previousInt_, nullptr);
            notifier_.reset();
            close(g_signalPipe[0]);
            close(g_signalPipe[1]);
            g_signalPipe[0] = g_signalPipe[1] = -1;
        }
        TerminationSignals(const TerminationSignals&) = delete;
        TerminationSignals& operator=(const TerminationSignals&) = delete;

    private:
        std::unique_ptr<QSocketNotifier> notifier_;
        struct sigaction previousTerm_ { };
        struct sigaction previousInt_ { };
    };

    void showException(std::exception_ptr error)
    {
        const std::string message = ExceptionMessage(error);
        link::DebugPrint("[%d] exception: %s", __LINE__, message.c_str());
        platform::ShowMessageBox(
            ApplicationTitle(), message, platform::MessageButtons::Ok, platform::MessageIcon::Error);
    }

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // A handler that throws again while its message is up (a paint handler, say) would
        // stack one box on another: those are only traced.
        if (showing_) {
            link::DebugPrint("[%d] exception: %s", __LINE__, ExceptionMessage(std::current_exception()).c_str());
            return false;
        }
        showing_ = true;
        showException(std::current_exception());
        showing_ = false;
        return false;
    }
}

std::string ExceptionMessage(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

StartDecision LastStartDecision()
{
    return g_lastDecision;
}

int RunProgram(QApplication& app, const std::vector<std::string>& arguments,
    const std::function<void(TMainFm&)>& shown)
{
    StartupTiming.entryMs = SteadyNowMs();
    ProgramParameters = arguments;
    // The application title is ApplicationTitle(). It is not made Qt's display name: on
    // X11 that name is appended to every window title, which must stay as given.
    // The stored language chooses the program name.
    UiLanguage.clear();
    link::ReadString(link::HKEY_CURRENT_USER, kSettingsKey, "Language", UiLanguage);
    ProgramName = ChooseProgramName(UiLanguage);

    // "-mini" with "AutoRun Check" "0" ends at once and makes nothing: a running
    // instance is only asked to show its window. Otherwise the check for a running
    // instance and the claim are one step.
    bool autoRunSuppressed = false;
    if (HasParameter(kMiniSwitch)) {
        std::string autoRun;
        link::ReadString(link::HKEY_CURRENT_USER, kSettingsKey, "AutoRun Check", autoRun);
        autoRunSuppressed = autoRun == "0";
    }
    if (autoRunSuppressed) {
        ActivateRunningInstance(ApplicationTitle(), 1000);
        g_lastDecision = StartDecision::AutoRunSuppressed;
        return 0;
    }
    SingleInstance instance(ApplicationTitle());
    if (instance.ClaimOrActivate() == SingleInstance::Claim::Running) {
        g_lastDecision = StartDecision::OtherInstance;
        return 0;
    }
    g_lastDecision = StartDecision::Run;
    if (!instance.Listen()) {
        // Holding the lock with no one to answer, every later start would wait for this
        // instance and end showing nothing: the lock is given up, so that they run.
        link::DebugPrint("[%d] single instance: later starts cannot reach this one; running without the lock",
            __LINE__);
        instance.Release();
    }
    QObject::connect(&instance, &SingleInstance::Activated, [] {
        if (MainFm != nullptr)
            MainFm->ActivateFromSecondStart();
    });

    // Workers reach the GUI thread through the bridge; SIGTERM and SIGINT run the ordered close.
    GuiBridgeScope bridge;
    TerminationSignals terminationSignals;
    const bool quitOnLastWindow = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    {
        FormSet forms;
        std::exception_ptr error;
        try {
            forms.CreateAll();
            MainFm->QuitOnClose = true;
            // A window parked for "-mini" is never put on the screen: its show handler runs
            // without it, and the timer moves it to the notification area.
            if (MainFm->FormTop() == TMainFm::kParkedTop)
                MainFm->FormShow();
            else
                MainFm->show();
            if (shown)
                shown(*MainFm);
            app.exec();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            showException(error);
            // Nothing of a half-made start stays running: the forms go (the main form's
            // destructor stops its threads) and the sockets close.
            forms.DestroyAll();
            link::CloseAllSockets();
        }
    }
    QApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
    instance.Release();
    return 0;
}

} // namespace veltrane::console
