// The program entry inside the test process: the forms, made once in their order, and a
// failed start-up that ends cleanly with its message shown.

#include "console/Programentry.h"
#include "console/Singleinstance.h"
#include "console/Statusform.h"
#include "gui_test_base.h"

#include <QTimer>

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
    ASSERT_EQ(table.size(), 26u);
    EXPECT_EQ(table.front().formClass, "TMainFm");
    EXPECT_EQ(table[2].formClass, "TWaitCloseFm");
    EXPECT_EQ(table[7].formClass, "TStatusForm");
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
    EXPECT_EQ(made[7], StatusForm);
    EXPECT_EQ(made[25], AddWANServerDlg);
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
    bool shownWhileRunning = false;
    QTimer::singleShot(300, [&] {
        shownWhileRunning = MainFm != nullptr && MainFm->isVisible() && ShowAutoConnectDlg != nullptr;
        MainFm->close();
    });
    EXPECT_EQ(RunProgram(*qApp, { "veltrane" }), 0);
    EXPECT_EQ(LastStartDecision(), StartDecision::Run);
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_EQ(MainFm, nullptr);
    EXPECT_EQ(ProgramName, "Veltrane");
    EXPECT_EQ(UserValue("ToolBar Order"), "123");
    // The instance lock and its socket are gone with the program.
    EXPECT_TRUE(std::filesystem::is_empty(Folder() + "/run"));
}

TEST_F(ProgramEntryTest, ProgramNameComesFromTheStoredLanguage)
{
    SetUserValue("Language", "Chinese Simplified");
    QTimer::singleShot(100, [] { MainFm->close(); });
    RunProgram(*qApp, { "veltrane" });
    EXPECT_EQ(ProgramName, ChooseProgramName("Chinese Simplified"));
    EXPECT_NE(ProgramName, "Veltrane");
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
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (MainFm != nullptr && MainFm->Created())
                MainFm->close();
        });
        closer.start(100);
        EXPECT_EQ(RunProgram(*qApp, c.arguments), 0);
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
