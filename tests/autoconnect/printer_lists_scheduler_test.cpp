// The printer lists of Printer Port Setup and of the printer choice over the host's spooler
// and a print scheduler that is slow or silent (tests/support/FakeCupsScheduler.h): the
// window goes on serving its events while the scheduler holds the request, and fills the
// list when the answer comes; a scheduler that never answers leaves the list empty with a
// note that says so, within a bound, instead of an empty list without a word.

#include "autoconnect/printer_forms_fixture.h"

#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Printerautoshare.h"
#include "platform/CupsSpooler.h"
#include "tests/support/AtScopeEnd.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/Labfiles.h"

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veltrane::testing {
namespace {

    // What the list says when the scheduler does not answer, in English.
    constexpr const char* kSilentNote = "The print scheduler does not answer: the printers cannot be listed.";

    // Holds the scheduler's answers until the test opens it (on the GUI thread, so that
    // the answer comes only if that thread serves events meanwhile).
    class AnswerGate {
    public:
        void open()
        {
            {
                std::lock_guard lock(mutex_);
                open_ = true;
            }
            opened_.notify_all();
        }
        // False when the gate stayed shut for the whole bound.
        bool pass()
        {
            std::unique_lock lock(mutex_);
            return opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable opened_;
        bool open_ = false;
    };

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

    INSTANTIATE_TEST_SUITE_P(Lists, PrinterListsScheduler,
        ::testing::Values(ListCase { "PortSetupAnswered", false, true },
            ListCase { "PortSetupSilent", false, false }, ListCase { "ChoiceAnswered", true, true },
            ListCase { "ChoiceSilent", true, false }),
        [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrane::testing
