// The stop of auto-connect print threads over the host's spooler and a scheduler that holds
// their requests (tests/support/FakeCupsScheduler.h): an unbinding returns at once and the
// window serves its events while the thread's clean-up waits on the scheduler; a binding of
// the same device starts its thread only once the stopped one has ended; the window's close
// ends every thread, also one stopped before that still waits.

#include "printthread_fixture.h"

#include "platform/CupsSpooler.h"
#include "tests/support/AnswerGate.h"
#include "tests/support/AtScopeEnd.h"
#include "tests/support/FakeCupsScheduler.h"
#include "tests/support/Labfiles.h"

#include <QTimer>

#include <atomic>

namespace veltrane::testing {
namespace {

    using autoconnect::TPrintThread;

    class PrintThreadStopTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            autoconnect::InstallAutoConnect();
        }
        void TearDown() override
        {
            Lists().StopAllThreads();
            Lists().ACPrinterList.clear();
            platform::InstallSpooler(nullptr);
            DeviceFixture::TearDown();
            autoconnect::RemoveAutoConnect();
        }
        static autoconnect::AutoConnectLists& Lists() { return autoconnect::TheAutoConnectLists(); }
    };

    // The scheduler holds every request while the gate is shut. The fault: a stop waited on
    // the GUI thread for the thread's end, up to a stall bound of the scheduler, so the
    // window served nothing meanwhile.
    TEST_F(PrintThreadStopTest, AnUnbindingReturnsAtOnceAndTheCloseEndsEveryThread)
    {
        AnswerGate gate;
        gate.open();
        std::atomic<int32_t> subscriptions { 0 };
        FakeCupsScheduler scheduler([&](const ipp::Request& request) -> std::optional<std::string> {
            if (!gate.pass())
                return std::nullopt;
            return ipp::IdleQueueAnswer(request, subscriptions);
        });
        platform::CupsSpooler spooler(scheduler.socketPath(), {}, 2000);
        platform::InstallSpooler(&spooler);
        // The threads end before the spooler and the scheduler go, however the test ends.
        const AtScopeEnd stopThreads([&gate] {
            gate.open();
            Lists().StopAllThreads();
            platform::InstallSpooler(nullptr);
        });

        QTreeWidgetItem* server = ConnectedServer({ Printer(1), Printer(2) });
        const console::ServerData& serverData = *console::ServerOf(server);
        for (uint8_t number : { 1, 2 })
            ASSERT_TRUE(Lists().StartPrintThreads(false,
                Lists().AddEntry(BindingFor(serverData, number, "Lab_Q" + std::to_string(number)), true)));
        const auto watching = [&](std::size_t threads) {
            return QTest::qWaitFor(
                [&] { return scheduler.asked(ipp::kCreatePrinterSubscriptions) >= threads; },
                test::kHangGuardMs);
        };
        ASSERT_TRUE(watching(2));

        // Delete on device 1: the window serves an event (which lets the scheduler answer)
        // while the thread still ends.
        gate.close();
        int threadsWhenServed = -1;
        QTimer::singleShot(0, [&] {
            threadsWhenServed = TPrintThread::Instances();
            gate.open();
        });
        Select(Form(), server->child(0));
        Lists().Action_AConnectPrintDelExecute(Form());
        ASSERT_EQ(Lists().ACPrinterList.size(), 1u);
        EXPECT_EQ(Lists().RunningThreads(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return threadsWhenServed >= 0; }, test::kHangGuardMs));
        EXPECT_EQ(threadsWhenServed, 2) << "the window served nothing while the stopped thread ended";
        ASSERT_TRUE(QTest::qWaitFor([] { return TPrintThread::Instances() == 1; }, test::kHangGuardMs));

        // Device 2 bound to another queue while its thread cannot end: the new thread starts
        // once the old one has ended.
        gate.close();
        ASSERT_TRUE(Lists().RewriteEntry(0, BindingFor(serverData, 2, "Lab_Q3"), true));
        ASSERT_TRUE(Lists().StartPrintThreads(false, 0));
        EXPECT_TRUE(Lists().ACPrinterList[0]->StartWaits);
        EXPECT_EQ(Lists().RunningThreads(), 0);
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([] { return Lists().RunningThreads() == 1; }, test::kHangGuardMs));
        EXPECT_EQ(TPrintThread::Instances(), 1);
        ASSERT_TRUE(watching(3));

        // The close, while a thread stopped before still waits on the scheduler: every
        // thread has ended when it returns.
        gate.close();
        ASSERT_TRUE(Lists().StopPrintThreads(false, 0));
        EXPECT_EQ(Lists().EndingThreads(), 1);
        Lists().StopAllThreads();
        EXPECT_EQ(TPrintThread::Instances(), 0);
        EXPECT_EQ(Lists().EndingThreads(), 0);
    }

} // namespace
} // namespace veltrane::testing
