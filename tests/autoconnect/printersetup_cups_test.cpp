// The Printer Port Setup dialog over the host's spooler, a private CUPS scheduler: Set Port
// to Printer moves a queue onto the board's raw port, without the right to administer the
// queues the dialog says so and nothing changes, and the printer list types each queue by
// its device URI's backend.

#include "autoconnect/printer_forms_fixture.h"

#include "tests/support/PrivateCupsd.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <map>

namespace veltrane::testing {
namespace {

    using autoconnect::TPrinterSetupForm;

    class PrinterSetupCupsTest : public PrinterFormsTest {
    protected:
        void SetUp() override
        {
            PrinterFormsTest::SetUp();
            if (!PrivateCupsd::available())
                GTEST_SKIP() << "cupsd is not installed (scripts/setup)";
            cupsd_ = std::make_unique<PrivateCupsd>();
            cupsd_->addQueue("Pellworth_Jet", "usb://Pellworth/Jet%20200?serial=P100");
            platform::InstallSpooler(nullptr);
        }
        void TearDown() override
        {
            PrinterFormsTest::TearDown();
            cupsd_.reset();
        }

        // The dialog for USB2's raw port of the board at 10.42.0.11, the queue chosen.
        TPrinterSetupForm& ChooseQueue(const std::string& portName)
        {
            TPrinterSetupForm& form = SetupForm();
            form.PortKind = autoconnect::PORT_KIND_RAW;
            form.UsesIp = 1;
            form.IpText = "10.42.0.11";
            form.HostName = "LB1";
            form.RawPort = 9101;
            form.PortNameSText->setText(QString::fromStdString(portName));
            form.FormShow();
            EXPECT_TRUE(PrintersListed(form));
            const QList<QTreeWidgetItem*> rows
                = form.PrinterListView->findItems("Pellworth_Jet", Qt::MatchExactly);
            EXPECT_EQ(rows.size(), 1);
            if (!rows.isEmpty())
                form.PrinterListView->setCurrentItem(rows.front());
            return form;
        }

        std::unique_ptr<PrivateCupsd> cupsd_;
    };

    TEST_F(PrinterSetupCupsTest, SetPortMovesTheQueueOntoTheBoardsRawPort)
    {
        TPrinterSetupForm& form = ChooseQueue("10.42.0.11_USB2_RAW");
        ASSERT_TRUE(SetPort(form));
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Success in setting port to printer !" })
            << cupsd_->log();
        EXPECT_EQ(cupsd_->deviceUri("Pellworth_Jet"), "socket://10.42.0.11:9101");
        EXPECT_EQ(form.PrinterListView->currentItem()->text(1), "10.42.0.11_USB2_RAW");
        form.ListPrinterBtnClick();
        EXPECT_TRUE(PrintersListed(form));
        EXPECT_EQ(form.PrinterListView->topLevelItem(0)->text(1), "socket://10.42.0.11:9101");
        EXPECT_EQ(form.PrinterListView->topLevelItem(0)->text(2), "3") << "a Standard TCP/IP port";
    }

    TEST_F(PrinterSetupCupsTest, WithoutTheRightToAdministerTheDialogSaysSoAndNothingChanges)
    {
        cupsd_->restart(PrivateCupsd::Admin::Refused);
        TPrinterSetupForm& form = ChooseQueue("10.42.0.11_USB2_RAW");
        ASSERT_TRUE(SetPort(form));
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { autoconnect::kNoPermissionMessage });
        EXPECT_EQ(cupsd_->deviceUri("Pellworth_Jet"), "usb://Pellworth/Jet%20200?serial=P100");
        EXPECT_EQ(form.PrinterListView->currentItem()->text(1), "usb://Pellworth/Jet%20200?serial=P100");
    }

    // A queue is typed by its device URI's scheme, the backend that serves it: the maker,
    // model or serial in the device's address names no virtual printer (a USB printer whose
    // serial holds "PDF" is listed), while the PDF backend's queue is left out.
    TEST_F(PrinterSetupCupsTest, QueuesAreTypedByTheirBackendNotByWordsInTheDevicesAddress)
    {
        for (const char* backend : { "cups-pdf", "parallel", "serial", "smb", "dnssd" })
            cupsd_->setBackend(backend, true);
        struct Case {
            const char* queue;
            const char* uri;
            const char* type; // the listed row's port type; null: left out
        };
        const Case cases[] = {
            { "Ostrander_Laser2", "usb://Ostrander/Laser2?serial=PDF77", "0" },
            { "Quill_Q10", "usb://Microsoft/XPSPORT%20Q10?serial=FPR10", "0" },
            { "Quill_Raw", "socket://10.42.0.11:9100", "3" },
            { "Quill_Lpr", "lpd://10.42.0.11/PDF_Q", "3" },
            { "Quill_Found", "dnssd://Quill%20Q10._ipp._tcp.local/?uuid=1e2f", "3" },
            { "Quill_Share", "smb://pdfsrv/Microsoft", "1" },
            { "Quill_Parallel", "parallel:/dev/lp0", "6" },
            { "Quill_Serial", "serial:/dev/ttyS0?baud=9600", "7" },
            { "Writer_Pdf", "cups-pdf:/", nullptr },
        };
        std::map<std::string, std::string> expected { { "Pellworth_Jet", "0" } };
        for (const Case& c : cases) {
            cupsd_->addQueue(c.queue, c.uri);
            if (c.type != nullptr)
                expected[c.queue] = c.type;
        }
        std::map<std::string, std::string> listed;
        for (const autoconnect::InstalledPrinter& row : autoconnect::ListInstalledPrinters())
            listed[row.Name] = row.TypeText;
        EXPECT_EQ(listed, expected) << cupsd_->log();
        EXPECT_EQ(autoconnect::GetPortType("cups-pdf:/"), autoconnect::PORT_TYPE_PDF);
    }

} // namespace
} // namespace veltrane::testing
