// The server clock dialog against a simulated board: what it shows of the board's clock
// record, what Apply sends, and what it keeps of values it cannot show.

#include "config/Timesetupfm.h"
#include "config_fixture.h"
#include "link/Configops.h"
#include "platform/MessagePump.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace veltrane::testing {
namespace {

    // The English texts the dialog's message box is expected to show after a successful Apply and
    // after an empty typed server name; the tests compare whole texts, so any change of wording
    // fails them.
    constexpr const char* kSuccess = "Success in setting Time Setup !";
    constexpr const char* kNameMissing = "Please enter the name of the time server.";

    // Each case gets its own board and dialog: LoggedInBoard makes and logs into a board, Show
    // opens the dialog on it, and EndUse closes both before the next case; setup_ and dialog_
    // carry the current board's setup and dialog between these calls.
    class TimeSetupTest : public ConfigTest {
    protected:
        // A new logged-in board over TCP, its clock record set by the test.
        simboard::SimulatedBoard& LoggedInBoard(const std::function<void(link::TTimeConfig&)>& clock)
        {
            // The pre-increment gives each call a host number not used before in this test (61,
            // 62, ...), so a case never reaches the board of an earlier one.
            setup_ = Board(++host_, "LANBOARD");
            simboard::SimulatedBoard& board = AddBoard(setup_);
            // The clock record is set before login and before the log is cleared, so the dialog's
            // first read sees the test's values.
            clock(board.timeSettings());
            config::ConfigTarget target = TargetFor(setup_);
            UseTcp(target);
            EXPECT_EQ(link::Login(target.Id, "admin", setup_.adminPassword, 0), 0);
            // Clearing the log after login leaves only the requests the dialog itself makes, which
            // is what TimeSets counts.
            board.clearRequestLog();
            return board;
        }

        // A new showing of the dialog on the board, as the configuration window opens it.
        config::TTimeSetupFm& Show()
        {
            dialog_ = std::make_unique<config::TTimeSetupFm>();
            // ServerId is set before show() because the dialog reads the clock record as it is
            // shown.
            dialog_->ServerId = link::ServerIdFromMac(setup_.mac);
            dialog_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
            // Boxes raised during the read are dropped, so a test's message checks see only what
            // its own actions showed.
            platform::ClearShownMessageBoxes();
            return *dialog_;
        }

        // Closes the dialog and the connection of its use.
        void EndUse()
        {
            // The dialog goes first, then every socket; a new socket is opened so the next
            // LoggedInBoard has one to use.
            dialog_.reset();
            link::CloseAllSockets();
            ASSERT_TRUE(link::OpenSocket(false));
        }

        // The user's choice of a list item: the item, then the signal only the user's choice sends.
        static void Choose(QComboBox* box, int item)
        {
            // In Qt, setCurrentIndex alone does not emit activated; emitting it by hand makes the
            // dialog react as to a user's pick, which is what turns Apply on.
            box->setCurrentIndex(item);
            emit box->activated(item);
        }

        // The user replaces the time server's text by typing.
        static void Type(config::TTimeSetupFm& dialog, const QString& text)
        {
            // Select-all and Backspace empty the editable box through key events, and keyClicks
            // types the new text key by key, so the same edit signals as a user's typing are
            // raised.
            QLineEdit* edit = dialog.NTPServerComboBox->lineEdit();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
        }

        // How many clock records the board was sent.
        static int TimeSets(const simboard::SimulatedBoard& board)
        {
            const auto& log = board.requestLog();
            // Discovery traffic and reads are left out: only set requests with the time opcode
            // count.
            return static_cast<int>(std::count_if(log.begin(), log.end(), [](const simboard::RequestLogEntry& e) {
                return !e.discovery && e.opcode == link::OPCODE_TIME && e.direction == link::kDirectionSet;
            }));
        }

        // Starts at 60 so the first board gets host 61.
        int host_ = 60;
        simboard::BoardSetup setup_;
        std::unique_ptr<config::TTimeSetupFm> dialog_;
    };

    TEST(TimeZoneTable, CodesMapToTheirItemsAndUnknownOnesToNoItem)
    {
        // Codes and the list item each selects; -1 marks a code that selects no item, such as 7,
        // which lies inside -120..120 but names no zone, or 121 and -121, which lie outside it.
        const struct {
            int code;
            int index;
        } codes[] = { { -1, 20 }, { 0, 19 }, { -120, 0 }, { 120, 41 }, { 95, 38 }, { 7, -1 }, { 121, -1 },
            { -121, -1 } };
        for (const auto& c : codes)
            EXPECT_EQ(config::TimeZoneCodeToIndex(c.code), c.index) << c.code;
        const struct {
            int index;
            int code;
        } indexes[] = { { 20, -1 }, { 19, 0 }, { 0, -120 }, { 41, 120 }, { -1, 0 }, { 42, 0 } };
        for (const auto& c : indexes)
            EXPECT_EQ(config::TimeZoneIndexToCode(c.index), c.code) << c.index;
        // Every code names one zone, so a code read back selects the zone that was sent.
        for (int i = 0; i < config::kTimeZoneCount; ++i)
            EXPECT_EQ(config::TimeZoneCodeToIndex(config::TimeZoneIndexToCode(i)), i) << i;
    }

    TEST(TimeZoneTable, LabelsShowNoMarkupOrMisspelledPlaces)
    {
        // Every label is searched for an escaped ampersand and for each misspelled place name; a
        // hit fails with the label shown.
        for (const config::TimeZoneEntry& zone : config::TimeZoneTable)
            for (const char* wrong :
                { "&amp;", "Tokoyo", "Bratislave", "Tbilist", "Tashikent", "EKaterinburg", "Willington" })
                EXPECT_EQ(zone.label.find(wrong), std::string_view::npos) << zone.label;
        // The ampersand stands as a plain character in the label.
        EXPECT_EQ(config::TimeZoneTable[4].label, "(GMT-08:00) Pacific Time (US & Canada)");
        EXPECT_EQ(config::TimeZoneTable[37].label, "(GMT+09:00) Seoul, Tokyo, Yakutsk");
    }

    // Each case starts from a board whose zone code is 90 and ends by showing the dialog again, so
    // what was sent is also checked as read back.
    TEST_F(TimeSetupTest, ZonesAndTimeServersRoundTripThroughTheBoard)
    {
        // 36 letters plus ".net" make 40 characters, the name that fills the server field exactly.
        const QString fortyLetters = QString(36, 'n') + ".net";
        const struct {
            const char* name;
            int zoneItem;
            int ntpItem; // -1: the text below is typed
            QString typed;
            int sentIndex;
            std::string sentName;
        } cases[] = {
            { "listed server, Dublin (code -1)", 20, 3, {}, 3, "" },
            { "Casablanca (code 0)", 19, 0, {}, 0, "" },
            { "typed name loses its trailing blanks", 41, -1, "ntp.example.net   ", 100, "ntp.example.net" },
            { "a name of 40 letters fills the field", 0, -1, fortyLetters, 100, fortyLetters.toStdString() },
        };
        for (const auto& c : cases) {
            // Code 90 is item 37; no case picks item 37, so the zone sent always differs from the
            // one read.
            simboard::SimulatedBoard& board = LoggedInBoard([](link::TTimeConfig& t) { t.TimeZoneCode = 90; });
            config::TTimeSetupFm& dialog = Show();
            // A fresh load leaves Apply off; only a user's change turns it on.
            EXPECT_FALSE(dialog.ApplyBtn->isEnabled()) << c.name;
            Choose(dialog.TimeZoneComboBox, c.zoneItem);
            if (c.ntpItem >= 0)
                Choose(dialog.NTPServerComboBox, c.ntpItem);
            else
                Type(dialog, c.typed);
            ASSERT_TRUE(dialog.ApplyBtn->isEnabled()) << c.name;
            dialog.ApplyBtn->click();

            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { kSuccess }) << c.name;
            // timeConfig(0) is the record the board holds after the set.
            const link::TTimeConfig held = board.timeConfig(0);
            EXPECT_EQ(held.TimeZoneCode, config::TimeZoneIndexToCode(c.zoneItem)) << c.name;
            // A typed name goes as index 100 with the name itself; a listed server goes as its own
            // index with an empty name, e.g. item 3 sends index 3 and "".
            EXPECT_EQ(held.NtpServerIndex, c.sentIndex) << c.name;
            EXPECT_EQ(held.CustomNtpServer, c.sentName) << c.name;

            // A new showing reads back what was sent.
            config::TTimeSetupFm& again = Show();
            EXPECT_EQ(again.TimeZoneComboBox->currentIndex(), c.zoneItem) << c.name;
            // For a typed name SelectedNtpServer gives -1 and the box shows the name as its text
            // rather than as a list item.
            EXPECT_EQ(again.SelectedNtpServer(), c.ntpItem) << c.name;
            EXPECT_EQ(again.NTPServerComboBox->currentText().toStdString(),
                c.ntpItem >= 0 ? std::string(config::NtpServerList[static_cast<std::size_t>(c.ntpItem)]) : c.sentName)
                << c.name;
            // The current-time label is filled by the read.
            EXPECT_FALSE(again.CurrentTimeSText->text().isEmpty()) << c.name;
            EndUse();
        }
    }

    // The board holds zone code 7 and server index 57, neither of which the dialog can show; each
    // case changes one field and checks that the other goes back as it was read.
    TEST_F(TimeSetupTest, UnknownZoneAndServerShowNoSelectionAndGoBackAsRead)
    {
        const struct {
            const char* name;
            bool changeZone;
            bool changeServer;
        } cases[] = {
            { "only the zone changed", true, false },
            { "only the server changed", false, true },
        };
        for (const auto& c : cases) {
            simboard::SimulatedBoard& board = LoggedInBoard([](link::TTimeConfig& t) {
                t.TimeZoneCode = 7;
                t.NtpServerIndex = 57;
                t.CustomNtpServer = "kept.example";
                t.Daylight = 1;
            });
            config::TTimeSetupFm& dialog = Show();
            // An unknown zone or server leaves its box with no selection and empty text rather
            // than showing a wrong item.
            EXPECT_EQ(dialog.TimeZoneComboBox->currentIndex(), -1) << c.name;
            EXPECT_EQ(dialog.SelectedNtpServer(), -1) << c.name;
            EXPECT_TRUE(dialog.NTPServerComboBox->currentText().isEmpty()) << c.name;
            if (c.changeZone)
                Choose(dialog.TimeZoneComboBox, 37);
            if (c.changeServer)
                Choose(dialog.NTPServerComboBox, 2);
            dialog.ApplyBtn->click();

            // Apply sends once even though one box still has no selection.
            ASSERT_EQ(TimeSets(board), 1) << c.name;
            const link::TTimeConfig held = board.timeConfig(0);
            // Item 37 sends code 90; an untouched zone sends back the 7 it read.
            EXPECT_EQ(held.TimeZoneCode, c.changeZone ? 90 : 7) << c.name;
            EXPECT_EQ(held.NtpServerIndex, c.changeServer ? 2 : 57) << c.name;
            // Picking listed server 2 empties the kept custom name; leaving the server alone sends
            // back both index 57 and "kept.example".
            EXPECT_EQ(held.CustomNtpServer, c.changeServer ? "" : "kept.example") << c.name;
            // The daylight box is not shown: its value goes back as the board gave it.
            EXPECT_EQ(held.Daylight, 1) << c.name;
            EndUse();
        }
    }

    // A typed name of nothing or only blanks is refused with a message in the UI language; nothing
    // reaches the board and the dialog stays open.
    TEST_F(TimeSetupTest, AnEmptyTypedServerNameIsRefusedAndNothingIsSent)
    {
        const struct {
            const char* language;
            QString typed;
            const char* message;
        } cases[] = {
            { "English", "", kNameMissing },
            { "English", "    ", kNameMissing },
            { "Japanese", "", "タイムサーバー名を入力してください。" },
        };
        for (const auto& c : cases) {
            // The language is set before the board and dialog are made, so the dialog's message
            // comes in it.
            console::UiLanguage = c.language;
            simboard::SimulatedBoard& board = LoggedInBoard([](link::TTimeConfig& t) { t.NtpServerIndex = 1; });
            config::TTimeSetupFm& dialog = Show();
            Type(dialog, c.typed);
            // Apply is on, so the refusal comes from the check of the typed name, not from a
            // disabled button.
            ASSERT_TRUE(dialog.ApplyBtn->isEnabled());
            dialog.ApplyBtn->click();
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { c.message }) << c.language << c.typed.size();
            EXPECT_EQ(TimeSets(board), 0);
            // The board keeps the index 1 it started with.
            EXPECT_EQ(board.timeConfig(0).NtpServerIndex, 1);
            EXPECT_TRUE(dialog.isVisible());
            EndUse();
        }
    }

    // Two Closes arrive while the dialog waits for the board, one during the read at show and one
    // during Apply; both are ignored, and only a Close after the waits have ended closes the
    // dialog.
    TEST_F(TimeSetupTest, CloseWaitsWhileTheDialogReadsOrWritesTheClock)
    {
        simboard::SimulatedBoard& board = LoggedInBoard([](link::TTimeConfig& t) { t.TimeZoneCode = 90; });
        // The waits for the board run the window's events, as the program's do; the board
        // answers late (on the network's own clock), so a Close comes during the transaction.
        platform::SetMessagePump([] { QCoreApplication::processEvents(); });
        // Each answer comes 500 ms late, long enough for the pumped events to run a Close while
        // the request is out.
        board.faults().replyDelayMs = 500;
        // The dialog is made here instead of through Show, so the WhenShown hook is in place
        // before show() starts the read.
        dialog_ = std::make_unique<config::TTimeSetupFm>();
        dialog_->ServerId = link::ServerIdFromMac(setup_.mac);
        bool runningAtClose = false;
        WhenShown(dialog_.get(), [&] {
            // Taken at the moment of the click, so the check after show() proves the Close came
            // while the read was still running.
            runningAtClose = dialog_->TransactionRunning();
            dialog_->CancelBtn->click();
        });
        dialog_->show();
        EXPECT_TRUE(runningAtClose);
        // The read ended and filled the dialog, which is still open.
        EXPECT_TRUE(dialog_->isVisible());
        // Item 37 is code 90, the record set on the board.
        EXPECT_EQ(dialog_->TimeZoneComboBox->currentIndex(), 37);

        // Item 36 is sent as code 80, checked below.
        Choose(dialog_->TimeZoneComboBox, 36);
        // The queued click runs from the message pump inside Apply's wait for the board, that is,
        // during the write.
        QMetaObject::invokeMethod(dialog_.get(), [&] { dialog_->CancelBtn->click(); }, Qt::QueuedConnection);
        dialog_->ApplyBtn->click();
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_EQ(board.timeConfig(0).TimeZoneCode, 80);
        // With the pump removed, the last Cancel closes the dialog with no transaction around it.
        platform::SetMessagePump({});

        dialog_->CancelBtn->click();
        EXPECT_FALSE(dialog_->isVisible());
    }

    // The button is hidden on the window, but its click handler still opens the dialog and reads
    // the board.
    TEST_F(TimeSetupTest, TheHiddenTimeSetupButtonOpensTheDialogOnTheWindowsServer)
    {
        LoggedInBoard([](link::TTimeConfig& t) { t.TimeZoneCode = -1; });
        config::TVeltraneForm& window = Form();
        window.SetTarget(TargetFor(setup_));
        EXPECT_FALSE(window.TimeSetupBitBtn->isVisibleTo(&window));

        struct Closer : QObject {
            // -2 is no index a combo box reports, so it shows whether the queued read ran at all;
            // -1 would mean no selection.
            int zone = -2;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                auto* dialog = qobject_cast<config::TTimeSetupFm*>(watched);
                // The filter sees every object's Show; only the time dialog's queues the read and
                // the Cancel, so they run from the dialog's own event loop once it is on screen.
                if (dialog != nullptr && event->type() == QEvent::Show)
                    QMetaObject::invokeMethod(
                        this,
                        [this, dialog] {
                            zone = dialog->TimeZoneComboBox->currentIndex();
                            dialog->CancelBtn->click();
                        },
                        Qt::QueuedConnection);
                // Returning false lets every event through unchanged.
                return false;
            }
        } closer;
        qApp->installEventFilter(&closer);
        // The call returns only after the dialog has closed, so the queued read has run by the
        // check below.
        window.TimeSetupBitBtnClick();
        qApp->removeEventFilter(&closer);
        // Zone code -1 selects item 20.
        EXPECT_EQ(closer.zone, 20);
    }

} // namespace
} // namespace veltrane::testing
