// Apply and Reset against a simulated board: what the board receives for an unchanged
// Apply, the checks that send nothing (in both languages), the statuses that end Apply,
// the transaction lock under delayed replies, and the administrator's password change.

#include "config_fixture.h"
#include "config/Restartwait.h"
#include "console/Ippanel.h"
#include "link/Configops.h"
#include "platform/MessagePump.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <optional>

namespace veltrane::testing {
namespace {

using link::OPCODE_GENERAL_EX;
using link::OPCODE_LOGIN;
using link::OPCODE_LOGOUT;
using link::OPCODE_PROTOCOL;
using link::OPCODE_PROTOCOL_EX;
using link::OPCODE_TCPIP_EX;
using link::OPCODE_WIRELESS;

// The password OpenOn logs in with as "admin" when its login argument is true.
constexpr const char* kPassword = "Board-Pw-77";

// The restart wait is replaced by a runner that records each target and answers Found, so Apply
// completes without a real restart. waits_ then tells whether a wait was asked for, and at which
// address.
class ApplyTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        config::SetRestartWaitRunner([this](QWidget*, const config::RestartWaitTarget& target) {
            waits_.push_back(target);
            return config::RestartWaitOutcome::Found;
        });
    }

    void TearDown() override
    {
        config::SetRestartWaitRunner(nullptr);
        // Puts back the default message pump, which the transaction test replaces.
        platform::SetMessagePump({});
        ConfigTest::TearDown();
    }

    // A wireless board with a static address, its gateway on its subnet, and records whose
    // fields a careless Apply would change: WPA2 with a passphrase, a print-data time-out
    // other than the second raw port, the two Internet bytes unequal, SMB off with the
    // Ethernet priority on. The window is opened on it over TCP, logged in.
    config::TVeltraneForm& OpenOn(const std::function<void(simboard::SimulatedBoard&)>& records = {},
        uint32_t networkType = 1, int configType = 0, bool login = true)
    {
        simboard::BoardSetup setup = Board(++host_, "LANBOARD", networkType);
        board_ = &AddBoard(setup);
        board_->tcpIpSettings().Gateway = { 10, 0, 0, 254 };
        board_->protocol().PrintDataTimeout = 120;
        board_->protocol().InternetOn = 1;
        board_->protocol().SmbOn = 0;
        board_->wireless().Security = 4;
        board_->wireless().KeyFormat = 0;
        board_->wireless().Psk = "passphrase-1";
        board_->wireless().WepKeySize = 2;
        board_->wireless().WepKeys = { "00112233445566778899aabbcc", "", "", "" };
        // The test's callback runs after the defaults are set, so its changes override them before
        // the window reads the board.
        if (records)
            records(*board_);
        config::ConfigTarget target = TargetFor(setup);
        target.ConfigdType = configType;
        // When a test calls OpenOn again, the previous window is ended before the next one opens.
        if (form_ != nullptr)
            EndUse(*form_);
        UseTcp(target);
        if (login) {
            // Logs in before the window opens. With login false, the board answers every set with
            // 81 (see the status test).
            EXPECT_EQ(link::Login(target.Id, "admin", kPassword, 0), link::CONFIG_OK);
        }
        form_ = &Open(target);
        // Clears the reads made while opening, the messages and the waits, so that each check sees
        // only what the test itself caused.
        board_->clearRequestLog();
        platform::ClearShownMessageBoxes();
        waits_.clear();
        return *form_;
    }

    simboard::SimulatedBoard& BoardNow() { return *board_; }

    // Apply with the confirmation answered Yes (it is the only question Apply asks).
    static void ApplyYes(config::TVeltraneForm& form)
    {
        // The queued Yes is cleared afterwards, so it cannot answer a later question.
        platform::SetNextAnswer(platform::MessageAnswer::Yes);
        form.ApplyBtnClick();
        platform::ClearNextAnswers();
    }

    // The payload of the set requests of an opcode the board received, oldest first.
    template <typename Record>
    std::vector<Record> Sets(uint32_t opcode) const
    {
        std::vector<Record> records;
        for (const auto& entry : board_->requestLog()) {
            if (entry.discovery || entry.opcode != opcode || entry.direction != link::kDirectionSet)
                continue;
            Record record;
            // Each set request's bytes after the header are unpacked as Record. A record that
            // fails to unpack is reported, but it is still pushed, so the counts stay true.
            EXPECT_TRUE(record.unpack(std::span(entry.raw).subspan(link::TRequestHeader::kSize)));
            records.push_back(record);
        }
        return records;
    }

    std::vector<uint32_t> SetOpcodes() const
    {
        std::vector<uint32_t> opcodes;
        // Login and discovery requests are left out, which leaves only the configuration records
        // Apply sent.
        for (const auto& entry : board_->requestLog())
            if (!entry.discovery && entry.direction == link::kDirectionSet && entry.opcode != OPCODE_LOGIN)
                opcodes.push_back(entry.opcode);
        return opcodes;
    }

    std::vector<config::RestartWaitTarget> waits_;

private:
    int host_ = 60;
    simboard::SimulatedBoard* board_ = nullptr;
    config::TVeltraneForm* form_ = nullptr;
};

TEST_F(ApplyTest, AnUnchangedApplySendsBackWhatWasReadNoAddressTimeOutOrFlagChangedUnasked)
{
    config::TVeltraneForm& form = OpenOn();
    // Copies of the records as read, taken before Apply, to compare against what the board
    // receives.
    const link::TGeneralConfig general = BoardNow().general();
    const link::TTcpIpConfig tcpIp = BoardNow().tcpIpSettings();
    const link::TProtocolConfig protocol = BoardNow().protocol();
    const link::TWirelessConfig wireless = BoardNow().wireless();

    ApplyYes(form);

    EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Save All Configuration ?\n\nLAN board will restart !" });
    EXPECT_EQ(SetOpcodes(), (std::vector<uint32_t> { OPCODE_GENERAL_EX, OPCODE_TCPIP_EX, OPCODE_PROTOCOL_EX,
                                OPCODE_WIRELESS }));
    // Every field as read, except those Apply sets on purpose.
    link::TGeneralConfig expectedGeneral = general;
    // The general and TCP/IP records go back with Format set to 1, whatever value was read.
    expectedGeneral.Format = 1;
    EXPECT_EQ(Sets<link::TGeneralConfig>(OPCODE_GENERAL_EX), std::vector { expectedGeneral });
    link::TTcpIpConfig expectedTcpIp = tcpIp;
    expectedTcpIp.Format = 1;
    EXPECT_EQ(Sets<link::TTcpIpConfig>(OPCODE_TCPIP_EX), std::vector { expectedTcpIp });
    link::TProtocolConfig expectedProtocol = protocol;
    // For this board (network type 1), Apply sends WirelessLink as 1.
    expectedProtocol.WirelessLink = 1;
    EXPECT_EQ(Sets<link::TProtocolConfig>(OPCODE_PROTOCOL_EX), std::vector { expectedProtocol });
    link::TWirelessConfig expectedWireless = wireless;
    // Station name, BSSID, link quality, signal strength and current channel are sent empty or
    // zero, not echoed back.
    expectedWireless.StationName.clear();
    expectedWireless.Bssid.clear();
    expectedWireless.LinkQuality = 0;
    expectedWireless.SignalStrength = 0;
    expectedWireless.CurrentChannel = 0;
    expectedWireless.Channel = 0; // infrastructure: automatic
    EXPECT_EQ(Sets<link::TWirelessConfig>(OPCODE_WIRELESS), std::vector { expectedWireless });
    // The wait is told the address the board keeps, and then the window closes (logout).
    ASSERT_EQ(waits_.size(), 1u);
    EXPECT_EQ(waits_[0].ServerIp, "10.0.0.61");
    EXPECT_EQ(waits_[0].ServerId, link::ServerIdFromMac(BoardNow().setup().mac));
    EXPECT_FALSE(form.isVisible());
    // A logout as the last request shows that the window closed after the wait.
    EXPECT_EQ(BoardNow().requestLog().back().opcode, OPCODE_LOGOUT);
}

TEST_F(ApplyTest, EachCheckShowsItsMessageInBothLanguagesAndSendsNothing)
{
    const struct {
        const char* name;
        std::function<void(config::TVeltraneForm&)> change;
        const char* english;
        const char* japanese;
    } cases[] = {
        { "static address missing", [](auto& f) { f.StaticIPPanel->SetIPStr(""); }, "Please enter IP Address.",
            "IPアドレスを入力してください。" },
        { "mask octet empty", [](auto& f) { f.SubMaskPanel->Memo2->clear(); }, "Please enter Subnet Mask.",
            "サブネットマスクを入力してください。" },
        { "gateway octet empty", [](auto& f) { f.GatewayPanel->Memo4->clear(); }, "Please enter Gateway.",
            "デフォルト ゲートウェイを入力してください。" },
        { "gateway on another subnet",
            [](auto& f) {
                f.StaticIPPanel->SetIPStr("192.168.1.10");
                f.GatewayPanel->SetIPStr("192.168.2.1");
            },
            "IP and gateway in different subnet.", "IPアドレスとデフォルト ゲートウェイのサブネットが異なります。" },
        { "server name with a slash", [](auto& f) { f.ServerNameEdit->setText("LAN/BOARD"); },
            "Server Name is invalid.", "サーバ名が正しくありません。" },
        { "server name with a non-ASCII letter", [](auto& f) { f.ServerNameEdit->setText("LANBÖARD"); },
            "Server Name is invalid.", "サーバ名が正しくありません。" },
        { "passphrase of 7", [](auto& f) { f.WPreSharedKeyLEdit->setText("1234567"); }, "Key length is incorrect.",
            "キーの文字長が正しくありません。" },
        { "hexadecimal key of 63",
            [](auto& f) {
                f.WKeyFormatComboBox->setCurrentIndex(1);
                f.WKeyFormatComboBoxChange(false);
                f.WPreSharedKeyLEdit->setText(QString(63, 'A'));
            },
            "Key length is incorrect.", "キーの文字長が正しくありません。" },
        { "WEP default key too short",
            [](auto& f) {
                f.WSecurityComboBox->setCurrentIndex(1);
                f.WKeyLEdit[0]->setText("0011");
            },
            "Key length is incorrect.", "キーの文字長が正しくありません。" },
        { "WEP key that is not the default too short",
            [](auto& f) {
                f.WSecurityComboBox->setCurrentIndex(1);
                f.WKeyLEdit[2]->setText("0011");
            },
            "Key length is incorrect.", "キーの文字長が正しくありません。" },
        { "WEP key with a g",
            [](auto& f) {
                f.WSecurityComboBox->setCurrentIndex(1);
                f.WKeyLEdit[3]->setText("00112233445566778899AABBCg");
            },
            "Key Type is Hex, so Key must be 0-9 or a-f or A-F.",
            "キーの値が無効です。16進数（0-9, a-f, A-F）で指定してください。" },
        { "SSID of blanks", [](auto& f) { f.WSSIDLEdit->setText("   "); }, "SSID is invalid.", "SSIDは無効です。" },
        { "server name emptied", [](auto& f) { f.ServerNameEdit->setText(""); }, "Server Name is invalid.",
            "サーバ名が正しくありません。" },
        { "ad hoc with no channel chosen",
            [](auto& f) {
                f.WNetworkTypeComboBox->setCurrentIndex(1);
                f.WRegionComboBoxChange();
                f.WChannelNoComboBox->setCurrentIndex(-1);
            },
            "Please select the channel.", "チャンネル番号を選択してください。" },
    };
    for (const char* language : { "English", "Japanese" }) {
        for (const auto& c : cases) {
            // Each window is built in English, and the language is switched only after that, so
            // the message text is chosen when Apply runs.
            console::UiLanguage = "English";
            config::TVeltraneForm& form = OpenOn();
            console::UiLanguage = language;
            c.change(form);
            platform::ClearShownMessageBoxes();
            ApplyYes(form);
            // Picks the English or Japanese text for this round of the outer loop.
            const std::string expected = std::string(language) == "English" ? c.english : c.japanese;
            EXPECT_EQ(test::ShownMessageTexts(), std::vector { expected }) << c.name << ", " << language;
            EXPECT_TRUE(SetOpcodes().empty()) << c.name << ", " << language;
            EXPECT_TRUE(waits_.empty()) << c.name << ", " << language;
            EXPECT_TRUE(form.isVisible()) << c.name << ", " << language;
            // A refused Apply leaves the window's address as the address it was opened on.
            EXPECT_EQ(form.ServerIp, form.Target().Ip) << c.name;
        }
    }
}

TEST_F(ApplyTest, SettingsThatCouldNotBeReadAreNeverSentBack)
{
    for (const char* language : { "English", "Japanese" }) {
        console::UiLanguage = "English";
        config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) {
            // Both protocol reads fail (the extended one and the plain one), so the protocol page
            // is never filled from the board.
            b.faults().statusFor[link::OPCODE_PROTOCOL_EX] = 5;
            b.faults().statusFor[OPCODE_PROTOCOL] = 5;
        });
        // The faults are cleared once the window is open, so any set would go through. Nothing is
        // sent even so.
        BoardNow().faults().statusFor.clear();
        console::UiLanguage = language;
        ApplyYes(form);
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> { std::string(language) == "English"
                    ? "These settings could not be read from the LAN board. Reset reads them again."
                    : "LAN ボードから設定を読み込めませんでした。リセットで読み込み直してください。" })
            << language;
        EXPECT_TRUE(SetOpcodes().empty()) << language;
        EXPECT_TRUE(waits_.empty()) << language;
        EXPECT_TRUE(form.isVisible()) << language;
    }
}

TEST_F(ApplyTest, SsidAndKeysAreMeasuredInTheBytesSentSoNoneArrivesCut)
{
    const QString kanji(1, QChar(0x7121)); // three bytes in the record
    const struct {
        const char* name;
        std::function<void(config::TVeltraneForm&)> change;
        const char* refusal; // none: sent whole
    } cases[] = {
        { "SSID of 11 kanji, 33 bytes", [&](auto& f) { f.WSSIDLEdit->setText(kanji.repeated(11)); },
            "SSID is invalid." },
        { "passphrase of 40 accented letters, 80 bytes",
            [](auto& f) { f.WPreSharedKeyLEdit->setText(QString(40, QChar(0xE9))); }, "Key length is incorrect." },
        { "5-letter WEP key with an accented letter, 6 bytes",
            [](auto& f) {
                f.WSecurityComboBox->setCurrentIndex(1);
                // Key size index 1 with "abcd" plus U+00E9: five characters, but six bytes.
                f.WKeySizeComboBox->setCurrentIndex(1);
                f.WKeyComboBoxChange(false);
                f.WKeyLEdit[0]->setText(QString("abcd") + QChar(0xE9));
            },
            "Key length is incorrect." },
        { "SSID of 10 kanji, 30 bytes", [&](auto& f) { f.WSSIDLEdit->setText(kanji.repeated(10)); }, nullptr },
    };
    for (const auto& c : cases) {
        config::TVeltraneForm& form = OpenOn();
        c.change(form);
        // The SSID is read back from the edit, so the sent record can be compared with exactly the
        // text the edit holds.
        const std::string ssid = form.WSSIDLEdit->text().toStdString();
        platform::ClearShownMessageBoxes();
        ApplyYes(form);
        if (c.refusal != nullptr) {
            EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { c.refusal }) << c.name;
            EXPECT_TRUE(SetOpcodes().empty()) << c.name;
        } else {
            const auto wireless = Sets<link::TWirelessConfig>(OPCODE_WIRELESS);
            ASSERT_EQ(wireless.size(), 1u) << c.name;
            EXPECT_EQ(wireless[0].Ssid, ssid) << c.name;
        }
    }
}

TEST_F(ApplyTest, TextsLeftUnchangedGoBackByteForByteEvenWhenTheyAreNoUtf8OrLongerThanTheirEdit)
{
    // Texts another tool gave the board: Shift_JIS bytes, which are no UTF-8, and a
    // description longer than the edit takes.
    const std::string shiftJis = "\x83\x65\x83\x58\x83\x67"; // "テスト"
    config::TVeltraneForm& form = OpenOn([&](simboard::SimulatedBoard& b) {
        // Fifty-one characters, longer than the description edit takes.
        b.general().Description = std::string(51, 'd');
        b.general().Workgroup = "WG" + shiftJis;
        b.wireless().Ssid = "AP-" + shiftJis;
        b.wireless().Psk = "pass-" + shiftJis;
    });
    const link::TGeneralConfig general = BoardNow().general();
    const link::TWirelessConfig wireless = BoardNow().wireless();

    ApplyYes(form);

    const auto generalSent = Sets<link::TGeneralConfig>(OPCODE_GENERAL_EX);
    ASSERT_EQ(generalSent.size(), 1u);
    // Unchanged fields go back byte for byte. They are neither truncated to the edit nor converted
    // through UTF-8.
    EXPECT_EQ(generalSent[0].Description, general.Description);
    EXPECT_EQ(generalSent[0].Workgroup, general.Workgroup);
    const auto wirelessSent = Sets<link::TWirelessConfig>(OPCODE_WIRELESS);
    ASSERT_EQ(wirelessSent.size(), 1u);
    EXPECT_EQ(wirelessSent[0].Ssid, wireless.Ssid);
    EXPECT_EQ(wirelessSent[0].Psk, wireless.Psk);
}

TEST_F(ApplyTest, SecondRowClashesOnlyWhenItIsAPort)
{
    const struct {
        const char* name;
        int configType;
        const char* port1;
        const char* port2;
        bool refused;
    } cases[] = {
        { "second raw port equal to the first", 2, "9100", "9100", true },
        { "both raw ports 0", 2, "0", "0", false },
        { "print-data time-out equal to the raw port", 0, "9100", "9100", false },
    };
    for (const auto& c : cases) {
        config::TVeltraneForm& form = OpenOn({}, 0, c.configType);
        form.Port1Edit->setText(c.port1);
        form.Port2Edit->setText(c.port2);
        platform::ClearShownMessageBoxes();
        form.ApplyBtnClick(); // the confirmation is answered No
        // Only the first message matters. A refusal replaces the confirmation; otherwise the
        // confirmation comes first and its No sends nothing.
        EXPECT_EQ(test::ShownMessageTexts().front(),
            c.refused ? "TCP Port1 and Port2 must be different !" : "Save All Configuration ?\n\nLAN board will restart !")
            << c.name;
        EXPECT_TRUE(SetOpcodes().empty()) << c.name;
    }
}

TEST_F(ApplyTest, DhcpHiddenManualDnsAndUncheckedSettingsDoNotBlockApplyNorInventAnAddress)
{
    config::TVeltraneForm& form = OpenOn([](simboard::SimulatedBoard& b) {
        // DHCP with no static address, and the manual-DNS flag on with no server, exercise checks
        // that apply only to visible, checked settings.
        b.tcpIpSettings().DhcpOn = 1;
        b.tcpIpSettings().Ip = {};
        // The hidden manual-DNS box checked with no server in it.
        b.tcpIpSettings().ManualDnsOn = 1;
        b.tcpIpSettings().ManualDns = {};
        // Keys of a security system not chosen are not checked.
        b.wireless().WepKeys = { "short", "", "", "" };
    });
    ASSERT_TRUE(form.AutoIPRadioBtn->isChecked());
    ASSERT_TRUE(form.DNSCheckBox->isChecked());
    const std::string currentIp = form.ServerIp;

    ApplyYes(form);

    // Only the confirmation is shown. If a refusal slipped in, the last text is printed.
    EXPECT_EQ(test::ShownMessageTexts().size(), 1u) << test::ShownMessageTexts().back();
    const auto tcpIp = Sets<link::TTcpIpConfig>(OPCODE_TCPIP_EX);
    ASSERT_EQ(tcpIp.size(), 1u);
    EXPECT_EQ(tcpIp[0].Ip, (link::Ipv4Address {})) << "an empty panel was sent as an address";
    EXPECT_EQ(tcpIp[0].ManualDns, (link::Ipv4Address {}));
    // DHCP stays on, so the board is expected to take its address from DHCP, not from the empty
    // panel.
    EXPECT_EQ(tcpIp[0].DhcpOn, 1);
    // Under DHCP the server keeps the address it has: the wait looks for that one.
    ASSERT_EQ(waits_.size(), 1u);
    EXPECT_EQ(waits_[0].ServerIp, currentIp);
}

TEST_F(ApplyTest, NoSendsNothingAndKeepsTheAddress)
{
    config::TVeltraneForm& form = OpenOn();
    form.StaticIPPanel->SetIPStr("10.0.0.99");
    platform::SetNextAnswer(platform::MessageAnswer::No);
    form.ApplyBtnClick();
    EXPECT_TRUE(SetOpcodes().empty());
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(form.ServerIp, "10.0.0.61");
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ApplyTest, StatusEightyOneOnTheGeneralRecordClosesAtOnceAndLogsOut)
{
    // Not logged in: the board answers every set with 81.
    config::TVeltraneForm& form = OpenOn({}, 1, 0, false);
    ApplyYes(form);
    EXPECT_EQ(test::ShownMessageTexts(),
        (std::vector<std::string> {
            "Save All Configuration ?\n\nLAN board will restart !", std::string(link::kLoggedOutMessage) }));
    // No record after the general one is attempted.
    EXPECT_EQ(SetOpcodes(), std::vector<uint32_t> { OPCODE_GENERAL_EX });
    EXPECT_TRUE(waits_.empty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(BoardNow().requestLog().back().opcode, OPCODE_LOGOUT);
}

TEST_F(ApplyTest, FailedSendsAreReportedAndOnlyASentRecordLeadsToTheWaitAndTheClose)
{
    const struct {
        const char* name;
        std::vector<uint32_t> failing;
        std::vector<std::string> errors;
        bool waits;
        bool moves; // the wait looks for the board, and the window keeps it, at the new address
    } cases[] = {
        { "every send fails: no success, no wait",
            { OPCODE_GENERAL_EX, OPCODE_TCPIP_EX, OPCODE_PROTOCOL_EX, OPCODE_PROTOCOL, OPCODE_WIRELESS },
            { "Error in setting General Configuration !", "Error in setting TCP/IP !", "Error in setting Protocol !",
                "Error in setting Wireless !" },
            false, false },
        { "TCP/IP fails alone: reported, the board restarts at the address it has", { OPCODE_TCPIP_EX },
            { "Error in setting TCP/IP !" }, true, false },
        { "only TCP/IP goes through: it counts as sent",
            { OPCODE_GENERAL_EX, OPCODE_PROTOCOL_EX, OPCODE_PROTOCOL, OPCODE_WIRELESS },
            { "Error in setting General Configuration !", "Error in setting Protocol !", "Error in setting Wireless !" },
            true, true },
    };
    for (const auto& c : cases) {
        config::TVeltraneForm& form = OpenOn();
        for (const uint32_t opcode : c.failing)
            BoardNow().faults().statusFor[opcode] = 5;
        form.StaticIPPanel->SetIPStr("10.0.0.99");
        ApplyYes(form);
        std::vector<std::string> expected { "Save All Configuration ?\n\nLAN board will restart !" };
        expected.insert(expected.end(), c.errors.begin(), c.errors.end());
        EXPECT_EQ(test::ShownMessageTexts(), expected) << c.name;
        const std::string address = c.moves ? "10.0.0.99" : form.Target().Ip;
        ASSERT_EQ(waits_.size(), c.waits ? 1u : 0u) << c.name;
        if (c.waits) {
            EXPECT_EQ(waits_[0].ServerIp, address) << c.name;
        }
        // The window closes exactly when a wait was started, that is, when at least one record was
        // sent.
        EXPECT_EQ(form.isVisible(), !c.waits) << c.name;
        // The new static address only once the board took the TCP/IP record.
        EXPECT_EQ(form.ServerIp, address) << c.name;
    }
}

TEST_F(ApplyTest, WhileATransactionRunsApplyResetClosePageChangeAndInputAreRefused)
{
    // A pump that serves events lets queued calls run while the window waits on a reply.
    platform::SetMessagePump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    config::TVeltraneForm& form = OpenOn();
    // Replies come late: each set keeps the window waiting over a receive time-out.
    BoardNow().faults().replyDelayMs = 1500;
    int attempts = 0;
    BoardNow().setRequestObserver([&](const simboard::RequestLogEntry& entry) {
        // Acts only on the first general set; attempts also proves that the observer ran.
        if (entry.opcode != OPCODE_GENERAL_EX || attempts++ > 0)
            return;
        // Queued on the form, so it runs from the pump in the middle of the transaction. There it
        // tries Apply, Reset, Close, Escape, a tab change and typing, and each of them must be
        // refused.
        QMetaObject::invokeMethod(
            &form,
            [&form] {
                EXPECT_TRUE(form.Busy());
                QTest::mouseClick(form.ApplyBtn, Qt::LeftButton);
                form.ApplyBtn->click();
                form.ResetBtn->click();
                form.CloseBtn->click();
                form.close();
                QTest::keyClick(&form, Qt::Key_Escape);
                const QRect tab = form.PageControl->tabBar()->tabRect(form.PageControl->indexOf(form.ProtocolTabSt));
                QTest::mouseClick(form.PageControl->tabBar(), Qt::LeftButton, {}, tab.center());
                form.PageControl->setCurrentWidget(form.ProtocolTabSt);
                QTest::keyClicks(form.ServerNameEdit, "X");
            },
            Qt::QueuedConnection);
    });
    const QString name = form.ServerNameEdit->text();

    ApplyYes(form);

    EXPECT_GT(attempts, 0);
    EXPECT_EQ(SetOpcodes(), (std::vector<uint32_t> { OPCODE_GENERAL_EX, OPCODE_TCPIP_EX, OPCODE_PROTOCOL_EX,
                                OPCODE_WIRELESS }));
    // Only the confirmation was shown: none of the refused actions showed a message or started a
    // second Apply.
    EXPECT_EQ(test::ShownMessageTexts().size(), 1u);
    EXPECT_EQ(waits_.size(), 1u);
    EXPECT_EQ(form.PageControl->currentWidget(), form.GeneralTabSt);
    EXPECT_EQ(form.ServerNameEdit->text(), name) << "typing reached the window";
    EXPECT_EQ(Sets<link::TGeneralConfig>(OPCODE_GENERAL_EX).at(0).ServerName, name.toStdString());
    const auto log = BoardNow().requestLog();
    // Exactly one logout: the closes tried while Busy did not end the session early.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.opcode == OPCODE_LOGOUT; }), 1);
    EXPECT_FALSE(form.Busy());
    // The observer captures attempts and form by reference, so it is removed before they go out of
    // scope.
    BoardNow().setRequestObserver({});
}

TEST_F(ApplyTest, ResetReadsTheActivePageAgainAndTurnsApplyOff)
{
    config::TVeltraneForm& form = OpenOn();
    form.ServerNameEdit->setText("EDITED");
    form.StaticIPPanel->SetIPStr("10.0.0.98");
    ASSERT_TRUE(form.ApplyBtn->isEnabled());
    // Reset on the General page restores the name and the address as read, and turns Apply off.
    form.ResetBtn->click();
    EXPECT_EQ(form.ServerNameEdit->text(), "LANBOARD");
    EXPECT_EQ(form.StaticIPPanel->GetIPStr(), "10.0.0.61");
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
    form.PageControl->setCurrentWidget(form.ProtocolTabSt);
    form.Port1Edit->setText("9200");
    BoardNow().clearRequestLog();
    // On the Protocol page, Reset restores the port by re-reading only the extended protocol
    // record.
    form.ResetBtn->click();
    EXPECT_EQ(form.Port1Edit->text(), "9100");
    EXPECT_EQ(Opcodes(BoardNow()), std::vector<uint32_t> { OPCODE_PROTOCOL_EX });
}

TEST_F(ApplyTest, ReplaceTextReplacesTheFirstPlaceholderOrRemovesItWithTheNextCharacter)
{
    EXPECT_EQ(config::ReplaceText("Keyn is MaxLen long", "Keyn", "Key 2"), "Key 2 is MaxLen long");
    // Only the first occurrence is replaced.
    EXPECT_EQ(config::ReplaceText("Keyn Keyn", "Keyn", "A"), "A Keyn");
    // An empty replacement also removes the character after the placeholder, here the space.
    EXPECT_EQ(config::ReplaceText("Keyn is long", "Keyn", ""), "is long");
    EXPECT_EQ(config::ReplaceText("no placeholder", "Keyn", "A"), "no placeholder");
}

class AdministratorTest : public ApplyTest {
protected:
    // The login requests the board received: mode, user name and password.
    std::vector<std::tuple<uint32_t, std::string, std::string>> Logins()
    {
        std::vector<std::tuple<uint32_t, std::string, std::string>> logins;
        for (const auto& entry : BoardNow().requestLog()) {
            if (entry.opcode != OPCODE_LOGIN)
                continue;
            link::TRequestHeader header;
            EXPECT_TRUE(header.unpack(entry.raw));
            // The header's Direction field is the login mode: 1 for the change, 0 for the login
            // that follows.
            logins.emplace_back(header.Direction, link::LoginUserName(header), link::LoginPassword(header));
        }
        return logins;
    }

    static void Set(config::TVeltraneForm& form, const QString& user, const QString& password, const QString& retyped)
    {
        form.UserEdit->setText(user);
        form.NewPasswdEdit->setText(password);
        form.RePasswdEdit->setText(retyped);
        form.SetBitBtn->click();
    }
};

TEST_F(AdministratorTest, RefusedEntriesSendNothing)
{
    const struct {
        const char* name;
        QString user, password, retyped;
        const char* message;
    } cases[] = {
        { "no user name", "  ", "NewPw-1", "NewPw-1", "User Name is empty !" },
        { "retyped missing", "admin", "NewPw-1", "", "Password is different !" },
        { "retyped with a trailing blank", "admin", "NewPw-1", "NewPw-1 ", "Password is different !" },
        { "both empty: no server without a password", "admin", "", "", "Password is empty !" },
        { "both two blanks", "admin", "  ", "  ", "Password is empty !" },
    };
    config::TVeltraneForm& form = OpenOn();
    form.PageControl->setCurrentWidget(form.UserAccountTabSt);
    for (const auto& c : cases) {
        platform::ClearShownMessageBoxes();
        Set(form, c.user, c.password, c.retyped);
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { c.message }) << c.name;
        EXPECT_TRUE(Logins().empty()) << c.name;
    }
}

TEST_F(AdministratorTest, TheChangeLogsInWithModeOneThenModeZeroWithTheNewPassword)
{
    config::TVeltraneForm& form = OpenOn();
    form.PageControl->setCurrentWidget(form.UserAccountTabSt);
    Set(form, "boss", "NewPw-1", "NewPw-1");
    EXPECT_EQ(Logins(), (std::vector<std::tuple<uint32_t, std::string, std::string>> {
                            { 1, "boss", "NewPw-1" }, { 0, "boss", "NewPw-1" } }));
    EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Success in setting New Password !" });
    EXPECT_EQ(form.LoginUser, "boss");
    EXPECT_EQ(BoardNow().adminUser(), "boss");
    EXPECT_TRUE(form.NewPasswdEdit->text().isEmpty());
    EXPECT_TRUE(form.isVisible());
    // The window goes on under the new login: Apply's sets are taken.
    ApplyYes(form);
    EXPECT_EQ(waits_.size(), 1u);
}

TEST_F(AdministratorTest, AFailedLoginAfterTheChangeIsReportedAndEndsTheSession)
{
    config::TVeltraneForm& form = OpenOn();
    form.PageControl->setCurrentWidget(form.UserAccountTabSt);
    // The board takes the change, then refuses the login that follows.
    BoardNow().setRequestObserver([this](const simboard::RequestLogEntry& entry) {
        // The refusal is switched on at the mode-1 request, so the change succeeds and the mode-0
        // login after it fails.
        if (entry.opcode == OPCODE_LOGIN && entry.direction == 1)
            BoardNow().faults().statusFor[OPCODE_LOGIN] = link::CONFIG_LOGIN_INCORRECT;
    });
    Set(form, "admin", "NewPw-1", "NewPw-1");
    BoardNow().setRequestObserver({});
    EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> {
                                  "Success in setting New Password !\n\nLogging in with the new password failed.\n"
                                  "Please login again." });
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(BoardNow().requestLog().back().opcode, OPCODE_LOGOUT);
    EXPECT_EQ(form.LoginUser, "admin");
}

TEST_F(AdministratorTest, ARefusedChangeIsReportedAndLeavesTheLogin)
{
    // Not logged in: the board refuses the mode-1 request, and no mode-0 login follows.
    config::TVeltraneForm& form = OpenOn({}, 1, 0, false);
    Set(form, "admin", "NewPw-1", "NewPw-1");
    EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Error in setting New Password !" });
    EXPECT_EQ(std::get<0>(Logins().at(0)), 1u);
    EXPECT_EQ(Logins().size(), 1u);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(AdministratorTest, AccountListRulesAndThePasswordsForgottenAtClose)
{
    config::TVeltraneForm& form = OpenOn();
    form.LoadUserAccounts();
    const struct {
        const char* name;
        QString user, password;
        const char* message; // none: added
    } cases[] = {
        { "both empty", " ", " ", "User Name and Password are empty !" },
        { "no name", "", "pw", "User Name is empty !" },
        { "admin in other case", "AdMin", "pw", "User Name should not be \"admin\" !" },
        { "anonymous", "anonymous", "pw", "User Name should not be \"anonymous\" !" },
        { "no password", "alice", "  ", "Password is empty !" },
        { "a longer name beginning with admin", "admins", "pw-1", nullptr },
        { "the same name in other case", "ADMINS", "pw-2", "User existed already !" },
        { "another", "bob", "pw-3", nullptr },
    };
    for (const auto& c : cases) {
        platform::ClearShownMessageBoxes();
        form.AddUserLEdit->setText(c.user);
        form.AddPasswdLEdit->setText(c.password);
        form.AddBitBtnClick();
        EXPECT_EQ(test::ShownMessageTexts(), c.message ? std::vector<std::string> { c.message } : std::vector<std::string> {})
            << c.name;
    }
    // The two accepted names, admins and bob, give the two rows. The password column is masked.
    ASSERT_EQ(form.UserListView->topLevelItemCount(), 2);
    EXPECT_EQ(form.UserListView->topLevelItem(1)->text(2), "***************");
    // Deleting sends the row's own password.
    form.UserListView->setCurrentItem(form.UserListView->topLevelItem(1));
    ASSERT_TRUE(form.DeleteBitBtn->isEnabled());
    BoardNow().clearRequestLog();
    form.DeleteBitBtnClick();
    // Deleting bob sends the password kept for his row, pw-3.
    const auto deletes = Sets<link::TUserAccountRequest>(link::OPCODE_USER_ACCOUNT);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].Command, "Delete");
    EXPECT_EQ(deletes[0].UserName, "bob");
    EXPECT_EQ(deletes[0].Password, "pw-3");
    EXPECT_EQ(form.UserListView->topLevelItemCount(), 1);

    form.NewPasswdEdit->setText("typed");
    form.close();
    // Closing the window empties the new-password edit and every kept account password.
    EXPECT_TRUE(form.NewPasswdEdit->text().isEmpty());
    for (const QString& password : form.AccountPasswords)
        EXPECT_TRUE(password.isEmpty());
}

} // namespace
} // namespace veltrane::testing
