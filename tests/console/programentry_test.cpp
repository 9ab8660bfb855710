// The program entry inside the test process: the forms, made once in their order, and a
// failed start-up that ends cleanly with its message shown.

#include "console/Addwanserverdlg.h"
#include "console/Programentry.h"
#include "console/Singleinstance.h"
#include "console/Statusform.h"
#include "gui_test_base.h"

#include <QTimer>

#include <functional>
#include <stdexcept>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::GuiTest;

namespace {

class ProgramEntryTest : public GuiTest {
protected:
    void TearDown() override
    {
        TMainFm::FormCreateHookForTests = nullptr;
        GuiTest::TearDown();
    }

    // Runs the program; once `ready` holds (by default: the main window is made and shown),
    // runs `whileRunning` and closes the window. It waits for that state, not for a time.
    static int RunProgramAndClose(const std::vector<std::string>& arguments,
        const std::function<void()>& whileRunning = {},
        const std::function<bool()>& ready = [] { return MainFm->isVisible(); })
    {
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (MainFm == nullptr || !MainFm->Created() || !ready())
                return;
            closer.stop();
            if (whileRunning)
                whileRunning();
            MainFm->close();
        });
        closer.start(10);
        return RunProgram(*qApp, arguments);
    }

    // No window of the program is left on the screen.
    static bool NoWindowShown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                return false;
        return true;
    }
};

TEST_F(ProgramEntryTest, FormsAreCreatedOnceInTheirOrderMainFormFirst)
{
    const std::vector<FormInfo>& table = FormTable();
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table.front().formClass, "TMainFm");
    EXPECT_EQ(table[2].formClass, "TWaitCloseFm");
    EXPECT_EQ(table[5].formClass, "TStatusForm");
    EXPECT_EQ(table.back().formClass, "TAddWANServerDlg");

    FormSet forms;
    forms.CreateAll();
    const std::vector<QWidget*> made = forms.Forms();
    ASSERT_EQ(made.size(), table.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i]->objectName().toStdString(), table[i].name) << i;
        EXPECT_FALSE(made[i]->isVisible()) << table[i].name;
        if (auto* shell = qobject_cast<TFormShell*>(made[i])) {
            EXPECT_EQ(shell->FormClass().toStdString(), table[i].formClass);
        }
    }
    EXPECT_EQ(made[0], MainFm);
    EXPECT_EQ(made[2], WaitCloseFm);
    EXPECT_EQ(made[5], StatusForm);
    EXPECT_EQ(made[20], AddWANServerDlg);
    // A second call makes nothing more.
    forms.CreateAll();
    EXPECT_EQ(forms.Forms().size(), table.size());

    MainFm->close();
    forms.DestroyAll();
    EXPECT_EQ(MainFm, nullptr);
    EXPECT_EQ(WaitCloseFm, nullptr);
    EXPECT_EQ(AddWANServerDlg, nullptr);
}

TEST_F(ProgramEntryTest, RunProgramShowsTheWindowAndEndsWhenItCloses)
{
    AddAdapter();
    bool formsMade = false;
    EXPECT_EQ(RunProgramAndClose({ "veltrane" }, [&] { formsMade = ShowAutoConnectDlg != nullptr; }), 0);
    EXPECT_EQ(LastStartDecision(), StartDecision::Run);
    EXPECT_TRUE(formsMade);
    EXPECT_EQ(MainFm, nullptr);
    EXPECT_EQ(ProgramName, "Veltrane");
    EXPECT_EQ(UserValue("ToolBar Order"), "123");
    // The instance lock and its socket are gone with the program.
    EXPECT_TRUE(std::filesystem::is_empty(Folder() + "/run"));
}

// Qt appends an application display name to every window title on X11 ("Pendrake -
// Searching...  — Pendrake"); titles must stay exactly as the program sets them.
TEST_F(ProgramEntryTest, NoDisplayNameIsAppendedToWindowTitles)
{
    const QString applicationName = QCoreApplication::applicationName();
    RunProgramAndClose({ "veltrane" }, [] {
        // A display name of its own (which the window system appends) would not follow the
        // application's name.
        QCoreApplication::setApplicationName("veltrane-title-probe");
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), "veltrane-title-probe");
        EXPECT_EQ(MainFm->windowTitle().left(8), "Pendrake");
    });
    QCoreApplication::setApplicationName(applicationName);
}

TEST_F(ProgramEntryTest, ProgramNameComesFromTheStoredLanguage)
{
    SetUserValue("Language", "Chinese Simplified");
    RunProgramAndClose({ "veltrane" });
    EXPECT_EQ(ProgramName, ChooseProgramName("Chinese Simplified"));
    EXPECT_NE(ProgramName, "Veltrane");
}

// An exception escaping an event handler used to end the program without saving its
// settings: it is shown, and the program runs on.
TEST_F(ProgramEntryTest, ExceptionInAnEventHandlerIsShownAndTheProgramRunsOn)
{
    AddAdapter();
    bool thrown = false;
    bool runningAfterTheMessage = false;
    RunProgramAndClose(
        { "veltrane" }, [&] { runningAfterTheMessage = MainFm->isVisible(); },
        [&] {
            if (!thrown) {
                thrown = true;
                QMetaObject::invokeMethod(
                    MainFm, [] { throw std::runtime_error("Handler failed"); }, Qt::QueuedConnection);
            }
            return !platform::ShownMessageBoxes().empty();
        });
    EXPECT_TRUE(runningAfterTheMessage);
    const auto boxes = platform::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].request.caption, "Pendrake");
    EXPECT_EQ(boxes[0].request.text, "Handler failed");
    // The window closed in order and saved the settings.
    EXPECT_EQ(UserValue("ToolBar Order"), "123");
}

// When the listener for later starts could not be made, the lock was kept: every later
// start then waited for an answer that never came and ended showing nothing.
TEST_F(ProgramEntryTest, InstanceThatCannotListenLetsLaterStartsRun)
{
    // A runtime folder whose socket path is longer than a local socket's address can hold.
    const std::string runtime = Folder() + "/run/" + std::string(110, 'r');
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SingleInstance::Claim later = SingleInstance::Claim::Running;
    RunProgramAndClose({ "veltrane" }, [&] {
        SingleInstance second(ApplicationTitle());
        later = second.TryClaim();
    });
    EXPECT_EQ(LastStartDecision(), StartDecision::Run);
    EXPECT_EQ(later, SingleInstance::Claim::First);
    EXPECT_TRUE(Traced("later starts cannot reach this one"));
}

// An exception in the main form's creation used to leave the half-made window running
// (its discovery thread included) after the message.
TEST_F(ProgramEntryTest, ExceptionInTheMainFormsCreationEndsCleanlyWithItsMessage)
{
    AddAdapter();
    const struct {
        const char* name;
        void (*hook)();
        const char* message;
    } cases[] = {
        { "library exception", [] { throw std::runtime_error("Out of resources"); }, "Out of resources" },
        { "other exception", [] { throw 42; }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ClearShownMessageBoxes();
        link::DiscoveryStopFlag.store(false);
        TMainFm::FormCreateHookForTests = c.hook;
        EXPECT_EQ(RunProgram(*qApp, { "veltrane" }), 0);
        const auto boxes = platform::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.caption, "Pendrake");
        EXPECT_EQ(boxes[0].request.text, c.message);
        EXPECT_EQ(MainFm, nullptr);
        EXPECT_EQ(link::FindTarvelThread.load(), nullptr);
        EXPECT_EQ(link::sk_max.load(), 0);
        // The link layer no longer reaches the freed window.
        EXPECT_NE(dynamic_cast<link::HeadlessConsole*>(&link::Console()), nullptr);
        EXPECT_TRUE(NoWindowShown());
        EXPECT_TRUE(std::filesystem::is_empty(Folder() + "/run"));
    }
}

TEST_F(ProgramEntryTest, MiniWithAutoRunCheckOffEndsBeforeAnythingIsMade)
{
    const struct {
        std::vector<std::string> arguments;
        const char* autoRun;
        StartDecision decision;
    } cases[] = {
        { { "veltrane", "-mini" }, "0", StartDecision::AutoRunSuppressed },
        { { "veltrane", "-x", "-mini" }, "0", StartDecision::AutoRunSuppressed }, // a later parameter
        { { "veltrane", "-mini" }, "1", StartDecision::Run },
        { { "veltrane", "-mini" }, "", StartDecision::Run },
        { { "veltrane", "-MINI" }, "0", StartDecision::Run }, // another letter case
        { { "veltrane", "/mini" }, "0", StartDecision::Run }, // another prefix
        { { "veltrane" }, "0", StartDecision::Run }, // "AutoRun Check" alone does nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " AutoRun " + c.autoRun);
        SetUserValue("AutoRun Check", c.autoRun);
        EXPECT_EQ(RunProgramAndClose(c.arguments, {}, [] { return true; }), 0);
        EXPECT_EQ(LastStartDecision(), c.decision);
        EXPECT_TRUE(std::filesystem::is_empty(Folder() + "/run"));
        link::DiscoveryStopFlag.store(false);
    }
}

TEST_F(ProgramEntryTest, RuntimeFolderOpenToOthersIsNotUsed)
{
    std::filesystem::permissions(Folder() + "/run", std::filesystem::perms::all);
    setenv("HOME", Folder().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    const std::string folder = PrivateRuntimeFolder();
    EXPECT_EQ(folder, Folder() + "/.cache/veltrane/run");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
}

} // namespace
