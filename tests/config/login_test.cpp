/*
 * Tests the login dialog against a simulated board: what typed text the dialog keeps, what each
 * way of leaving it sends, and which message each login status produces. The first test drives the
 * dialog by hand and reads its UserName and Password fields after OK. The other two go through
 * RunLogin, which runs the dialog and then sends the login. A WhenShown callback does the typing
 * and leaving once the dialog is up inside that run. Afterwards each test checks the outcome, the
 * board's request log and the message boxes shown. In every case the password must be gone from
 * both the Password field and its edit by the end.
 */
#include "config/Logindlg.h"
#include "config_fixture.h"
#include "link/Configops.h"

#include <QLineEdit>
#include <QPushButton>

namespace veltrane::testing {
namespace {

using config::LoginOutcome;
using config::TLoginDlg;

// Adds nothing to ConfigTest.
class LoginTest : public ConfigTest { };

// One dialog is shown once per case, so the second showing must come up blank even though the
// first pass typed and accepted text.
TEST_F(LoginTest, TypedTextsAreKeptExactlyAndTheNextShowingStartsBlank)
{
    const struct {
        const char* user;
        const char* password;
        // What UserName and Password must hold after OK: the second case shows at most sixteen
        // characters kept, leading and trailing blanks included.
        const char* keptUser;
        const char* keptPassword;
    } cases[] = {
        { "admin", "secret", "admin", "secret" },
        // Blanks stay; a seventeenth character cannot be typed.
        { " 234567890123456X", "abcdefghijklmno ", " 234567890123456", "abcdefghijklmno " },
    };
    TLoginDlg dialog;
    // Checked once, before any showing, so a password edit that echoes text fails here and not in
    // a later case.
    EXPECT_EQ(dialog.LabeledEdit2->echoMode(), QLineEdit::Password);
    for (const auto& c : cases) {
        dialog.show();
        EXPECT_TRUE(dialog.LabeledEdit1->text().isEmpty()) << c.user;
        EXPECT_TRUE(dialog.LabeledEdit2->text().isEmpty()) << c.user;
        QTest::keyClicks(dialog.LabeledEdit1, c.user);
        QTest::keyClicks(dialog.LabeledEdit2, c.password);
        // OK copies the edits into the fields; there is no RunLogin here, so nothing goes to a
        // board.
        dialog.OKBtn->click();
        EXPECT_EQ(dialog.UserName, c.keptUser);
        EXPECT_EQ(dialog.Password, c.keptPassword);
    }
}

// Runs each way out of the dialog after both edits are filled, so a typed password is present when
// the dialog is left.
TEST_F(LoginTest, CancelEscAndTheCloseBoxSendNothing)
{
    simboard::SimulatedBoard& board = AddBoard(Board(20, "LANBOARD"));
    const struct {
        const char* name;
        std::function<void(TLoginDlg&)> leave;
    } cases[] = {
        { "Cancel", [](TLoginDlg& d) { d.CancelBtn->click(); } },
        { "Esc", [](TLoginDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); } },
        { "close box", [](TLoginDlg& d) { d.close(); } },
    };
    TLoginDlg dialog;
    for (const auto& c : cases) {
        // The callback runs only once the dialog is up inside RunLogin; the typing and the leaving
        // happen within that modal run.
        WhenShown(&dialog, [&] {
            QTest::keyClicks(dialog.LabeledEdit1, "admin");
            QTest::keyClicks(dialog.LabeledEdit2, "Board-Pw-77");
            c.leave(dialog);
        });
        const config::LoginResult result = config::RunLogin(dialog, "LANBOARD", board.serverId());
        // RunLogin is called after every case, and every way out must map to Cancelled.
        EXPECT_EQ(result.outcome, LoginOutcome::Cancelled) << c.name;
        // Even a password that was typed and then abandoned is wiped.
        EXPECT_TRUE(dialog.Password.isEmpty()) << c.name;
    }
    // Checked after all three cases, so no request from any of them reached the board, and no box
    // was shown.
    EXPECT_TRUE(Opcodes(board).empty());
    EXPECT_TRUE(test::ShownMessageTexts().empty());
}

// The fifth case leaves the user empty; the expected results show it is refused before any request
// goes out.
TEST_F(LoginTest, EachLoginStatusGivesItsMessageAndThePasswordIsWiped)
{
    simboard::SimulatedBoard& board = AddBoard(Board(20, "LANBOARD"));
    const struct {
        const char* name;
        const char* user;
        const char* password;
        // When set, the board answers the login opcode with this status instead of judging the
        // password.
        std::optional<int32_t> forcedStatus;
        LoginOutcome outcome;
        const char* message; // empty: none
        const char* caption;
        bool sent;
    } cases[] = {
        { "right password", "admin", "Board-Pw-77", std::nullopt, LoginOutcome::LoggedIn, "", "", true },
        { "wrong password", "admin", "nope", std::nullopt, LoginOutcome::Refused,
            "User Name or Password is incorrect !", "Pendrake", true },
        { "already logged in", "admin", "Board-Pw-77", link::CONFIG_ALREADY_LOGGED_IN, LoginOutcome::Refused,
            "User already logged in !", "Pendrake", true },
        { "another status", "admin", "Board-Pw-77", 5, LoginOutcome::Refused, "Please login again.", "Veltrane",
            true },
        { "empty user name", "", "Board-Pw-77", std::nullopt, LoginOutcome::EmptyUser, "User Name is empty !",
            "Pendrake", false },
    };
    TLoginDlg dialog;
    for (const auto& c : cases) {
        // Resets the log, the forced statuses and the shown boxes, so each case sees only its own
        // requests and messages.
        board.clearRequestLog();
        board.faults().statusFor.clear();
        if (c.forcedStatus)
            board.faults().statusFor[link::OPCODE_LOGIN] = *c.forcedStatus;
        platform::ClearShownMessageBoxes();
        WhenShown(&dialog, [&] {
            QTest::keyClicks(dialog.LabeledEdit1, c.user);
            QTest::keyClicks(dialog.LabeledEdit2, c.password);
            dialog.OKBtn->click();
        });
        const config::LoginResult result = config::RunLogin(dialog, "LANBOARD", board.serverId());
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        // The title is built from the name given to RunLogin, whatever the outcome.
        EXPECT_EQ(dialog.windowTitle(), "Login to LANBOARD") << c.name;
        // The sent flag compares against whether any request at all reached the board.
        EXPECT_EQ(!Opcodes(board).empty(), c.sent) << c.name;
        const auto boxes = platform::ShownMessageBoxes();
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(boxes.empty()) << c.name;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.name;
            EXPECT_EQ(boxes[0].request.text, c.message) << c.name;
            EXPECT_EQ(boxes[0].request.caption, c.caption) << c.name;
        }
        // The password does not outlive the login.
        EXPECT_TRUE(dialog.Password.isEmpty()) << c.name;
        EXPECT_TRUE(dialog.LabeledEdit2->text().isEmpty()) << c.name;
        // Logs the successful session out, so the board holds no session open into the next case.
        if (result.outcome == LoginOutcome::LoggedIn)
            link::Logout(board.serverId());
    }
}

} // namespace
} // namespace veltrane::testing
