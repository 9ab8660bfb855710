// The main window's start-up, its layout and captions, the notification area and the
// ordered shutdown.

#include "console/Reconst.h"
#include "console/Statusform.h"
#include "gui_test_base.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::GuiTest;

namespace {

// The fixture adds nothing to GuiTest; every test here builds its form with CreateMainForm and
// uses the base class's settings, network, firewall and trace helpers, with EndProgram tearing a
// form down before a loop creates the next one.
class MainFormTest : public GuiTest { };

// Every lookup streams its object name into the failure message, so a missing child is reported by
// name rather than as a bare null comparison.
TEST_F(MainFormTest, ComponentsCarryTheirFormNames)
{
    TMainFm& form = CreateMainForm();
    for (const char* name :
        { "MainPanel", "DebugPanel", "DebugSplitter", "ControlBar1", "ToolBar1", "ToolBar2", "ToolBar3",
            "SBtn_FindServer", "SBtn_HPage", "SBtn_Config", "SBtn_AConnectPrint", "SBtn_AConnectFax",
            "SBtn_Zelva", "SBtn_Connect", "SBtn_Disconnect", "SBtn_Request", "SBtn_AConnectScan",
            "SBtn_NetDisk", "UDSTreeView", "Splitter", "InfoTreeView", "MsgMemo", "MainMenu" })
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    for (const char* name :
        { "FileMenu", "Tools1", "HelpMenu", "PopupMenu", "PopupMenu_ForServer", "PopupMenu_ForDevice" })
        EXPECT_NE(form.findChild<QMenu*>(name), nullptr) << name;
    for (const char* name : { "FileExit", "Configure", "AutoConnectPrinterList1", "AutoConnectFaxList1",
             "AddWANServer1", "HelpAbout", "OpenVL", "Exit1", "MItem_Setting", "MItem_Goto",
             "MItem_DeleteWANServer", "MItem_Connect", "MItem_SetImportImageFromWIA", "Action_Configure",
             "Action_Goto", "Action_Connect", "Action_Disconnect", "Action_Request", "Action_AConnectScan",
             "Action_NetDisk", "Action_SetPrinter", "Action_InfoDetail", "Action_UDSClick",
             "Action_AConnectPrintSet", "Action_AConnectFaxDel" })
        EXPECT_NE(form.findChild<QAction*>(name), nullptr) << name;
    // Each timer's object name is paired with its expected QTimer interval in milliseconds.
    const struct {
        const char* name;
        int interval;
    } timers[] = { { "Timer_MBusUpdate", 500 }, { "Timer_MiniWindow", 500 }, { "Timer_DelPrintDialog", 1000 },
        { "Timer_AskUser", 2000 }, { "Timer_Request", 10000 } };
    for (const auto& t : timers) {
        auto* timer = form.findChild<QTimer*>(t.name);
        // ASSERT rather than EXPECT: a missing timer ends the test here instead of being
        // dereferenced on the next line.
        ASSERT_NE(timer, nullptr) << t.name;
        EXPECT_EQ(timer->interval(), t.interval) << t.name;
    }
    // The click timer is derived, not fixed: with a 400 ms double-click interval it must be 410
    // ms, 10 ms longer than the platform's double-click window.
    EXPECT_EQ(form.Timer_Click->interval(), QApplication::doubleClickInterval() + 10);
    EXPECT_EQ(form.windowTitle(), "Pendrake");
    // The minimum size must equal the class's own constants, so the constants and the form cannot
    // drift apart.
    EXPECT_EQ(form.minimumSize(), QSize(TMainFm::kMinWidth, TMainFm::kMinHeight));
}

// The edition shows only ToolBar1 with three buttons; the other bars, buttons, actions and the
// debug panel are created but hidden.
TEST_F(MainFormTest, EditionLayoutShowsOneToolBarWithThreeButtons)
{
    TMainFm& form = CreateMainForm();
    for (QWidget* shown : std::initializer_list<QWidget*> {
             form.ToolBar1, form.SBtn_FindServer, form.SBtn_HPage, form.SBtn_Config })
        EXPECT_FALSE(shown->isHidden()) << shown->objectName().toStdString();
    for (const char* hidden : { "ToolBar2", "ToolBar3", "SBtn_Connect", "SBtn_Disconnect", "SBtn_Request",
             "SBtn_AConnectPrint", "SBtn_AConnectFax", "SBtn_AConnectScan", "SBtn_NetDisk", "SBtn_Zelva",
             "DebugPanel" })
        EXPECT_TRUE(form.findChild<QWidget*>(hidden)->isHidden()) << hidden;
    // Hidden bars must also have zero width, otherwise they would still take room when the bars
    // are laid out.
    EXPECT_EQ(form.ToolBar2->width(), 0);
    EXPECT_EQ(form.ToolBar3->width(), 0);
    // The shown bar must be exactly as wide as its three buttons together, with no padding.
    EXPECT_EQ(form.ToolBar1->width(),
        form.SBtn_FindServer->width() + form.SBtn_HPage->width() + form.SBtn_Config->width());
    // QAction::isVisible reports the action's own visible property, so menu items are checked
    // without their menus being open.
    for (QAction* shown : { form.FileExit, form.Configure, form.HelpAbout, form.MItem_Setting,
             form.MItem_Goto, form.Action_Goto })
        EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
    for (const char* hidden : { "AutoConnectPrinterList1", "AutoConnectFaxList1", "AddWANServer1",
             "MItem_DeleteWANServer", "MItem_SetImportImageFromWIA", "MItem_SetImportImageFromTWAIN",
             "MItem_DelImportImageFromNetworkScanner", "MItem_AddPrinter", "Action_SetPrinter", "Action_NetDisk",
             "Action_Connect", "Action_Disconnect", "Action_Request", "Action_AConnectScan",
             "Action_AConnectPrintSet", "Action_AConnectFaxSet" })
        EXPECT_FALSE(form.findChild<QAction*>(hidden)->isVisible()) << hidden;
    EXPECT_FALSE(form.UDSTreeView->rootIsDecorated());
    // The device tree draws no root branches and indents children by 23 pixels.
    EXPECT_EQ(form.UDSTreeView->indentation(), 23);
    EXPECT_EQ(form.ControlBar1->height(), TMainFm::kControlBarHeight);
}

// The Japanese captions are wider than the designed buttons: they were cut off, and the
// widened buttons ran past their tool bar.
TEST_F(MainFormTest, EveryCaptionFitsItsButtonAndItsBarInBothLanguages)
{
    // A fresh form is built for each locale, because the language is taken from the system locale
    // when the form is created.
    for (const QLocale& locale : { QLocale(QLocale::English), QLocale(QLocale::Japanese) }) {
        SCOPED_TRACE(locale.name().toStdString());
        SetSystemLocaleForTests(locale);
        TMainFm& form = CreateMainForm();
        // Widths are measured only after the form is shown and its search phase has ended, so
        // captions and layout are in their final state.
        ShowAndFinishSearch(form);
        for (TToolBar* bar : { form.ToolBar1, form.ToolBar2, form.ToolBar3 }) {
            for (TSpeedButton* button : bar->Buttons()) {
                // Hidden buttons are skipped because the fit checks apply only to what the user
                // sees.
                if (button->isHidden())
                    continue;
                // Each shown button must be at least as wide as its caption needs and must end
                // inside its own bar.
                EXPECT_GE(button->width(), button->FittingWidth()) << button->objectName().toStdString();
                EXPECT_LE(button->x() + button->width(), bar->width()) << button->objectName().toStdString();
            }
        }
        // The bar itself must also end inside the window.
        EXPECT_LE(form.ToolBar1->x() + form.ToolBar1->width(), form.width());
        EndProgram();
    }
}

TEST_F(MainFormTest, CaptionsFollowTheLanguage)
{
    // The helper maps a table index to a QString; the cast keeps the int literals below from being
    // used as a signed index into UiTexts.
    const auto text = [](int number) { return ToQString(UiTexts[static_cast<std::size_t>(number)]); };
    {
        TMainFm& form = CreateMainForm();
        ShowAndFinishSearch(form);
        EXPECT_EQ(form.SBtn_FindServer->text(), text(311));
        EXPECT_EQ(form.SBtn_HPage->text(), text(312));
        EXPECT_EQ(form.SBtn_Config->text(), text(299));
        EXPECT_EQ(form.MItem_Setting->text(), text(313));
        EXPECT_EQ(form.MItem_Goto->text(), text(317));
        // Unlike the other captions, these two English texts are literals rather than table
        // entries; the ampersand marks the menu mnemonic.
        EXPECT_EQ(form.OpenVL->text(), "Open Veltrane");
        EXPECT_EQ(form.FileMenu->title(), "&System");
        EndProgram();
    }
    // The second form is built under a Japanese locale, so the same widgets must now carry the
    // Japanese table entries.
    SetSystemLocaleForTests(QLocale(QLocale::Japanese));
    TMainFm& form = CreateMainForm();
    ShowAndFinishSearch(form);
    EXPECT_EQ(form.FileMenu->title(), text(4));
    EXPECT_EQ(form.FileExit->text(), text(5));
    EXPECT_EQ(form.Exit1->text(), text(5));
    EXPECT_EQ(form.Tools1->title(), text(6));
    EXPECT_EQ(form.HelpAbout->text(), text(11));
    EXPECT_EQ(form.SBtn_FindServer->text(), text(24));
    EXPECT_EQ(form.SBtn_HPage->text(), text(25));
    EXPECT_EQ(form.SBtn_Config->text(), text(12));
    EXPECT_EQ(form.MItem_Setting->text(), text(26));
    EXPECT_EQ(form.MItem_Goto->text(), text(30));
    // The Japanese captions need at least the class's dedicated widths.
    EXPECT_GE(form.SBtn_HPage->width(), TMainFm::kJapaneseHPageWidth);
    EXPECT_GE(form.SBtn_Config->width(), TMainFm::kJapaneseConfigWidth);
    // Right after each other.
    EXPECT_EQ(form.SBtn_HPage->x(), form.SBtn_FindServer->x() + form.SBtn_FindServer->width());
    EXPECT_EQ(form.SBtn_Config->x(), form.SBtn_HPage->x() + form.SBtn_HPage->width());
}

// Each row gives the system locale, the stored machine and user languages, and the expected UI
// language and stored values after start-up.
TEST_F(MainFormTest, LanguageComesFromTheSystemLocaleAndTheStoredOneIsNormalised)
{
    // Rows trace the rules: German with an empty user value copies the machine's German; Klingon
    // becomes English in both; a lowercase "japanese" is rewritten to English even though the
    // locale still gives a Japanese UI; French and Spanish are kept as stored while the UI is
    // English.
    const struct {
        QLocale::Language locale;
        const char* machine;
        const char* user;
        const char* uiLanguage;
        const char* machineAfter;
        const char* userAfter;
    } cases[] = {
        { QLocale::Japanese, "English", "English", "Japanese", "English", "English" },
        { QLocale::English, "Japanese", "Japanese", "English", "Japanese", "Japanese" },
        { QLocale::German, "German", "", "English", "German", "German" }, // user takes the machine's
        { QLocale::English, "Klingon", "", "English", "English", "English" }, // unknown names
        { QLocale::Japanese, "", "japanese", "Japanese", "English", "English" }, // case counts
        { QLocale::French, "French", "Spanish", "English", "French", "Spanish" },
    };
    for (const auto& c : cases) {
        // The trace reads, for example, "German / " when the user value is empty.
        SCOPED_TRACE(std::string(c.machine) + " / " + c.user);
        SetSystemLocaleForTests(QLocale(c.locale));
        SetSystemValue("Language", c.machine);
        SetUserValue("Language", c.user);
        CreateMainForm();
        EXPECT_EQ(UiLanguage, c.uiLanguage);
        EXPECT_EQ(SystemValue("Language"), c.machineAfter);
        EXPECT_EQ(UserValue("Language"), c.userAfter);
        EndProgram();
    }
}

// A message box appears only when a port self-test fails, and its text lists only the failing
// protocol's ports.
TEST_F(MainFormTest, FirewallHintNamesTheBlockedPortsOnlyWhenASelfTestFails)
{
    const std::string base = "Please setup the firewall to permit these port for Pendrake !";
    const struct {
        const char* name;
        bool udpFails;
        bool tcpFails;
        std::optional<std::string> hint;
    } cases[] = {
        { "both pass", false, false, std::nullopt },
        { "UDP fails", true, false, base + "\n\nUDP Out Port : 7303" },
        { "TCP fails", false, true, base + "\n\nTCP Out Port : 80; 20005; 7305" },
        { "both fail", true, true, base + "\n\nUDP Out Port : 7303\n\nTCP Out Port : 80; 20005; 7305" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded boxes are cleared for each case, so a box from the previous case is not
        // counted again.
        platform::ClearShownMessageBoxes();
        // The adapters are reset to exactly one, so the self-tests have a network to run on.
        Net().setAdapters({});
        AddAdapter();
        // A value of -1 means no port was held; only a real handle is released after the form is
        // gone.
        int held = -1;
        // The UDP test's broadcast never leaves; another program holds TCP 7305.
        if (c.udpFails)
            Net().failNext(platform::FakeCall::Send, platform::WSAENETDOWN);
        if (c.tcpFails)
            held = Net().holdPort(platform::SocketKind::Tcp, 7305);
        TMainFm& form = CreateMainForm();
        const auto boxes = platform::ShownMessageBoxes();
        if (c.hint) {
            // Exactly one box with an OK button, raised on the GUI thread, carries the whole hint.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].request.caption, "Pendrake");
            EXPECT_EQ(boxes[0].request.text, *c.hint);
            EXPECT_EQ(boxes[0].request.buttons, platform::MessageButtons::Ok);
            EXPECT_TRUE(boxes[0].askedOnGuiThread);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // Start-up goes on either way: the sockets are open again and discovery runs.
        EXPECT_GT(link::sk_max.load(), 0);
        EXPECT_NE(form.FindThread(), nullptr);
        EndProgram();
        if (held >= 0)
            Net().releasePort(held);
    }
}

// ProgramName is set before the form is created, so the exception names are built from it.
TEST_F(MainFormTest, FirewallExceptionsAreAskedForUnderTheProgramName)
{
    ProgramName = "Veltrane";
    CreateMainForm();
    EXPECT_EQ(Firewall().countCalls("addApplication"), 1);
    // The open ports are keyed by port and IP protocol number; 17 is UDP, and the entry is named
    // from ProgramName plus " UDP Port".
    ASSERT_EQ(Firewall().openPorts.count({ 7303, 17 }), 1u);
    EXPECT_EQ(Firewall().openPorts.at({ 7303, 17 }).name, "Veltrane UDP Port");
}

// No adapter is added, so no sockets open and the notice appears once the window is shown.
TEST_F(MainFormTest, NetworkNotReadyNoticeWithoutAnAdapter)
{
    TMainFm& form = CreateMainForm();
    EXPECT_EQ(link::sk_max.load(), 0);
    ShowAndFinishSearch(form);
    EXPECT_TRUE(form.MsgMemo->isVisible());
    EXPECT_EQ(form.MsgMemo->toPlainText().toStdString(), LoadResourceString(SNetwork_NotReady));
    // The tray tip is the program name, " - ", a line break and the same resource string as the
    // memo.
    EXPECT_EQ(form.TrayTip.toStdString(), "Pendrake - \n" + LoadResourceString(SNetwork_NotReady));
    // The tree and the find button stay enabled so the user can search again after the network
    // comes up.
    EXPECT_TRUE(form.UDSTreeView->isEnabled());
    EXPECT_TRUE(form.SBtn_FindServer->isEnabled());
    EXPECT_EQ(form.windowTitle(), "Pendrake");
}

// Discovery starts with the form and is published in the global; the address watcher starts only
// once the search phase has ended.
TEST_F(MainFormTest, SearchPhaseStartsTheAddressWatcherOnce)
{
    AddAdapter();
    TMainFm& form = CreateMainForm();
    ASSERT_NE(form.FindThread(), nullptr);
    EXPECT_EQ(link::FindTarvelThread.load(), form.FindThread());
    EXPECT_EQ(form.AddrChangeThread(), nullptr);
    ShowAndFinishSearch(form);
    ASSERT_NE(form.AddrChangeThread(), nullptr);
    link::TNotifyAddrChangeThread* watcher = form.AddrChangeThread();
    EXPECT_EQ(link::NotifyAddrChangeThread.load(), watcher);
    // Shown again (back from the notification area): a second search phase, same watcher.
    form.hide();
    ShowAndFinishSearch(form);
    EXPECT_EQ(form.AddrChangeThread(), watcher);
}

// Closing must stop both threads, clear both globals and the socket count, and empty the server
// list and the tree before the window hides.
TEST_F(MainFormTest, ClosingStopsTheThreadsAndEmptiesTheList)
{
    AddAdapter();
    TMainFm& form = CreateMainForm();
    ShowAndFinishSearch(form);
    link::TFindTarvelThread* discovery = form.FindThread();
    link::TNotifyAddrChangeThread* watcher = form.AddrChangeThread();
    ASSERT_NE(discovery, nullptr);
    ASSERT_NE(watcher, nullptr);
    form.close();
    EXPECT_TRUE(form.Closing.load());
    EXPECT_TRUE(link::DiscoveryStopFlag.load());
    EXPECT_TRUE(discovery->Finished());
    EXPECT_TRUE(watcher->Finished());
    EXPECT_EQ(link::FindTarvelThread.load(), nullptr);
    EXPECT_EQ(link::NotifyAddrChangeThread.load(), nullptr);
    // A socket count of zero shows that the sockets were closed during shutdown.
    EXPECT_EQ(link::sk_max.load(), 0);
    EXPECT_TRUE(link::ServerInfoSnapshot().empty());
    EXPECT_EQ(form.UDSTreeView->topLevelItemCount(), 0);
    EXPECT_FALSE(form.isVisible());
    // The closing notice must be hidden again at the end of shutdown.
    EXPECT_FALSE(WaitCloseFm->isVisible());
}

// With no adapter, closing while the update timer still runs finds no watcher to stop; only
// discovery is finished.
TEST_F(MainFormTest, ClosingDuringTheSearchPhaseStopsOnlyDiscovery)
{
    TMainFm& form = CreateMainForm();
    form.show();
    ASSERT_TRUE(form.Timer_MBusUpdate->isActive());
    form.close();
    EXPECT_TRUE(form.FindThread()->Finished());
    EXPECT_EQ(form.AddrChangeThread(), nullptr);
}

// A second close query must allow the close (return true) without repeating shutdown.
TEST_F(MainFormTest, SecondCloseRequestDoesNotRunTheShutdownAgain)
{
    TMainFm& form = CreateMainForm();
    form.show();
    form.close();
    // The non-numeric sentinel would be overwritten by any second save of the window width.
    SetUserValue("MainForm Width", "sentinel");
    EXPECT_TRUE(form.FormCloseQuery());
    // The settings are not saved a second time.
    EXPECT_EQ(UserValue("MainForm Width"), "sentinel");
}

// Without a notification area a "-mini" start used to hide the window with no icon to
// bring it back: it goes to the task bar minimised instead.
TEST_F(MainFormTest, MiniParksTheWindowWhereTheUserCanReachIt)
{
    // Captureless lambdas convert to the plain function pointer that the tray hook takes.
    const struct {
        const char* name;
        bool (*tray)();
    } cases[] = {
        { "notification area", [] { return true; } },
        { "no notification area", [] { return false; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMainFm::TrayAvailableForTests = c.tray;
        // A stored top of 40 lets the restored position be checked after the window is brought
        // back.
        SetUserValue("MainForm Top", "40");
        // "-mini" is removed again at the end of each iteration so later forms start normally.
        ProgramParameters.push_back("-mini");
        TMainFm& form = CreateMainForm();
        // Before the parking timer fires, the form stands at the parked top and the timer is
        // running.
        EXPECT_EQ(form.FormTop(), TMainFm::kParkedTop);
        EXPECT_TRUE(form.Timer_MiniWindow->isActive());
        // The program entry runs the show handler without putting the window on the screen.
        form.FormShow();
        // The wait lasts up to 10 seconds for the parking timer to stop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_MiniWindow->isActive(); }, 10000));
        if (c.tray()) {
            EXPECT_EQ(form.FormTop(), TMainFm::kTrayParkedTop);
            EXPECT_FALSE(form.isVisible());
            EXPECT_TRUE(form.TrayIconData->isVisible());
            // A hidden window gets no network-not-ready notice.
            EXPECT_TRUE(form.MsgMemo->isHidden());
            // With a tray, the window is hidden, the icon shown and the memo left hidden;
            // OpenVLClick brings it back.
            form.OpenVLClick();
        } else {
            EXPECT_TRUE(form.isVisible());
            EXPECT_TRUE(form.isMinimized());
            EXPECT_FALSE(form.TrayIconData->isVisible());
            // Without a tray, the window is minimised in the task bar with no icon; showNormal
            // brings it back.
            form.showNormal();
        }
        EXPECT_TRUE(form.isVisible());
        // In both cases the window comes back at the stored top of 40, and the icon is hidden
        // again.
        EXPECT_EQ(form.y(), 40);
        EXPECT_FALSE(form.TrayIconData->isVisible());
        EndProgram();
        ProgramParameters.pop_back();
    }
}

// A program hidden with "-mini" could not be brought back when the notification area
// had no icon to click; a second start now shows it.
TEST_F(MainFormTest, ActivationBringsBackAParkedWindow)
{
    TMainFm::TrayAvailableForTests = [] { return true; };
    ProgramParameters.push_back("-mini");
    TMainFm& form = CreateMainForm();
    form.FormShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_MiniWindow->isActive(); }, 5000));
    ASSERT_FALSE(form.isVisible());
    // A second start shows the hidden window at SavedTop and records the trace line that is
    // checked below.
    form.ActivateFromSecondStart();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.y(), form.SavedTop);
    EXPECT_TRUE(Traced("shown from the notification area"));
}

// When the second start arrives before the parking timer fires, it must stop the timer and leave
// the window shown.
TEST_F(MainFormTest, ActivationBeforeTheParkingTimerCancelsTheParking)
{
    ProgramParameters.push_back("-mini");
    TMainFm& form = CreateMainForm();
    form.FormShow();
    form.ActivateFromSecondStart();
    EXPECT_FALSE(form.Timer_MiniWindow->isActive());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.y(), form.SavedTop);
}

TEST_F(MainFormTest, ActivationRestoresAMinimisedWindow)
{
    TMainFm& form = CreateMainForm();
    ShowAndFinishSearch(form);
    form.showMinimized();
    // Minimising is asynchronous on the window system, so the test polls for up to 5 seconds
    // before activating.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMinimized(); }, 5000));
    form.ActivateFromSecondStart();
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(Traced("activated by a second start: restored"));
}

TEST_F(MainFormTest, ExitItemsCloseTheWindowInOrder)
{
    // Both exit items must run the same ordered close: flag set, discovery finished, window
    // hidden.
    for (const char* item : { "FileExit", "Exit1" }) {
        SCOPED_TRACE(item);
        TMainFm& form = CreateMainForm();
        form.show();
        form.findChild<QAction*>(item)->trigger();
        EXPECT_TRUE(form.Closing.load());
        EXPECT_TRUE(form.FindThread()->Finished());
        EXPECT_FALSE(form.isVisible());
        EndProgram();
    }
}

// The output is plain decimal with no padding at 0, 1 and 255, the ends of the byte range.
TEST_F(MainFormTest, ByteToTextGivesDecimalText)
{
    EXPECT_EQ(TMainFm::ByteToText(0), "0");
    EXPECT_EQ(TMainFm::ByteToText(1), "1");
    EXPECT_EQ(TMainFm::ByteToText(255), "255");
}

// The status form is built with no parent: 296 by 26 pixels, with a progress bar from 0 to 100.
TEST_F(MainFormTest, StatusFormIsASmallProgressWindow)
{
    TStatusForm status(nullptr);
    EXPECT_EQ(status.objectName(), "StatusForm");
    EXPECT_EQ(status.size(), QSize(296, 26));
    EXPECT_EQ(status.ProgressBar->minimum(), 0);
    EXPECT_EQ(status.ProgressBar->maximum(), 100);
}

TEST_F(MainFormTest, ClosingNoticeShowsItsLineInFullInBothLanguages)
{
    for (const char* language : { "English", "Japanese" }) {
        SCOPED_TRACE(language);
        // UiLanguage is set directly before each notice is built, because the notice picks its
        // title and width from it at construction.
        UiLanguage = language;
        TWaitCloseFm notice(nullptr);
        // The title comes from table entry 191 in Japanese and 471 in English.
        EXPECT_EQ(notice.windowTitle(), ToQString(UiTexts[UiLanguage == "Japanese" ? 191 : 471]));
        EXPECT_GE(notice.width(), UiLanguage == "Japanese" ? 340 : 286);
        // The label must be at least as wide as its text in its own font metrics and must end
        // inside the window.
        EXPECT_GE(notice.Label->width(), notice.Label->fontMetrics().horizontalAdvance(notice.Label->text()));
        EXPECT_LE(notice.Label->x() + notice.Label->width(), notice.width());
    }
}

} // namespace
