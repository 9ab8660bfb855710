// The debug panel under the tests' debug-mode setting: the window's debug layout, the
// summaries of the selected node, the bus version on the application label, the memo's
// search and small buttons, the gauge, Print Test Page through the spooler into a PDF,
// the ping reply, the refusals without a selection, and the debug memo file at close.
// Without the setting nothing of it shows.

#include "console/Debugpanel.h"
#include "device_fixture.h"
#include "link/Debugprint.h"
#include "tests/support/Debugmodeon.h"
#include "tools/simspool/SimulatedSpooler.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cstdlib>
#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    // Puts a newline between lines and none at the end, the form QPlainTextEdit's plain text has;
    // an empty vector gives an empty string.
    std::string Joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += (text.empty() ? "" : "\n") + line;
        return text;
    }

    // The device fixture's form in debug mode (the setting lives longer than the form).
    class DebugPanelTest : public DeviceFixture {
    protected:
        // Points XDG_STATE_HOME at a folder of the test, after saving the old value, so the debug
        // memo file is written there rather than in the user's state folder.
        void SetUp() override
        {
            DeviceFixture::SetUp();
            // qgetenv gives a null array when the variable is unset, which TearDown tells apart
            // from an empty value.
            saved_ = qgetenv("XDG_STATE_HOME");
            qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Folder() + "/state"));
        }

        void TearDown() override
        {
            // The test-page PDF path and the spooler are cleared before the base teardown runs.
            console::TMainFm::TestPagePdfForTests.clear();
            platform::InstallSpooler(nullptr);
            DeviceFixture::TearDown();
            // Restores the variable: unset when it was unset before, otherwise its old value.
            if (saved_.isNull())
                qunsetenv("XDG_STATE_HOME");
            else
                qputenv("XDG_STATE_HOME", saved_);
        }

        console::TDebugPanel& Panel() { return *Form().DebugPanel; }

        // Replaces the whole memo text, lines joined by newlines with none at the end.
        void SetMemo(const QStringList& lines) { Panel().Memo->setPlainText(lines.join('\n')); }

        // As a member it is on from construction to destruction of the fixture, around the form's
        // whole life.
        DebugModeOn debugMode_;
        QByteArray saved_;
    };

    // With debug mode on, the window takes the debug size and shows the debug panel and its
    // controls.
    TEST_F(DebugPanelTest, ThePanelStandsBesideTheMainPanelInAWindowOf1120By700)
    {
        console::TMainFm& form = CreateMainForm();
        EXPECT_TRUE(console::DebugMode);
        EXPECT_FALSE(form.DebugPanel->isHidden());
        EXPECT_FALSE(form.findChild<QWidget*>("DebugSplitter")->isHidden());
        // 1120 x 700, as far as the screen's work area holds it (the window is never larger:
        // the offscreen screen of the tests is narrower).
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The expected size is the debug size clipped to the work area on each axis.
        const QSize size(std::min(console::TMainFm::kDebugWidth, area.width()),
            std::min(console::TMainFm::kDebugHeight, area.height()));
        EXPECT_EQ(form.size(), size);
        // The size taken is also stored in the user settings.
        EXPECT_EQ(UserValue("MainForm Width"), std::to_string(size.width()));
        EXPECT_EQ(UserValue("MainForm Height"), std::to_string(size.height()));
        // The main panel keeps the width the window had; the debug panel takes the rest.
        EXPECT_EQ(form.MainPanel->width(), console::TMainFm::kMinWidth);
        EXPECT_GT(form.DebugPanel->x(), form.MainPanel->x() + form.MainPanel->width());
        // The debug panel's right edge is the window's.
        EXPECT_EQ(form.DebugPanel->x() + form.DebugPanel->width(), form.width());
        for (const char* name : { "Panel_AppInfo", "AppInfoLabel", "CGauge", "BitBtn_Use1", "BitBtn_Use2",
                 "BitBtn_Use3", "ALMemo", "InfoMemo", "Memo", "Panel_DebugBtn", "Btn_ClearMemo", "Btn_StopMemo",
                 "Edit_FindText", "Btn_FindMemo", "Btn_Next", "Btn_Test", "Btn_DeviceDriverInfo" })
            EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
        EXPECT_EQ(form.DebugPanel->BitBtn_Use1->text(), "Restart Server");
        EXPECT_EQ(form.DebugPanel->BitBtn_Use2->text(), "Upgrade Firmware");
        EXPECT_EQ(form.DebugPanel->BitBtn_Use3->text(), "Print Test Page");
        EXPECT_EQ(form.DebugPanel->Label_BroadCast->text(), "BroadCast : ");
        EXPECT_EQ(form.DebugPanel->Label_PCListen->text(), "PC Listen : ");
        ASSERT_NE(form.IdIcmpClient1, nullptr);
        EXPECT_EQ(form.IdIcmpClient1->ReceiveTimeout, 100);
    }

    // Selecting a server, then a device, writes each one's summary into the info memo; the bus
    // version is added to the application label once.
    TEST_F(DebugPanelTest, SelectingANodeWritesItsSummaryAndTheBusVersionJoinsTheLabel)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1", "desk-9", 2) }, 1);
        console::TMainFm& form = Form();
        // The bus version follows the label's own text after " / ".
        EXPECT_EQ(Panel().AppInfoLabel->text(), "AppInfoLabel / 1.0.0");

        Select(form, server);
        form.Action_UDSClickExecute();
        const console::ServerData& record = *console::ServerOf(server);
        // The memo is compared whole with the record's summary lines, joined as Joined does.
        EXPECT_EQ(Panel().InfoMemo->toPlainText().toStdString(), Joined(console::ServerSummaryLines(record)));
        EXPECT_NE(Panel().InfoMemo->toPlainText().indexOf(QString::fromStdString(
                      " TcpBus Handle : [" + console::BusHandleHex(record.BusHandle) + "]")),
            -1);
        EXPECT_NE(Panel().InfoMemo->toPlainText().indexOf(" Configd Type : [UDS]"), -1);

        // The memo is cleared first: only the device's lines stand in it.
        Select(form, server->child(0));
        form.Action_UDSClickExecute();
        EXPECT_EQ(Panel().InfoMemo->toPlainText().toStdString(),
            Joined(console::DeviceSummaryLines(*console::DeviceOf(server->child(0)))));
        EXPECT_NE(Panel().InfoMemo->toPlainText().indexOf(" Owner : \t\tdesk-9"), -1);

        // A second bus found later adds nothing more to the label.
        EXPECT_EQ(form.ConnectUDS(server), 1);
        EXPECT_EQ(Panel().AppInfoLabel->text(), "AppInfoLabel / 1.0.0");
    }

    // A summary taller than its memo (the Japanese fonts make the server's so) opened
    // scrolled to its end, its first lines out of view.
    TEST_F(DebugPanelTest, ASummaryTallerThanItsMemoShowsFromItsFirstLine)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1", "desk-9", 2) }, 1);
        console::TMainFm& form = Form();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QPlainTextEdit* memo = Panel().InfoMemo;
        // Room for about three lines: fewer than either summary has.
        memo->setFixedHeight(3 * memo->fontMetrics().lineSpacing());
        // The server comes again after the device, so scrolling is checked on a first summary, on
        // a replacement, and on return.
        for (QTreeWidgetItem* node : { server, server->child(0), server }) {
            Select(form, node);
            form.Action_UDSClickExecute();
            QApplication::processEvents();
            // Ensures the summary overflows; without it the scroll check would pass without
            // testing anything.
            ASSERT_GT(memo->verticalScrollBar()->maximum(), 0) << "the summary fits: no case";
            EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
            // The block at the memo's top-left corner is the first line.
            EXPECT_EQ(memo->cursorForPosition(QPoint(4, 4)).blockNumber(), 0);
        }
    }

    TEST_F(DebugPanelTest, FindAndNextSelectTheMatchItself)
    {
        CreateQuietForm();
        // Lines 0 to 2 hold 5, 0 and 7 characters; "needle" stands at position 4 of line 3.
        SetMemo({ "alpha", "", "bravo-7", "abcneedle here", "a NEEDLE again", "last line" });
        const struct {
            const char* name;
            QString text;
            const char* button;
            int caretLine; // -1: leave the caret where the case before left it
            int start; // -1: nothing found, the selection stays
            int length;
        } cases[] = {
            { "Find from the top", "needle", "Btn_FindMemo", 0, 18, 6 },
            { "Next from the match", "needle", "Btn_Next", -1, 32, 6 },
            { "case ignored", "NeEdLe", "Btn_FindMemo", 5, 18, 6 },
            { "Next from the last line finds nothing", "line", "Btn_Next", 5, -1, 0 },
            { "no match changes nothing", "zulu", "Btn_FindMemo", 2, -1, 0 },
            { "an empty text finds nothing", "", "Btn_FindMemo", 1, -1, 0 },
        };
        for (const auto& c : cases) {
            QPlainTextEdit* memo = Panel().Memo;
            if (c.caretLine >= 0) {
                // A cursor made on a line's block sits at that line's start with no selection.
                QTextCursor caret(memo->document()->findBlockByNumber(c.caretLine));
                memo->setTextCursor(caret);
            }
            const QTextCursor before = memo->textCursor();
            Panel().Edit_FindText->setText(c.text);
            Form().findChild<QPushButton*>(c.button)->click();
            const QTextCursor after = memo->textCursor();
            // A failed search must leave both position and anchor, so neither caret nor selection
            // moves.
            if (c.start < 0) {
                EXPECT_EQ(after.position(), before.position()) << c.name;
                EXPECT_EQ(after.anchor(), before.anchor()) << c.name;
                continue;
            }
            EXPECT_EQ(after.selectionStart(), c.start) << c.name;
            EXPECT_EQ(after.selectionEnd() - after.selectionStart(), c.length) << c.name;
            // Compared in upper case because the selection keeps the memo's own case.
            EXPECT_EQ(after.selectedText().toUpper(), c.text.toUpper()) << c.name;
        }
    }

    // Stop Memo's caption alternates with each click; Clear empties the memo.
    TEST_F(DebugPanelTest, StopMemoTogglesItsCaptionAndClearEmptiesTheMemo)
    {
        CreateQuietForm();
        QPushButton* stop = Panel().Btn_StopMemo;
        EXPECT_EQ(stop->text(), "Stop Memo");
        stop->click();
        EXPECT_EQ(stop->text(), "Go Memo");
        stop->click();
        EXPECT_EQ(stop->text(), "Stop Memo");
        SetMemo({ "one", "two" });
        Panel().Btn_ClearMemo->click();
        EXPECT_TRUE(Panel().Memo->toPlainText().isEmpty());
    }

    // Values below 0 show as 0 and above 100 as 100; e.g. -5 shows 0 and 250 shows 100.
    TEST_F(DebugPanelTest, TheGaugeIsClampedToAPercentage)
    {
        console::TMainFm& form = CreateQuietForm();
        for (const auto& [percent, shown] : { std::pair { -5, 0 }, { 0, 0 }, { 42, 42 }, { 100, 100 }, { 250, 100 } }) {
            form.MainGaugeProgress(percent);
            EXPECT_EQ(Panel().CGauge->value(), shown) << percent;
        }
        // After the last value, 250 shown as 100, the bar's text reads "100%".
        EXPECT_EQ(Panel().CGauge->text(), "100%");
    }

    // Each debug button clicked without the selection it needs shows exactly one box, captioned
    // with the application title.
    TEST_F(DebugPanelTest, ButtonsWithoutTheirSelectionSaySo)
    {
        console::TMainFm& form = CreateQuietForm();
        Merge(form, { Found("LB1", kServerIp, 1) });
        const struct {
            const char* button;
            bool serverSelected;
            const char* message;
        } cases[] = {
            { "BitBtn_Use1", false, "Please select a Server !" },
            { "BitBtn_Use2", false, "Please select a Server !" },
            { "BitBtn_Use3", true, "Please select a MFP or printer !" },
            { "Btn_Test", true, "Please select a device !" },
            { "Btn_DeviceDriverInfo", false, "Please select a device !" },
        };
        for (const auto& c : cases) {
            // Both the selection and the current item are cleared, so a case never inherits the
            // one before.
            form.UDSTreeView->clearSelection();
            form.UDSTreeView->setCurrentItem(nullptr);
            // A selected server is still not the device or printer those buttons need.
            if (c.serverSelected)
                Select(form, NodeNamed(form, "LB1"));
            platform::ClearShownMessageBoxes();
            form.findChild<QPushButton*>(c.button)->click();
            const auto boxes = platform::ShownMessageBoxes();
            ASSERT_EQ(boxes.size(), 1u) << c.button;
            EXPECT_EQ(boxes[0].request.text, c.message) << c.button;
            EXPECT_EQ(boxes[0].request.caption, console::ApplicationTitle()) << c.button;
        }
    }

    // Two printers whose names differ only in case check that the name must match exactly.
    class PrintTestPageTest : public DebugPanelTest {
    protected:
        void SetUp() override
        {
            DebugPanelTest::SetUp();
            simspool::SpoolScenario scenario;
            for (const char* name : { "Quill Office", "quill office" }) {
                simspool::SimPrinter printer;
                printer.name = name;
                printer.port = "USB001";
                printer.driver = "Quill Driver";
                scenario.printers.push_back(printer);
            }
            // The spooler is made from the scenario and installed; TestPagePdfForTests sends the
            // test page into pdf_.
            spooler_ = std::make_unique<simspool::SimulatedSpooler>(scenario);
            platform::InstallSpooler(spooler_.get());
            pdf_ = QString::fromStdString(Folder() + "/page.pdf");
            console::TMainFm::TestPagePdfForTests = pdf_;
        }

        void TearDown() override
        {
            // The base teardown uninstalls the spooler before it is destroyed here.
            DebugPanelTest::TearDown();
            spooler_.reset();
        }

        // The selected device's settings name this printer; Print Test Page is clicked.
        void PrintFor(const std::string& printerName)
        {
            // The server node's first child is the device.
            QTreeWidgetItem* device = NodeNamed(Form(), "LB1")->child(0);
            console::DeviceOf(device)->AutoConnectPrinterName = printerName;
            Select(Form(), device);
            Panel().BitBtn_Use3->click();
        }

        QString PageText()
        {
            QProcess pdftotext;
            // -layout keeps each line of the page on a line of its own; "-" sends the text to
            // standard output.
            pdftotext.start("pdftotext", { "-layout", pdf_, "-" });
            // On timeout a marker text is returned, which fails any comparison.
            if (!pdftotext.waitForFinished(60000))
                return "<pdftotext did not end>";
            return QString::fromUtf8(pdftotext.readAllStandardOutput());
        }

        std::unique_ptr<simspool::SimulatedSpooler> spooler_;
        QString pdf_;
    };

    TEST_F(PrintTestPageTest, ThePageHoldsTheFourLines)
    {
        ConnectedServer({ Device(1, "PRINTER", "PX-1") });
        PrintFor("Quill Office");
        ASSERT_TRUE(QFile::exists(pdf_));
        // The PDF's font joins some letters ("ffi"): read back, they are taken apart again.
        QStringList texts;
        // NFKC normalization splits the ligatures; blank lines are dropped and the rest trimmed.
        for (const QString& line : PageText().normalized(QString::NormalizationForm_KC).split('\n'))
            if (!line.trimmed().isEmpty())
                texts.push_back(line.trimmed());
        QTreeWidgetItem* serverNode = NodeNamed(Form(), "LB1");
        const console::ServerData& server = *console::ServerOf(serverNode);
        const console::DeviceData& device = *console::DeviceOf(serverNode->child(0));
        // Four lines: the application label with the bus version, the printer name, the server's
        // text, and the device line built from the record's fields.
        EXPECT_EQ(texts,
            (QStringList { "AppInfoLabel / 1.0.0", "Windows Printer : Quill Office",
                QString::fromStdString("Server : " + server.DisplayText),
                QString::fromStdString("Device : PRINTER - " + device.Manufacturer + " - PX-1 [" + device.Vid + "] ["
                    + device.Pid + "] [SN1]") }));
        // A successful print shows no box.
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
    }

    TEST_F(PrintTestPageTest, OnlyAPrinterListedUnderExactlyTheNamePrints)
    {
        ConnectedServer({ Device(1, "PRINTER", "PX-1") });
        // A longer name, the same name in capitals, a prefix and an empty name print nothing;
        // "quill office" is listed, so the capitals fail only because case counts.
        for (const char* name : { "Quill Office 2", "QUILL OFFICE", "Quill", "" }) {
            PrintFor(name);
            EXPECT_FALSE(QFile::exists(pdf_)) << name;
        }
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
        // The spooler itself down: nothing either.
        spooler_->edit([](simspool::SpoolScenario& s) { s.running = false; });
        PrintFor("Quill Office");
        EXPECT_FALSE(QFile::exists(pdf_));
    }

    TEST_F(DebugPanelTest, APingReplyIsShownUnlessItIsEmpty)
    {
        console::TMainFm& form = CreateQuietForm();
        std::vector<std::string> logged;
        // Debug log lines are captured; the previous hook is kept to be restored at the end.
        const link::DebugLogHook previous
            = link::SetDebugLogHook([&](const std::string& text) { logged.push_back(text); });
        console::LastPingReplyAddress.clear();
        platform::ClearShownMessageBoxes();
        // Called directly, the handler drops the empty reply: no box and no address kept.
        form.IdIcmpClient1Reply(form.IdIcmpClient1, { "0.0.0.0", 0 });
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
        EXPECT_TRUE(console::LastPingReplyAddress.empty());
        // Only both at once mean no reply.
        for (const console::PingReplyStatus& reply :
            { console::PingReplyStatus { "0.0.0.0", 64 }, console::PingReplyStatus { "10.9.0.4", 0 } }) {
            platform::ClearShownMessageBoxes();
            // Emitting the client's signal reaches the same handler through its connection.
            emit form.IdIcmpClient1->Reply(reply);
            const auto boxes = platform::ShownMessageBoxes();
            ASSERT_EQ(boxes.size(), 1u) << reply.FromIpAddress;
            EXPECT_EQ(boxes[0].request.caption, "test");
            EXPECT_EQ(boxes[0].request.text, reply.FromIpAddress);
            EXPECT_EQ(console::LastPingReplyAddress, reply.FromIpAddress);
            EXPECT_EQ(logged.back(), "~~~~~~~~Ping WAN Server " + reply.FromIpAddress + " Ok!");
        }
        // Restores the hook and the global reply address so later tests start clean.
        link::SetDebugLogHook(previous);
        console::LastPingReplyAddress.clear();
    }

    // The memo is written to DebugMemo.log under the state folder at program end; the second run's
    // write keeps the first file at the backup path.
    TEST_F(DebugPanelTest, TheLogMemoIsWrittenAtCloseWithOneBackup)
    {
        const std::string path = Folder() + "/state/veltrane/DebugMemo.log";
        for (const QStringList& lines : { QStringList { "first run" }, QStringList { "one", "two" } }) {
            CreateMainForm();
            SetMemo(lines);
            EndProgram();
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The file holds the memo's lines, each ended by a newline.
            EXPECT_EQ(QString::fromUtf8(file.readAll()), lines.join('\n') + '\n');
        }
        QFile backup(QString::fromStdString(console::DebugMemoBackupPath(path)));
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        // The backup keeps only the first run's text.
        EXPECT_EQ(backup.readAll(), "first run\n");
    }

    // The program as it ships: the panel stays hidden and nothing of debug mode runs.
    class NoDebugModeTest : public DeviceFixture { };

    TEST_F(NoDebugModeTest, NothingOfTheDebugModeRuns)
    {
        // This fixture has no SetUp of its own, so the state folder is redirected here and
        // restored at the end.
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Folder() + "/state"));
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "PX-1") });
        console::TMainFm& form = Form();
        EXPECT_FALSE(console::DebugMode);
        EXPECT_TRUE(form.DebugPanel->isHidden());
        // The window keeps its normal width.
        EXPECT_NE(form.width(), console::TMainFm::kDebugWidth);
        // No bus version is added to the label.
        EXPECT_EQ(form.DebugPanel->AppInfoLabel->text(), "AppInfoLabel");
        Select(form, server);
        form.Action_UDSClickExecute();
        // Info lines are dropped without debug mode.
        form.AddDebugInfoLine(" UDP / TCP : [0] / [9]");
        EXPECT_TRUE(form.DebugPanel->InfoMemo->toPlainText().isEmpty());
        form.DebugPanel->Memo->setPlainText("kept in memory only");
        EndProgram();
        // The memo is not written at program end.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Folder() + "/state/veltrane/DebugMemo.log")));
        if (saved.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", saved);
    }

} // namespace
} // namespace veltrane::testing
