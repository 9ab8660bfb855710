// The printer lists of Printer Port Setup and of the printer choice, and Set Port to
// Printer, over the host's spooler and a print scheduler that is slow or silent
// (tests/support/FakeCupsScheduler.h): the window goes on serving its events while the
// scheduler holds the request. A list fills when the answer comes, read with one request; a
// scheduler that never answers leaves the list empty with a note that says so, within a
// bound, instead of an empty list without a word. Set Port says how it went when it is
// done, also after the window has closed.

#include "autoconnect/printer_forms_fixture.h"

#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Printerautoshare.h"
#include "platform/CupsSpooler.h"
#include "tests/support/AnswerGate.h"
#include "tests/support/AtScopeEnd.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/Labfiles.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <memory>

namespace veltrane::testing {
namespace {

    // What the list says when the scheduler does not answer, in English.
    constexpr const char* kSilentNote = "The print scheduler does not answer: the printers cannot be listed.";

    // The queues as a scheduler lists them: one USB printer.
    std::string ListedQueues(uint32_t requestId)
    {
        return ipp::Writer(static_cast<uint16_t>(requestId))
            .group(ipp::kPrinterGroup)
            .text(ipp::kName, "printer-name", "Quill_Q10")
            .text(ipp::kUri, "device-uri", "usb://Quill/Q10?serial=QL001")
            .integer(ipp::kEnum, "printer-type", 0)
            .integer(ipp::kEnum, "printer-state", 3)
            .finish();
    }

    struct ListCase {
        const char* name;
        bool choice; // the printer choice, else Printer Port Setup
        bool answers; // the scheduler answers once the gate opens, else never
    };

    class PrinterListsScheduler : public PrinterFormsTest, public ::testing::WithParamInterface<ListCase> { };

    TEST_P(PrinterListsScheduler, TheWindowServesItsEventsMeanwhileAndSaysWhenNoAnswerComes)
    {
        const ListCase& c = GetParam();
        AnswerGate gate;
        FakeCupsScheduler scheduler([&](const ipp::Request& request) -> std::optional<std::string> {
            if (!c.answers || !gate.pass())
                return std::nullopt;
            return ListedQueues(request.requestId);
        });
        // However the test ends, no answer stays held.
        const AtScopeEnd openAtEnd([&gate] { gate.open(); });
        // A silent scheduler is given up after a short stall; one that answers late is
        // waited for long enough to answer.
        platform::CupsSpooler spooler(scheduler.socketPath(), {}, c.answers ? 10000 : 1000);
        platform::InstallSpooler(&spooler);
        const AtScopeEnd uninstall([] { platform::InstallSpooler(nullptr); });

        autoconnect::AutoConnectLists lists;
        autoconnect::TAutoShareFm choice(lists);
        autoconnect::TPrinterSetupForm setup;
        choice.Vid = "1A2B";
        choice.IsPrinter = 1;
        setup.PortKind = autoconnect::PORT_KIND_RAW;
        setup.PortNameSText->setText("10.42.0.11_USB1_RAW");
        const auto rows
            = [&] { return c.choice ? choice.RowCount() : setup.PrinterListView->topLevelItemCount(); };
        const auto note = [&] {
            const QLabel* label = c.choice ? choice.Label_Note1 : setup.findChild<QLabel*>("ListNote");
            return label != nullptr && label->isVisibleTo(label->window()) ? label->text().toStdString()
                                                                           : std::string();
        };

        QTimer::singleShot(0, [&] { gate.open(); });
        c.choice ? choice.FormShow() : setup.FormShow();
        if (c.answers) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 1; }, test::kHangGuardMs))
                << "the window did not serve the event that lets the answer go";
            EXPECT_EQ(note(), "");
            // The printers and their ports come from one answer.
            EXPECT_EQ(scheduler.asked(ipp::kCupsGetPrinters), 1u);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return note() == kSilentNote; }, test::kHangGuardMs)) << note();
            EXPECT_EQ(rows(), 0);
        }
        EXPECT_TRUE(test::ShownMessageTexts().empty());
    }

    // Set Port to Printer's cases: the scheduler answers soundly or never, and the window
    // stays open, closes, or is destroyed while the port is set.
    enum class WhileSetting { StaysOpen, Closes, Goes };
    struct SetPortCase {
        const char* name;
        bool answers;
        WhileSetting window;
    };

    class PortSetupScheduler : public PrinterFormsTest, public ::testing::WithParamInterface<SetPortCase> { };

    // The scheduler holds every request of Set Port until the GUI thread has served an event
    // (which opens the gate): meanwhile the window is live, the port is being set, Set Port
    // and Refresh are off and a second Set Port is refused. The outcome is said once it is
    // done, also when the window has closed; a window destroyed meanwhile gives the call up
    // at once. The fault: the calls ran on the GUI thread, which served nothing until they
    // were done (each request up to the stall bound on a silent scheduler).
    TEST_P(PortSetupScheduler, TheWindowGoesOnWhileThePortIsSetAndSaysHowItWentWhenDone)
    {
        const SetPortCase& c = GetParam();
        AnswerGate gate;
        gate.open();
        std::atomic<bool> setting { false };
        FakeCupsScheduler scheduler([&](const ipp::Request& request) -> std::optional<std::string> {
            if (setting && (!gate.pass() || !c.answers))
                return std::nullopt;
            if (request.operation == ipp::kCupsGetPrinters || request.operation == ipp::kGetPrinterAttributes)
                return ListedQueues(request.requestId);
            return ipp::Writer(static_cast<uint16_t>(request.requestId)).finish();
        });
        const AtScopeEnd openAtEnd([&gate] { gate.open(); });
        platform::CupsSpooler spooler(scheduler.socketPath(), {}, c.answers ? 10000 : 1000);
        platform::InstallSpooler(&spooler);
        const AtScopeEnd uninstall([] { platform::InstallSpooler(nullptr); });

        auto form = std::make_unique<autoconnect::TPrinterSetupForm>();
        form->PortKind = autoconnect::PORT_KIND_RAW;
        form->IpText = "10.42.0.11";
        form->RawPort = 9101;
        form->PortNameSText->setText("10.42.0.11_USB2_RAW");
        form->FormShow();
        ASSERT_TRUE(PrintersListed(*form));
        ASSERT_EQ(form->PrinterListView->topLevelItemCount(), 1);
        form->PrinterListView->setCurrentItem(form->PrinterListView->topLevelItem(0));

        setting = true;
        gate.close();
        struct Seen {
            bool served = false;
            bool setting = false;
            bool buttonsOff = false;
            bool quiet = false;
        } seen;
        QTimer::singleShot(0, [&] {
            seen.served = true;
            seen.setting = form->SettingPort();
            seen.buttonsOff = !form->SetPortBtn->isEnabled() && !form->ListPrinterBtn->isEnabled();
            seen.quiet = test::ShownMessageTexts().empty();
            form->SetPortBtnClick();
            if (c.window == WhileSetting::Closes)
                form->reject();
            gate.open();
        });
        form->SetPortBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.served; }, test::kHangGuardMs));
        EXPECT_TRUE(seen.setting) << "the port was set before the window served an event";
        EXPECT_TRUE(seen.buttonsOff);
        EXPECT_TRUE(seen.quiet);
        if (c.window == WhileSetting::Goes) {
            form.reset();
            EXPECT_TRUE(test::ShownMessageTexts().empty());
            return;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SettingPort(); }, test::kHangGuardMs));
        // One outcome: the second Set Port was refused.
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> {
                c.answers ? "Success in setting port to printer !" : "Error in setting port to printer !" });
        EXPECT_EQ(form->PrinterListView->topLevelItem(0)->text(1).toStdString(),
            c.answers ? "10.42.0.11_USB2_RAW" : "usb://Quill/Q10?serial=QL001");
        EXPECT_TRUE(form->ListPrinterBtn->isEnabled());
        // A port that could not be made keeps Set Port off until a row is clicked again.
        EXPECT_EQ(form->SetPortBtn->isEnabled(), c.answers);
    }

    INSTANTIATE_TEST_SUITE_P(Windows, PortSetupScheduler,
        ::testing::Values(SetPortCase { "Answered", true, WhileSetting::StaysOpen },
            SetPortCase { "Silent", false, WhileSetting::StaysOpen },
            SetPortCase { "ClosedMeanwhile", true, WhileSetting::Closes },
            SetPortCase { "DestroyedMeanwhile", false, WhileSetting::Goes }),
        [](const ::testing::TestParamInfo<SetPortCase>& info) { return std::string(info.param.name); });

    INSTANTIATE_TEST_SUITE_P(Lists, PrinterListsScheduler,
        ::testing::Values(ListCase { "PortSetupAnswered", false, true },
            ListCase { "PortSetupSilent", false, false }, ListCase { "ChoiceAnswered", true, true },
            ListCase { "ChoiceSilent", true, false }),
        [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrane::testing
