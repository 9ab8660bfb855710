// The auto-connect windows laid out in English and in Japanese: every caption fits,
// nothing is cut or crowded (tests/support/layoutcheck says what counts). The printer
// choice, the auto-connect list, the auto-connect question, the saving notice and the
// per-device settings dialog, filled for a printer behind a server; Set Printer and the
// Printer Port Setup dialog it opens, with the spooler's queues listed.

#include "autoconnect/Autoconnectactions.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "autoconnect/Autoform.h"
#include "autoconnect/Autoprintapplydialog.h"
#include "autoconnect/Printerautoshare.h"
#include "console/Forms.h"
#include "printer_forms_fixture.h"
#include "printthread_fixture.h"
#include "settings_dialog_opener.h"
#include "tests/support/layoutcheck/Layoutcheck.h"

#include <QLabel>
#include <QRadioButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

namespace veltrane::testing {
namespace {

    // Sets both the console's interface language and the system locale, so forms built after the
    // call take their captions in that language; any name but "Japanese" gives English.
    void SetLanguage(const std::string& language)
    {
        console::UiLanguage = language;
        console::SetSystemLocaleForTests(
            QLocale(language == "Japanese" ? QLocale::Japanese : QLocale::English, QLocale::AnyTerritory));
    }

    class AutoConnectLayoutTest : public PrintThreadFixture { };

    TEST_F(AutoConnectLayoutTest, TheAutoConnectWindowsFitInEitherLanguage)
    {
        // The second queue grants only Use access, which makes the binding to it below one whose
        // queue cannot be held.
        simspool::SimPrinter useOnly = Queue(2);
        useOnly.access = simspool::PrinterAccess::Use;
        // One device behind the server and three queues, the third on the raw port, so the printer
        // choice has several rows to lay out.
        Setup({ Printer(1) }, { Queue(1), useOnly, Queue(3, kRawPort) });
        const console::ServerData& server = *console::ServerOf(server_);
        const console::DeviceData& device = *console::DeviceOf(server_->child(0));
        // Pairs the device with its server's identity; this copy fills the device fields of the
        // printer choice and the auto-connect question.
        const console::DeviceCopy copy { device, console::IdentityOf(server) };
        Lists().AddEntry(Binding(1, QueueOf(1)), true);
        // A binding of a queue the user may not hold: the list window says so below the list.
        autoconnect::AutoConnectBinding gone = Binding(1, QueueOf(2));
        // A server address and MAC that no listed server has.
        gone.ServerIP = "10.1.0.99";
        gone.ServerMAC = "02:00:00:00:99:99";
        // AddEntry returns the new entry's index into ACPrinterList, which the thread start and
        // the wait below both use.
        const int unguarded = Lists().AddEntry(gone, true);
        ASSERT_TRUE(Lists().StartPrintThreads(false, unguarded));
        // Waits until that entry's print thread reports CannotHold, the state the list window's
        // guard label describes.
        ASSERT_TRUE(clock_.RunUntil([&] {
            return Lists().ACPrinterList[static_cast<std::size_t>(unguarded)]->Thread->Guard()
                == autoconnect::QueueGuard::CannotHold;
        }));
        clock_.Run();
        // Enough bindings of servers no longer listed that the list needs a vertical
        // scroll bar: its columns still fit beside it.
        for (int more = 0; more < 12; ++more) {
            autoconnect::AutoConnectBinding other = gone;
            other.ServerIP = "10.1.0." + std::to_string(100 + more);
            other.ServerMAC = "02:00:00:00:99:" + std::to_string(10 + more);
            Lists().AddEntry(other, false);
        }

        // All forms are made afresh inside the loop, so each pass builds them in the language just
        // set.
        for (const std::string language : { "English", "Japanese" }) {
            SetLanguage(language);
            autoconnect::AutoConnectSubsystem& subsystem = console::TheSubsystem<autoconnect::AutoConnectSubsystem>();
            const std::unique_ptr<QWidget> share = subsystem.MakeForm("AutoShareFm");
            const std::unique_ptr<QWidget> list = subsystem.MakeForm("ShowAutoConnectDlg");
            const std::unique_ptr<QWidget> question = subsystem.MakeForm("AutoPrintApplyDlg");
            const std::unique_ptr<QWidget> saving = subsystem.MakeForm("AutoConnectSavingFm");
            // Published while the choice form lives and cleared at the end of the pass, before the
            // unique_ptr destroys the form.
            console::AutoShareFm = share.get();

            auto& choice = *qobject_cast<autoconnect::TAutoShareFm*>(share.get());
            autoconnect::FillDeviceMembers(choice, copy);
            // Printer mode without pick-only, with the first queue recommended, fills the choice
            // as for an ordinary printer.
            choice.IsPrinter = 1;
            choice.PickOnly = 0;
            choice.RecommendedQueue = QueueOf(1);
            choice.show();
            ASSERT_TRUE(PrintersListed(choice));
            ExpectLaidOut(choice, language + " printer choice");
            // What it says when the print scheduler does not answer.
            choice.PrinterListRead({});
            ExpectLaidOut(choice, language + " printer choice without an answer");
            choice.hide();

            auto& listWindow = *qobject_cast<autoconnect::TShowAutoConnectDlg*>(list.get());
            // The same window is checked as the printer list and then as the fax list; only the
            // printer list shows the guard label for the entry that cannot hold its queue.
            for (const int isPrinter : { 1, 0 }) {
                listWindow.IsPrinter = isPrinter;
                ExpectLaidOut(listWindow, language + (isPrinter ? " printer" : " fax") + " auto-connect list");
                EXPECT_EQ(listWindow.Label_Guard->isVisible(), isPrinter == 1) << language;
                listWindow.hide();
            }

            auto& ask = *qobject_cast<autoconnect::TAutoPrintApplyDlg*>(question.get());
            autoconnect::FillDeviceMembers(ask, copy);
            ask.PrinterQueue = QueueOf(1);
            ask.QueuePort = kUsbPort;
            ExpectLaidOut(ask, language + " auto-connect question");
            ask.hide();
            // Cleared after hiding so the next language's pass starts with the flag down.
            autoconnect::AutoPrintApplyShowing = false;

            ExpectLaidOut(*saving, language + " saving notice");
            saving->hide();

            autoconnect::TAutoConnectFm settings;
            autoconnect::AutoConnectInfo setting;
            setting.ServerName = server.Name;
            setting.ServerIP = server.Ip;
            setting.ServerMAC = server.MacText;
            setting.DeviceVid = device.Vid;
            setting.DevicePid = device.Pid;
            setting.DeviceSNo = device.Serial;
            setting.DeviceManufacturer = device.Manufacturer;
            setting.DeviceProduct = device.Product;
            // The settings record is filled from the same server and device as the other forms, so
            // the dialog shows real names and IDs.
            OpenSettingsDialog(settings, server_->child(0), setting);
            ExpectLaidOut(settings, language + " per-device settings");
            settings.hide();
            // Cleared so the dialog keeps no pointer to `setting`, which is destroyed before it at
            // the end of the pass.
            settings.Setting = nullptr;
            console::AutoShareFm = nullptr;
        }
    }

    class PrinterDialogsLayoutTest : public PrinterFormsTest { };

    // The queues' device URIs show whole in Printer Port Setup's list, the longest as
    // long as a USB printer's URI with its interface.
    TEST_F(PrinterDialogsLayoutTest, SetPrinterAndPrinterPortSetupFitInEitherLanguage)
    {
        // Board 21 with two USB queues; the server ID below is made from a MAC ending in 21 to
        // match it.
        AddBoard(21, "LANBOARD1", "USB1_LQ", "USB2_LQ");
        // Three ports and a printer on each: a USB URI, an LPD URI to the board and the long USB
        // URI with an interface, which sets the width the list must show whole.
        Spool("[port]\nname = usb://Quill/Q10?serial=QL001\n"
              "[port]\nname = lpd://192.168.0.21/USB2_LQ\n"
              "[port]\nname = usb://Ostrander/Laser%201?serial=DEMO1&interface=1\n"
              "[printer]\nname = Quill_Q10\nport = usb://Quill/Q10?serial=QL001\n"
              "[printer]\nname = Pellworth_Jet_200\nport = lpd://192.168.0.21/USB2_LQ\n"
              "[printer]\nname = Ostrander_Laser_1\nport = usb://Ostrander/Laser%201?serial=DEMO1&interface=1\n");
        for (const std::string language : { "English", "Japanese" }) {
            SetLanguage(language);
            autoconnect::TPrinterSetupForm setup;
            // The factory hands Set Printer the local setup dialog, so the dialog it opens is the
            // one checked below.
            autoconnect::TAddPrinterForm setPrinter(nullptr, [&] { return &setup; });
            setPrinter.HostName = "LANBOARD1";
            setPrinter.SetServerIp("192.168.0.21");
            setPrinter.UsbPortCount = 2;
            setPrinter.ServerId = link::ServerIdFromMac({ 0x02, 0x00, 0x00, 0x00, 0x00, 21 });
            setPrinter.InitForServer();
            // Each port kind's radio button is checked in turn, and the window is laid out and
            // checked for every kind.
            for (QRadioButton* kind : setPrinter.findChildren<QRadioButton*>()) {
                kind->setChecked(true);
                ExpectLaidOut(setPrinter, language + " Set Printer with " + WidgetName(kind));
                setPrinter.hide();
            }
            // Filled as for an LPR port to the board's first queue, with the captions set by hand.
            setup.PortKind = autoconnect::PORT_KIND_LPR;
            setup.UsesIp = 1;
            setup.HostName = "LANBOARD1";
            setup.IpText = "192.168.0.21";
            setup.QueueName = "USB1_LQ";
            setup.PortNameSText->setText("192.168.0.21_USB1_LPR");
            setup.QueueNameSText->setText("Queue Name : USB1_LQ");
            setup.show();
            ASSERT_TRUE(PrintersListed(setup));
            ExpectLaidOut(setup, language + " Printer Port Setup");
            // One row for each printer in the spool, all three listed.
            EXPECT_EQ(setup.PrinterListView->topLevelItemCount(), 3) << language;
        }
    }

} // namespace
} // namespace veltrane::testing
