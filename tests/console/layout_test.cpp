// The console's windows laid out in English and in Japanese: every caption fits, nothing
// is cut or crowded (tests/support/layoutcheck says what counts). The main window with
// every tool button shown, at its own width and at its narrowest; the debug panel; the
// program options, About, the progress, closing and pop-up notices, the manual server's
// dialog and the request-to-connect dialogs. Also the checker itself: faults planted in
// small windows and over-long captions planted in the program's own windows are found.

#include "console/Aboutbox.h"
#include "console/Addwanserverdlg.h"
#include "console/Configuredlg.h"
#include "console/Msgbox.h"
#include "console/Requestdlg.h"
#include "console/Statusform.h"
#include "device_fixture.h"
#include "tests/support/Autoconnectshown.h"
#include "tests/support/Debugmodeon.h"
#include "tests/support/Scanneractionshown.h"
#include "tests/support/layoutcheck/Layoutcheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

namespace veltrane::testing {
namespace {

    // Returns true as soon as any fault line contains part as a substring, and false for an empty
    // list. An empty part would match every line, which is why the test below checks the empty
    // case separately.
    bool Reports(const std::vector<std::string>& faults, const std::string& part)
    {
        for (const std::string& fault : faults)
            if (fault.find(part) != std::string::npos)
                return true;
        return false;
    }

    // --- The checker's own faults ---

    struct PlantedFault {
        // Also used as the test's name by the instantiation's name generator, so it must be unique
        // among the cases and made of letters, digits and underscores only.
        const char* name;
        // Builds the window's contents (the window is 300 x 200).
        std::function<void(QWidget&)> build;
        // A part of the fault's line; empty: the window has no fault.
        const char* reported;
    };

    // Failure lines name a case by its name alone.
    void PrintTo(const PlantedFault& fault, std::ostream* out) { *out << fault.name; }

    // The label is a child of window, so Qt deletes it along with the window. Its object name is
    // the one fault lines print, and its geometry is absolute: with no layout on the window,
    // nothing moves it afterwards.
    QLabel* Label(QWidget& window, const char* name, const QString& text, QRect where)
    {
        auto* label = new QLabel(text, &window);
        label->setObjectName(name);
        label->setGeometry(where);
        return label;
    }

    // Works for any widget type constructible from a parent pointer, as the cases use it for line
    // edits, buttons, group and tab widgets, combo boxes and plain QWidgets.
    template <typename Control> Control* Framed(QWidget& window, const char* name, QRect where)
    {
        auto* control = new Control(&window);
        control->setObjectName(name);
        control->setGeometry(where);
        return control;
    }

    // The text's own width in the window's font.
    int Width(QWidget& window, const QString& text) { return window.fontMetrics().horizontalAdvance(text); }

    // Each reported string must appear inside some fault line, so it pins the control and the kind
    // of fault without fixing the measured numbers. FramedControlsTouching spells its geometry out
    // because those numbers follow exactly from the case.
    const PlantedFault kPlantedFaults[] = {
        { "AWellLaidOutWindowHasNone",
            [](QWidget& w) {
                // The caption ends at x 92 and the edit starts at 100, leaving an 8-pixel gap;
                // every other control stays inside 300 x 200 with margins.
                Label(w, "Caption", "Name :", { 12, 12, 80, 22 });
                Framed<QLineEdit>(w, "NameEdit", { 100, 12, 150, 22 });
                // A caption's trailing blanks are the room before its value.
                const int nameWidth = Width(w, "Version   ");
                // The label is exactly its text's width, so the value placed at 12 + nameWidth
                // touches it. This case expects no fault, so the checker has to accept that
                // contact when the blanks sit inside the caption.
                Label(w, "VersionName", "Version   ", { 12, 50, nameWidth, 22 });
                Label(w, "Version", "1.0.0", { 12 + nameWidth, 50, 60, 22 });
                // A band picture behind its caption.
                QPixmap band(300, 30);
                band.fill(Qt::darkBlue);
                // A text-less label filling the full width from x 0 to 300. The caption at 12,94
                // lies on top of it, and the case expects this not to count as an overlap.
                Label(w, "Band", QString(), { 0, 90, 300, 30 })->setPixmap(band);
                Label(w, "BandCaption", "Title", { 12, 94, 100, 22 });
                Framed<QPushButton>(w, "CloseBtn", { 180, 150, 90, 26 })->setText("Close");
            },
            "" },
        { "LabelNarrowerThanItsText",
            [](QWidget& w) { Label(w, "Caption", "An over-long caption planted here", { 12, 12, 60, 22 }); },
            "Caption: text" },
        { "ButtonCaptionLongerThanTheButton",
            [](QWidget& w) {
                // Sixty pixels is far less than "Request to Connect" needs in any usual font, so
                // the caption cannot fit.
                Framed<QPushButton>(w, "CloseBtn", { 12, 12, 60, 26 })->setText("Request to Connect");
            },
            "CloseBtn: caption needs" },
        { "ToolButtonPastTheWindowsEdge",
            [](QWidget& w) {
                auto* bar = Framed<QWidget>(w, "Bar", { 0, 0, 300, 52 });
                auto* button = new QToolButton(bar);
                button->setObjectName("SBtn_Request");
                button->setText("Request");
                // Starting at x 260 with a width of the hint plus 20, the right edge lands past
                // the bar's edge at 300 whenever the hint is wider than 20 pixels.
                button->setGeometry(260, 2, button->sizeHint().width() + 20, 48);
            },
            "SBtn_Request (" },
        { "TextTouchingAButton",
            [](QWidget& w) {
                Label(w, "Caption", "Message", { 12, 12, 200, 22 });
                // The button's left edge lies 2 pixels past the end of the text, even though the
                // label's own box runs on to x 212.
                Framed<QPushButton>(w, "CloseBtn", { 12 + Width(w, "Message") + 2, 12, 90, 26 })->setText("Close");
            },
            "Caption (" },
        { "TextAtTheWindowsEdge",
            [](QWidget& w) { Label(w, "Caption", "Message", { 2, 12, 200, 22 }); }, "too close to the edge of" },
        { "WrappedTextsLabelAtTheWindowsSides",
            [](QWidget& w) { Label(w, "Message", "Please wait", { 4, 12, 292, 40 })->setWordWrap(true); },
            "Message (4," },
        { "TextAtTheGroupsEdge",
            [](QWidget& w) {
                auto* group = Framed<QGroupBox>(w, "Group", { 12, 12, 276, 120 });
                // Coordinates are relative to the group. The label's right edge is at 276 - 3 =
                // 273, 3 pixels from the group's side, and right alignment pushes the text flush
                // against that edge.
                Label(*group, "Note", "Note", { 276 - 3 - Width(w, "Note") - 4, 40, Width(w, "Note") + 4, 22 })
                    ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            },
            "edge of Group" },
        { "FramedControlsTouching",
            [](QWidget& w) {
                Framed<QLineEdit>(w, "FirstEdit", { 12, 12, 100, 22 });
                // The second edit starts at x 112, exactly where the first ends (12 + 100). The
                // two share an edge with no gap, which is a touch rather than an overlap.
                Framed<QLineEdit>(w, "SecondEdit", { 112, 12, 100, 22 });
            },
            "FirstEdit (12,12 100x22) touches SecondEdit" },
        { "ControlsOverlapping",
            [](QWidget& w) {
                Framed<QLineEdit>(w, "FirstEdit", { 12, 12, 100, 22 });
                // The rectangle 60..160 x 20..42 crosses the first edit's 12..112 x 12..34.
                Framed<QComboBox>(w, "Choice", { 60, 20, 100, 22 });
            },
            "overlaps Choice" },
        { "TabCaptionWithoutPadding",
            [](QWidget& w) {
                auto* tabs = Framed<QTabWidget>(w, "Pages", { 12, 12, 276, 150 });
                tabs->tabBar()->setObjectName("PageTabs");
                // A zero padding leaves no room between the tab's caption and the tab's sides.
                tabs->tabBar()->setStyleSheet("QTabBar::tab { padding: 0px; }");
                tabs->addTab(new QWidget, "Maintenance");
            },
            "PageTabs: tab \"Maintenance\"" },
        { "TabsRunningToThePagesSide",
            [](QWidget& w) {
                auto* tabs = Framed<QTabWidget>(w, "Pages", { 12, 12, 276, 150 });
                tabs->tabBar()->setObjectName("PageTabs");
                tabs->addTab(new QWidget, "General");
                tabs->addTab(new QWidget, "Maintenance");
                // The widget is only 3 pixels wider than the tab bar's preferred width, so the
                // last tab ends next to the page's side.
                tabs->resize(tabs->tabBar()->sizeHint().width() + 3, 150);
            },
            "PageTabs: tab \"Maintenance\" (" },
        { "CheckBoxCaptionCut",
            [](QWidget& w) {
                Framed<QCheckBox>(w, "ShowInfo", { 12, 12, 50, 22 })->setText("Show LAN board information");
            },
            "ShowInfo: caption needs" },
        // Japanese has no blanks between words: Qt would break its lines between any two
        // letters.
        { "WrappedTextBrokenInsideAWord",
            [](QWidget& w) {
                const QString text = QString::fromUtf8("しばらくお待ちください。");
                // The width holds the first six characters plus 2 pixels, so wrapping must break
                // the first line after the sixth character.
                Label(w, "Message", text, { 12, 12, Width(w, QString::fromUtf8("しばらくお待")) + 2, 60 })
                    ->setWordWrap(true);
            },
            "Message: a line ends inside a word" },
        { "FramelessLineCutAtItsSide",
            [](QWidget& w) {
                auto* line = Framed<QLineEdit>(w, "Edit_Location", { 12, 12, 120, 22 });
                line->setFrame(false);
                line->setReadOnly(true);
                line->setText("/home/someone/Pictures/Scanned/2024/");
                // The cursor at the end scrolls the text so that its start is hidden past the
                // edit's left side. The cast is needed because QString::size returns a qsizetype.
                line->setCursorPosition(static_cast<int>(line->text().size()));
            },
            "Edit_Location: text" },
        { "ListColumnsWiderThanTheList",
            [](QWidget& w) {
                auto* list = Framed<QTreeWidget>(w, "PrinterList", { 12, 12, 200, 120 });
                list->setHeaderLabels({ "Printer", "Port" });
                list->setColumnWidth(0, 150);
                list->setColumnWidth(1, 150);
                // Two 150-pixel columns need 300 pixels in a 200-wide list. Without stretching,
                // the last column keeps its set width instead of shrinking to fit.
                list->header()->setStretchLastSection(false);
            },
            "PrinterList: its columns" },
        { "ListTextCutInItsColumn",
            [](QWidget& w) {
                auto* list = Framed<QTreeWidget>(w, "PrinterList", { 12, 12, 276, 120 });
                list->setRootIsDecorated(false);
                list->setHeaderLabels({ "Printer", "Port" });
                list->setColumnWidth(0, 150);
                // The second column gets only what is left of 276 after the first column's 150,
                // which is well short of the long URL. Turning off root decoration removes the
                // first column's indent.
                new QTreeWidgetItem(list, { "Quill_Q10", "usb://Quill/Q10?serial=QL001&interface=1" });
            },
            "PrinterList: \"usb://Quill" },
    };

    // Carries no state of its own; each case's data comes from GetParam.
    class LayoutCheckTest : public ::testing::TestWithParam<PlantedFault> { };

    TEST_P(LayoutCheckTest, FindsWhatWasPlanted)
    {
        QWidget window;
        window.setObjectName("Window");
        // Sized before build runs, since the cases place their controls against the 300 x 200
        // frame.
        window.resize(300, 200);
        GetParam().build(window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Waiting for exposure and then handling posted events lets sizes and pending updates
        // settle before the checker reads any geometry.
        QCoreApplication::processEvents();
        const std::vector<std::string> faults = LayoutFaults(window);
        const std::string reported = GetParam().reported;
        // An empty reported string means the window must have no faults at all. Either way, the
        // full report goes into the failure message.
        if (reported.empty())
            EXPECT_TRUE(faults.empty()) << LayoutReport(faults);
        else
            EXPECT_TRUE(Reports(faults, reported)) << "expected \"" << reported << "\" among:" << LayoutReport(faults);
    }

    INSTANTIATE_TEST_SUITE_P(Planted, LayoutCheckTest, ::testing::ValuesIn(kPlantedFaults),
        [](const ::testing::TestParamInfo<PlantedFault>& info) { return std::string(info.param.name); });

    // --- The console's windows ---

    class ConsoleLayoutTest : public DeviceFixture {
    protected:
        static void SetLanguage(const std::string& language)
        {
            console::UiLanguage = language;
            // Any language other than "Japanese" falls back to the English locale. Both the
            // console's language setting and the locale are switched together.
            console::SetSystemLocaleForTests(
                QLocale(language == "Japanese" ? QLocale::Japanese : QLocale::English, QLocale::AnyTerritory));
        }

        // The main window shown with a server whose devices are listed, the first device
        // selected, and every button of the three bars shown.
        console::TMainFm& MainWindowWithEveryButton()
        {
            // One server with three devices; the server's tree item is kept so it can be expanded
            // below.
            QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "Laser 160", "desk-9", 2),
                Device(2, "SCANNER", "ScanDesk 400", "OFFICE-PC", 1), Device(3, "MASS STORAGE", "DiskBox 2") });
            console::TMainFm& form = Form();
            form.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
            ShowAutoConnectActions(form);
            ShowScannerAction(form);
            ShowEveryToolButton(form);
            server->setExpanded(true);
            // The server is expanded first so its first device is visible, then selected before
            // Action_UDSClickExecute runs with it selected.
            Select(form, server->child(0));
            form.Action_UDSClickExecute();
            return form;
        }
    };

    TEST_F(ConsoleLayoutTest, TheMainWindowWithEveryToolButtonFitsAtAnyWidthInEitherLanguage)
    {
        // Each pass builds the window again after SetLanguage, so every caption is measured in
        // that pass's language.
        for (const std::string language : { "English", "Japanese" }) {
            SetLanguage(language);
            console::TMainFm& form = MainWindowWithEveryButton();
            ExpectLaidOut(form, language + " main window");
            form.HideInformation = false;
            form.Action_InfoDetailExecute();
            ExpectLaidOut(form, language + " main window with the information panel");
            // The narrowest the window may be, and wide enough for the bars side by side.
            for (const int width : { form.minimumWidth(), form.minimumWidth() + 150, 1400 }) {
                form.resize(width, form.height());
                ExpectLaidOut(form, language + " main window " + std::to_string(form.width()) + " wide");
                for (console::TToolBar* bar : { form.ToolBar1, form.ToolBar2, form.ToolBar3 })
                    for (console::TSpeedButton* button : bar->Buttons())
                        EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
            }
            EndProgram();
        }
    }

    TEST_F(ConsoleLayoutTest, TheWindowInDebugModeFitsInEitherLanguage)
    {
        // Held for the whole test, so both language passes run in debug mode.
        DebugModeOn debugMode;
        for (const std::string language : { "English", "Japanese" }) {
            SetLanguage(language);
            QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "Laser 160", "desk-9", 2) });
            console::TMainFm& form = Form();
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            Select(form, server);
            form.Action_UDSClickExecute();
            // The debug window's own size (the tests' screen is smaller).
            form.resize(console::TMainFm::kDebugWidth, console::TMainFm::kDebugHeight);
            ExpectLaidOut(form, language + " main window in debug mode");
            EndProgram();
        }
    }

    TEST_F(ConsoleLayoutTest, TheConsolesDialogsFitInEitherLanguage)
    {
        // Each entry builds its dialog as a local, so the dialog is destroyed before the next
        // entry starts. This also lets ASSERT return early from that entry alone.
        const std::function<void(const std::string&)> windows[] = {
            [](const std::string& language) {
                console::TConfigureDlg options(nullptr);
                options.show();
                ExpectLaidOut(options, language + " options");
            },
            [](const std::string& language) {
                console::TAboutBox about(nullptr);
                about.show();
                ExpectLaidOut(about, language + " About box");
            },
            [](const std::string& language) {
                console::TStatusForm status(nullptr);
                status.setWindowTitle("Getting Pendrake Status ...");
                status.show();
                ExpectLaidOut(status, language + " progress notice");
            },
            [](const std::string& language) {
                console::TWaitCloseFm closing(nullptr);
                closing.show();
                ExpectLaidOut(closing, language + " closing notice");
            },
            [](const std::string& language) {
                console::TAddWANServerDlg add(nullptr);
                add.show();
                ExpectLaidOut(add, language + " manual server's dialog");
            },
            [](const std::string& language) {
                console::TRequestDlg request;
                request.show();
                ExpectLaidOut(request, language + " request to connect");
            },
            [](const std::string& language) {
                console::TRequestRecvDlg received;
                received.show();
                ExpectLaidOut(received, language + " request received");
            },
            [](const std::string& language) {
                console::TMsgBox notice(nullptr);
                // ShowMsgBox uses the global MsgBox, which points at this local notice. It is set
                // back to nullptr afterwards so nothing refers to the notice once it is destroyed.
                console::MsgBox = &notice;
                ASSERT_EQ(console::ShowMsgBox("The LAN board LANBOARD-A1 was found again.",
                              "Its printer can be used from this computer.", false),
                    0);
                ExpectLaidOut(notice, language + " pop-up notice");
                // Closed with 0, the same value ShowMsgBox was asserted to return.
                console::CloseMsgBox(0);
                console::MsgBox = nullptr;
            },
        };
        for (const std::string language : { "English", "Japanese" }) {
            SetLanguage(language);
            // The outer loop is the language, so every dialog is checked in English first and then
            // in Japanese.
            for (const auto& window : windows)
                window(language);
        }
    }

    // Over-long captions planted in the program's own windows are reported: the check
    // would see a caption cut by a later change of text or font.
    TEST_F(ConsoleLayoutTest, AnOverLongCaptionPlantedInARealWindowIsReported)
    {
        // Long enough that no control in these windows could show it in full.
        const QString longCaption = "A caption planted far longer than any control of the window could show";
        {
            console::TMainFm& form = MainWindowWithEveryButton();
            // The button's width stays as the bar fitted it.
            form.SBtn_Request->setText(longCaption);
            QCoreApplication::processEvents();
            // The expected line names the button and the "caption needs" fault, matching the
            // planted ButtonCaptionLongerThanTheButton case.
            EXPECT_TRUE(Reports(LayoutFaults(form), "SBtn_Request: caption needs"));
            EndProgram();
        }
        {
            console::TConfigureDlg options(nullptr);
            options.show();
            options.CheckBox_SInfo->setText(longCaption);
            QCoreApplication::processEvents();
            EXPECT_TRUE(Reports(LayoutFaults(options), "CheckBox_SInfo"));
        }
        {
            console::TAboutBox about(nullptr);
            about.show();
            QLabel* label = nullptr;
            // Keeps the first visible label with text in findChildren order; the nullptr test
            // stops later candidates from replacing it.
            for (QLabel* candidate : about.findChildren<QLabel*>())
                if (label == nullptr && candidate->isVisible() && !candidate->text().isEmpty())
                    label = candidate;
            ASSERT_NE(label, nullptr);
            label->setText(longCaption);
            QCoreApplication::processEvents();
            // WidgetName gives the name the checker prints for this label, so the match holds
            // whatever the label happens to be called.
            EXPECT_TRUE(Reports(LayoutFaults(about), WidgetName(label)));
        }
    }

} // namespace
} // namespace veltrane::testing
