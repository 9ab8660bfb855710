// The print thread over the host's spooler, a private CUPS scheduler, in real time: a
// queue on a USB device URI is held while idle, a job makes the thread claim and lock the
// server's device and let the queue go, and the device is unlocked once the job is
// cancelled; a queue on a network port gets the notice and loses its job, and nothing is
// claimed. (No job reaches a device here: the lab's usb backend prints nothing.)

#include "printthread_fixture.h"

#include "platform/MessageBox.h"
#include "tests/support/PrivateCupsd.h"

#include <fstream>

namespace veltrane::testing {
namespace {

    using simbus::SIM_CLAIM_DEVICE;
    using simbus::SIM_LOCK_DEVICE;
    using simbus::SIM_UNLOCK_DEVICE;

    // Long enough for the thread's start-up pause, its claim wait (about 10 s) and a busy
    // machine; a healthy run takes a fraction of it.
    constexpr int kBoundMs = 120000;

    class PrintThreadCupsTest : public DeviceFixture {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            if (!PrivateCupsd::available())
                GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
            cupsd_ = std::make_unique<PrivateCupsd>();
            autoconnect::InstallAutoConnect();
        }
        void TearDown() override
        {
            autoconnect::TheAutoConnectLists().StopAllThreads();
            autoconnect::TheAutoConnectLists().ACPrinterList.clear();
            DeviceFixture::TearDown();
            autoconnect::RemoveAutoConnect();
            cupsd_.reset();
        }

        // Binds the queue to device 1 of a connected server and starts its thread.
        void BindQueue(const std::string& queue)
        {
            QTreeWidgetItem* server = ConnectedServer({ Printer(1) });
            auto& lists = autoconnect::TheAutoConnectLists();
            const int index = lists.AddEntry(BindingFor(*console::ServerOf(server), 1, queue), true);
            ASSERT_TRUE(lists.StartPrintThreads(false, index));
        }

        platform::PrinterInfo Info(const std::string& queue)
        {
            platform::PrinterInfo info;
            platform::PrinterHandle handle = platform::kNoPrinterHandle;
            if (platform::Spooler().OpenPrinter(queue, platform::PRINTER_ACCESS_USE, handle)
                == platform::SPOOL_SUCCESS) {
                platform::Spooler().GetPrinter(handle, info);
                platform::Spooler().ClosePrinter(handle);
            }
            return info;
        }
        bool Held(const std::string& queue)
        {
            const platform::PrinterInfo info = Info(queue);
            return (info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0
                && (info.Status & platform::PRINTER_STATUS_PAUSED) != 0;
        }
        bool Released(const std::string& queue)
        {
            const platform::PrinterInfo info = Info(queue);
            return !info.PrinterName.empty()
                && (info.Attributes & platform::PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0
                && (info.Status & platform::PRINTER_STATUS_PAUSED) == 0;
        }

        std::string Lpstat(const std::vector<std::string>& arguments)
        {
            std::vector<std::string> argv { "lpstat" };
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return cupsd_->run(argv).text;
        }

        void PrintRaw(const std::string& queue)
        {
            const std::string file = cupsd_->folder() + "/job.prn";
            std::ofstream(file) << "raw bytes for the device\n";
            const PrivateCupsd::Output output = cupsd_->run({ "lp", "-d", queue, "-o", "raw", file });
            ASSERT_EQ(output.status, 0) << output.text;
        }

        bool Requested(uint32_t code) { return RequestedOf(driver_, code); }

        std::unique_ptr<PrivateCupsd> cupsd_;
    };

    TEST_F(PrintThreadCupsTest, UsbQueueHeldWhileIdleThenServedAndUnlockedAfterCancel)
    {
        cupsd_->addQueue("Lab_Laser", "usb://Ostrander/Laser%201?serial=OL1");
        BindQueue("Lab_Laser");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held("Lab_Laser"); }, kBoundMs)) << cupsd_->log();
        // Paused, and Work Offline as the scheduler's "hold-new-jobs".
        const std::string idle = Lpstat({ "-l", "-p", "Lab_Laser" });
        EXPECT_NE(idle.find("disabled"), std::string::npos) << idle;
        EXPECT_NE(idle.find("hold-new-jobs"), std::string::npos) << idle;
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));

        PrintRaw("Lab_Laser");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Requested(SIM_LOCK_DEVICE); }, kBoundMs)) << cupsd_->log();
        EXPECT_TRUE(Requested(SIM_CLAIM_DEVICE));
        EXPECT_EQ(Seconds(BusRequestsOf(driver_, SIM_LOCK_DEVICE).front()), 1200u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Released("Lab_Laser"); }, kBoundMs))
            << Lpstat({ "-p", "Lab_Laser" });
        EXPECT_FALSE(Requested(SIM_UNLOCK_DEVICE));

        ASSERT_EQ(cupsd_->run({ "cancel", "-a", "Lab_Laser" }).status, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Requested(SIM_UNLOCK_DEVICE); }, kBoundMs)) << cupsd_->log();
        EXPECT_EQ(Seconds(BusRequestsOf(driver_, SIM_UNLOCK_DEVICE).front()), 0u);
        EXPECT_EQ(Lpstat({ "-o", "Lab_Laser" }), "");
    }

    TEST_F(PrintThreadCupsTest, NetworkQueueGetsTheNoticeAndLosesItsJob)
    {
        cupsd_->addQueue("Lab_Raw", "socket://10.1.0.20:9100");
        BindQueue("Lab_Raw");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Held("Lab_Raw"); }, kBoundMs)) << cupsd_->log();
        PrintRaw("Lab_Raw");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !platform::ShownMessageBoxes().empty() && Lpstat({ "-o", "Lab_Raw" }).empty();
            },
            kBoundMs))
            << Lpstat({ "-o", "Lab_Raw" });
        const auto boxes = platform::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.text, "The port of auto-connect can not be a LPR / Raw TCP / SMB port.");
        EXPECT_FALSE(Requested(SIM_CLAIM_DEVICE));
    }

} // namespace
} // namespace veltrane::testing
