// The pages' handlers, each as a table of the edge cases that matter.

#include "config_fixture.h"
#include "console/Ippanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <cstdlib>

namespace veltrane::testing {
namespace {

// Each OpenOn call adds a new simulated board under the next host number, so one test can open the
// form several times, each time on a board of its own. The fixture keeps the form it opened last
// so that the next call can end it first.
class PagesTest : public ConfigTest {
protected:
    // The window opened on a board whose records the test set first.
    config::TVeltraneForm& OpenOn(const std::function<void(simboard::SimulatedBoard&)>& records,
        uint32_t networkType = 1, int configType = 0)
    {
        // host_ is incremented before use, so the first board of a test is 41, the next 42, and so
        // on. The address test reads the first board back as 10.0.0.41.
        simboard::BoardSetup setup = Board(++host_, "LANBOARD", networkType);
        simboard::SimulatedBoard& board = AddBoard(setup);
        // The test's records go onto the board before the form is opened, so the form's first read
        // already sees them.
        records(board);
        config::ConfigTarget target = TargetFor(setup);
        // The configType is set after TargetFor, so the caller's value wins over whatever
        // TargetFor put there.
        target.ConfigdType = configType;
        // A form left open by an earlier call is ended before the new one opens, so only one form
        // is in use at a time.
        if (form_ != nullptr)
            EndUse(*form_);
        UseTcp(target);
        form_ = &Open(target);
        // Message boxes shown while the form loaded are dropped here. The expectations therefore
        // see only the messages their own actions raise.
        platform::ClearShownMessageBoxes();
        return *form_;
    }

    // A user's choice in a combo box: the item, then the signal only the user's choice sends.
    static void Choose(QComboBox* box, int item)
    {
        // setCurrentIndex on its own changes the item, but Qt sends activated only for user
        // interaction. The signal is emitted by hand so that handlers tied to activated run, as
        // they would for a real choice.
        box->setCurrentIndex(item);
        emit box->activated(item);
    }

private:
    // Starts below the first host used, because OpenOn increments it before each board.
    int host_ = 40;
    // Not owned. It points to the form opened last and is null until the first OpenOn.
    config::TVeltraneForm* form_ = nullptr;
};

// The notes of the General, SNMP and Email pages, on the pages this edition hides too:
// each with its text, in red where it warns, on its field's row right of the field.
TEST_F(PagesTest, FieldNotesStandBesideTheirFieldsWithTheirTexts)
{
    // The board's records are left as they are, since the notes depend only on the pages' layout.
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard&) {});
    const struct {
        const char* note;
        const char* field; // the control the note stands right of, on its row; none for a line of its own
        const char* text;
        bool red;
    } cases[] = {
        { "CodepageSeriesNote", nullptr, "  ( Built-in codepages use MS Windows series codepages. ) ", false },
        { "CodepageNote", nullptr,
            "Note : This setting will apply to the following operations : [1] FTP  [2] SMB on Win98/Me/2000", true },
        { "SNMPAuthComLEditNote", "SNMPAuthComLEdit", "15 letters [max] (Password)", false },
        { "SNMPTrapComLEditNote", "SNMPTrapComLEdit", "15 letters [max]", false },
        { "SNMPTrapIPLEditNote", "SNMPTrapIPLEdit", "IP Address", false },
        { "SNMPSysConLEditNote", "SNMPSysConLEdit", "60 letters [max]", false },
        { "SNMPSysNameLEditNote", "SNMPSysNameLEdit", "60 letters [max]", false },
        { "SNMPSysLocLEditNote", "SNMPSysLocLEdit", "120 letters [max]", false },
        { "SNMPEnableTrapLEditNote", "SNMPEnableTrapLEdit", "1 : Enable, 2 : Disable", false },
        { "V3NameLEditNote", "V3NameLEdit", "8 - 15 letters", false },
        { "V3AuthPwdLEditNote", "V3AuthPwdLEdit", "8 - 15 letters", false },
        { "V3PriPwdLEditNote", "V3PriPwdLEdit", "8 - 15 letters", false },
        { "SMTPEnableNote", "SMTPEnableCheckBox", "Check to enable SMTP", false },
        { "SMTPServerLEditNote", "SMTPServerLEdit", "IP Address or Server Name", false },
        { "SMTPPortLEditNote", "SMTPPortLEdit", "1 - 65535 integer", false },
        { "SubjectLEditNote", "SubjectLEdit", "78 letters [max]", false },
        { "SMTPAccountLEditNote", "SMTPAccountLEdit", "15 letters [max]", false },
        { "SMTPPasswordLEditNote", "SMTPPasswordLEdit", "15 letters [max]", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const auto* note = form.findChild<QLabel*>(c.note);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text().toStdString(), c.text);
        // Only a WindowText colour of exactly Qt::red counts as red. Any other colour counts as
        // not red.
        EXPECT_EQ(note->palette().color(QPalette::WindowText) == QColor(Qt::red), c.red);
        // Inside its group, with room for its text.
        EXPECT_LE(note->geometry().right(), note->parentWidget()->width());
        // The text must fit the label's width, or twice that width when word wrap lets it take a
        // second line. For example, a wrapping label 300 pixels wide passes a text up to 600
        // pixels long.
        EXPECT_LE(note->fontMetrics().horizontalAdvance(note->text()), note->width() * (note->wordWrap() ? 2 : 1));
        // A note on a line of its own has no field to be placed against.
        if (c.field == nullptr)
            continue;
        const auto* field = form.findChild<QWidget*>(c.field);
        ASSERT_NE(field, nullptr);
        // Note and field must share one parent, so the position comparisons below are in the same
        // coordinates.
        EXPECT_EQ(note->parentWidget(), field->parentWidget());
        EXPECT_GT(note->x(), field->geometry().right());
        // The two vertical centres must differ by less than half the field's height. For a field
        // 20 pixels high, that means less than 10 pixels.
        EXPECT_LT(std::abs(note->geometry().center().y() - field->geometry().center().y()), field->height() / 2);
    }
}

// A radio button or check box whose caption is a label of its own: a click on the label
// acts as a click on the button, unless the button is disabled.
TEST_F(PagesTest, AClickOnACaptionLabelClicksItsButton)
{
    // DhcpOn is set so that StaticIPRadioBtn starts unchecked. Clicking it first, in the table's
    // order, then unchecks AutoIPRadioBtn, so the second case also starts from an unchecked radio
    // button.
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) {
        b.tcpIpSettings().DhcpOn = 1;
        b.wireless().Security = 1; // WEP: the default-key buttons are shown
    });
    const struct {
        QWidget* page;
        QLabel* caption;
        QAbstractButton* button;
    } cases[] = {
        { form.GeneralTabSt, form.Label15, form.StaticIPRadioBtn },
        { form.GeneralTabSt, form.Label14, form.AutoIPRadioBtn },
        { form.ProtocolTabSt, form.Label7, form.EnableLPRCheckBox },
        { form.ProtocolTabSt, form.Label11, form.EnableUPnPCheckBox },
        { form.WirelessTabSt, form.KeySText[2], form.WKeyDefRadioBtn[2] },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption->objectName().toStdString());
        // The page is made current first, because a caption on a hidden page is not visible and
        // the click could not reach it.
        form.PageControl->setCurrentWidget(c.page);
        ASSERT_TRUE(c.caption->isVisible());
        const bool radio = qobject_cast<QRadioButton*>(c.button) != nullptr;
        const bool before = c.button->isChecked();
        // Clicking a radio button that is already checked leaves it checked, so a toggle could not
        // be seen.
        if (radio) {
            ASSERT_FALSE(before) << "the radio button to click is checked already";
        }
        QTest::mouseClick(c.caption, Qt::LeftButton);
        // A check box flips and a radio button becomes checked; in both cases the state ends
        // opposite to before.
        EXPECT_EQ(c.button->isChecked(), !before);
        c.button->setEnabled(false);
        QTest::mouseClick(c.caption, Qt::LeftButton);
        EXPECT_EQ(c.button->isChecked(), !before) << "a disabled button was clicked";
        // Re-enabled so that the button is enabled again for the press-and-release check at the
        // end, which uses one of these buttons.
        c.button->setEnabled(true);
    }
    // A press that leaves the label before its release clicks nothing.
    const bool lpr = form.EnableLPRCheckBox->isChecked();
    // The release falls 5 pixels past the label's right edge, outside the label, as a drag off it
    // would.
    form.PageControl->setCurrentWidget(form.ProtocolTabSt);
    QTest::mousePress(form.Label7, Qt::LeftButton);
    QTest::mouseRelease(form.Label7, Qt::LeftButton, {}, QPoint(form.Label7->width() + 5, 2));
    EXPECT_EQ(form.EnableLPRCheckBox->isChecked(), lpr);
}

TEST_F(PagesTest, PortEditsRefuseWhatIsNoPortAndKeepTheLastGoodValue)
{
    // RawPort1 is 9100, so Port1Edit starts with the value each refused case must return to.
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) { b.protocol().RawPort1 = 9100; });
    const struct {
        const char* typed;
        const char* shown;
        bool refused;
    } cases[] = {
        { "70000", "9100", true },
        { "9x", "9100", true },
        { "", "9100", true }, // deleting the last digit
        { "0", "0", false },
        { "65535", "65535", false },
    };
    for (const auto& c : cases) {
        platform::ClearShownMessageBoxes();
        // Each case starts again from 9100 with Apply disabled and the whole text selected. One
        // edit then replaces the whole value, and only that edit can enable Apply.
        form.Port1Edit->setText("9100");
        form.ApplyBtn->setEnabled(false);
        form.Port1Edit->selectAll();
        // One change of the user's: a paste over the selection, or Backspace.
        if (std::string(c.typed).empty())
            QTest::keyClick(form.Port1Edit, Qt::Key_Backspace);
        else
            form.Port1Edit->insert(c.typed);
        // A refused entry puts back the last good value, 9100; an accepted one stays. Deleting the
        // last digit by Backspace counts as refused too.
        EXPECT_EQ(form.Port1Edit->text(), c.shown) << c.typed;
        EXPECT_EQ(test::ShownMessageTexts(), c.refused ? std::vector<std::string> { "Please enter 0 - 65535." }
                                            : std::vector<std::string> {})
            << c.typed;
        // Apply is enabled only by an accepted change.
        EXPECT_EQ(form.ApplyBtn->isEnabled(), !c.refused) << c.typed;
    }
}

TEST_F(PagesTest, ValuesOnHiddenPagesAreNotCheckedOnLoad)
{
    // A maximum session count no port edit would accept, on a hidden panel.
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) { b.protocol().FtpMaxSessions = 99999; });
    // 99999 is shown exactly as read, with no message, because the hidden panel's values are not
    // range-checked on load.
    EXPECT_EQ(form.FTPMaxSessionEdit->text(), "99999");
    EXPECT_TRUE(test::ShownMessageTexts().empty());
}

TEST_F(PagesTest, EveryNumberIsLoadedSoNoEditKeepsAnEarlierServersValue)
{
    // The first board loads nonzero values into the edits. The second board's zeros must then
    // replace them, not leave 9100 or 300 behind.
    OpenOn([](simboard::SimulatedBoard& b) {
        b.protocol().RawPort1 = 9100;
        b.protocol().PrintDataTimeout = 300;
    });
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) {
        b.protocol().RawPort1 = 0;
        b.protocol().RawPort2 = 9101;
        b.protocol().PrintDataTimeout = 0;
    });
    EXPECT_EQ(form.Port1Edit->text(), "0");
    // The time-out row shows the time-out only; the second raw port stays as read.
    EXPECT_EQ(form.Port2Edit->text(), "0");
    ASSERT_TRUE(form.LoadedProtocol);
    // The record as read still carries RawPort2 9101, although no edit shows it.
    EXPECT_EQ(form.LoadedProtocol->RawPort2, 9101);
}

TEST_F(PagesTest, AddressesOfZeroLeaveThePanelEmptyAndAreNeverReadAsAnAddress)
{
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) {
        b.tcpIpSettings().Gateway = {};
        b.tcpIpSettings().SubnetMask = {};
    });
    // An all-zero gateway leaves the panel's text empty, and PanelAddress reads an empty panel as
    // no address.
    EXPECT_EQ(form.GatewayPanel->GetMemoText(1), "");
    EXPECT_EQ(config::PanelAddress(*form.GatewayPanel), std::nullopt);
    // The static address was not zeroed, so its panel still reads back as the first board's
    // 10.0.0.41.
    EXPECT_EQ(config::PanelAddress(*form.StaticIPPanel), (link::Ipv4Address { 10, 0, 0, 41 }));
    // Entering the empty mask panel fills in the usual mask and enables Apply.
    form.SubMaskPanel->Memo1->setFocus(Qt::MouseFocusReason);
    form.SubMaskPanelEnter();
    EXPECT_EQ(form.SubMaskPanel->GetIPStr(), "255.255.255.0");
    EXPECT_TRUE(form.ApplyBtn->isEnabled());
}

TEST_F(PagesTest, AnEmptiedServerNameIsRefusedAndComesBack)
{
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard&) {});
    const struct {
        const char* typed;
        bool refused;
        const char* after;
    } cases[] = { { "", true, "LANBOARD" }, { "   ", true, "LANBOARD" }, { "NEWNAME", false, "NEWNAME" } };
    for (const auto& c : cases) {
        platform::ClearShownMessageBoxes();
        // Each case first sets LANBOARD and leaves the edit, so LANBOARD is the last accepted
        // name. A refused entry falls back to it.
        form.ServerNameEdit->setText("LANBOARD");
        form.ServerNameEditExit();
        form.ServerNameEdit->setText(c.typed);
        // An empty or all-blank name gives the one message and the edit shows LANBOARD again. A
        // real name is kept.
        form.ServerNameEditExit();
        EXPECT_EQ(test::ShownMessageTexts(),
            c.refused ? std::vector<std::string> { "Server Name is invalid." } : std::vector<std::string> {})
            << c.typed;
        EXPECT_EQ(form.ServerNameEdit->text(), c.after) << c.typed;
    }
}

TEST_F(PagesTest, WirelessRecordsShowAsTheirSettings)
{
    // Mode 1 is ad hoc. There the security box has two items and a zero channel is shown by
    // region: region 1 gives the box's earlier item, "1", while regions 0 and 3 give "11".
    // Security values 3 and 4 both show WPA2-PSK.
    const struct {
        const char* name;
        int mode, channel, region, security;
        const char* shownSecurity;
        const char* shownChannel;
        int securityItems;
    } cases[] = {
        { "WPA2 as 4", 0, 0, 0, 4, "WPA2-PSK", "Auto", 4 },
        { "WPA2 as 3", 0, 0, 0, 3, "WPA2-PSK", "Auto", 4 },
        { "ad hoc, channel 0, region 1: the box's earlier item", 1, 0, 1, 1, "WEP", "1", 2 },
        { "ad hoc, channel 0, region 0: channel 11", 1, 0, 0, 0, "None", "11", 2 },
        { "ad hoc, channel 0, region 3: channel 11", 1, 0, 3, 0, "None", "11", 2 },
        { "ad hoc, channel 6", 1, 6, 2, 0, "None", "6", 2 },
        { "ad hoc record naming WPA: no WPA entries, nothing chosen", 1, 6, 0, 2, "", "6", 2 },
    };
    for (const auto& c : cases) {
        // Each case opens a new board, so no case inherits the state of the one before.
        config::TVeltraneForm& form = OpenOn([&](simboard::SimulatedBoard& b) {
            b.wireless().NetworkMode = c.mode;
            b.wireless().Channel = c.channel;
            b.wireless().Region = c.region;
            b.wireless().Security = c.security;
        });
        EXPECT_EQ(form.WSecurityComboBox->currentText().toStdString(), c.shownSecurity) << c.name;
        EXPECT_EQ(form.WChannelNoComboBox->currentText().toStdString(), c.shownChannel) << c.name;
        EXPECT_EQ(form.WSecurityComboBox->count(), c.securityItems) << c.name;
        // The WEP group is shown only for security 1.
        EXPECT_EQ(form.WEPGroupBox->isHidden(), c.security != 1) << c.name;
        // Loading records never enables Apply.
        EXPECT_FALSE(form.ApplyBtn->isEnabled()) << c.name;
    }
}

TEST_F(PagesTest, ChangingTheNetworkTypeResetsTheSecurity)
{
    // Security 2 shows the WPA group, which the change of network type must then hide.
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) { b.wireless().Security = 2; });
    ASSERT_FALSE(form.WPAGroupBox->isHidden());
    // Choosing item 1 switches to ad hoc. Security goes back to None out of two items, both key
    // groups are hidden, there are 13 channels, and since this is a user's change Apply is
    // enabled.
    Choose(form.WNetworkTypeComboBox, 1);
    EXPECT_EQ(form.WSecurityComboBox->currentText(), "None");
    EXPECT_EQ(form.WSecurityComboBox->count(), 2);
    EXPECT_TRUE(form.WPAGroupBox->isHidden());
    EXPECT_TRUE(form.WEPGroupBox->isHidden());
    EXPECT_EQ(form.WChannelNoComboBox->count(), 13);
    EXPECT_TRUE(form.ApplyBtn->isEnabled());
}

TEST_F(PagesTest, KeysAreEmptiedByTheUsersChoiceOfSizeOrFormatOnly)
{
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) {
        b.wireless().Security = 1;
        b.wireless().WepKeySize = 2;
        b.wireless().WepKeys = { "00112233445566778899AABBCC", "", "", "" };
        b.wireless().Psk = "passphrase-1";
    });
    // Loading keeps the keys and masks them. Only the user's choice of size or format empties
    // them.
    EXPECT_EQ(form.WKeyLEdit[0]->text(), "00112233445566778899AABBCC");
    EXPECT_EQ(form.WKeyLEdit[0]->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.WPreSharedKeyLEdit->text(), "passphrase-1");
    form.WShowKeysCheckBox->setChecked(true);
    EXPECT_EQ(form.WKeyLEdit[0]->echoMode(), QLineEdit::Normal);
    // Size item 0 empties the WEP key and limits it to 10 characters.
    Choose(form.WKeySizeComboBox, 0);
    EXPECT_TRUE(form.WKeyLEdit[0]->text().isEmpty());
    EXPECT_EQ(form.WKeyLEdit[0]->maxLength(), 10);
    // Format item 1 empties the pre-shared key and allows 64 characters.
    Choose(form.WKeyFormatComboBox, 1);
    EXPECT_TRUE(form.WPreSharedKeyLEdit->text().isEmpty());
    EXPECT_EQ(form.WPreSharedKeyLEdit->maxLength(), 64);
}

TEST_F(PagesTest, HexadecimalKeysAreChecked)
{
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) { b.wireless().Security = 1; });
    const struct {
        int keySize;
        const char* key;
        bool accepted;
    } cases[] = {
        { 0, "09afAF12cD", true },
        { 0, "0123g56789", false },
        { 2, "", true },
        { 1, "ghijk", true }, // an ASCII key is not checked
    };
    for (const auto& c : cases) {
        platform::ClearShownMessageBoxes();
        // Apply is not reset between cases, so after each exit it must match that case's outcome
        // by itself. Size 0 takes 10 hex digits, so the "g" is refused, while an empty key and an
        // ASCII key pass.
        Choose(form.WKeySizeComboBox, c.keySize);
        form.WKeyLEdit[1]->setText(c.key);
        // The exit handler returns whether the key was accepted.
        EXPECT_EQ(form.WKeyLEditExit(form.WKeyLEdit[1]), c.accepted) << c.key;
        EXPECT_EQ(form.ApplyBtn->isEnabled(), c.accepted) << c.key;
        EXPECT_EQ(test::ShownMessageTexts().size(), c.accepted ? 0u : 1u) << c.key;
    }
}

TEST_F(PagesTest, TheTrapAddressMustBeAnIpv4AddressOtherThanTheBroadcast)
{
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard&) {});
    const struct {
        const char* text;
        bool accepted;
    } cases[] = { { "192.168.1.100", true }, { "255.255.255.255", false }, { "192.168.1", false }, { "abc", false } };
    for (const auto& c : cases) {
        platform::ClearShownMessageBoxes();
        form.ApplyBtn->setEnabled(false);
        form.SNMPTrapIPLEdit->setText(c.text);
        // Apply is disabled again after setText, so only IPLEditExit can enable it.
        form.ApplyBtn->setEnabled(false);
        // Only a dotted address of four parts passes, and even then not 255.255.255.255. A refused
        // text gives the one format message and leaves Apply disabled.
        form.IPLEditExit();
        EXPECT_EQ(form.ApplyBtn->isEnabled(), c.accepted) << c.text;
        EXPECT_EQ(test::ShownMessageTexts(),
            c.accepted ? std::vector<std::string> {} : std::vector<std::string> { "IP Address format is incorrect !" })
            << c.text;
    }
}

} // namespace
} // namespace veltrane::testing
