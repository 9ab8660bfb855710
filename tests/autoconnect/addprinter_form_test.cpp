// The Set Printer dialog on the offscreen platform, filled from simulated boards: the
// port names of each choice, the port list by the server's USB ports, a port without a
// printer, the network path alone on systems that offer nothing else, a failed read that
// must not show the previous server's shares, names from the board that cannot name a
// port, and the hand-off to the Printer Port Setup dialog.

#include "autoconnect/printer_forms_fixture.h"

#include "link/Configrecords.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>

namespace veltrane::testing {
namespace {

    using autoconnect::TAddPrinterForm;
    using autoconnect::TPrinterSetupForm;

    // The texts the form shows for one port choice: the three port names, the queue and the
    // port-number label.
    struct Shown {
        std::string port1, port2, port3, queue, portText;
    };

    Shown ShownNames(const TAddPrinterForm& form)
    {
        return { form.Port1LEdit->text().toStdString(), form.Port2LEdit->text().toStdString(),
            form.Port3LEdit->text().toStdString(), form.QueueLEdit->text().toStdString(),
            form.PortSText->text().toStdString() };
    }

    // One share on USB2 only: the form should select that port and fill names for both addressing
    // choices.
    TEST_F(PrinterFormsTest, PortNamesFollowTheAddressingAndTheUsbPortWithTheShare)
    {
        AddBoard(9, "LB1", "", "LP");
        TAddPrinterForm& form = OpenFor(9, "LB1");
        ASSERT_EQ(form.PortComboBox->count(), 2);
        // The second entry, USB2, is preselected because it is the only port with a share.
        EXPECT_EQ(form.PortComboBox->currentIndex(), 1) << "USB2 holds the only share";
        EXPECT_TRUE(form.IPHostRBtn2->isChecked());
        EXPECT_TRUE(form.ApplyBtn->isEnabled());

        struct Case {
            QRadioButton* addressing;
            std::string port1, port2, port3;
        };
        // The same port under host-name and IP addressing. Only the server part of each name
        // changes, while the queue and port label stay fixed.
        const Case cases[] = {
            { form.IPHostRBtn1, "\\\\LB1\\LP", "LB1_USB2_LPR", "LB1_USB2_RAW" },
            { form.IPHostRBtn2, "\\\\192.168.0.9\\LP", "192.168.0.9_USB2_LPR", "192.168.0.9_USB2_RAW" },
        };
        for (const Case& c : cases) {
            c.addressing->click();
            const Shown shown = ShownNames(form);
            EXPECT_EQ(shown.port1, c.port1);
            EXPECT_EQ(shown.port2, c.port2);
            EXPECT_EQ(shown.port3, c.port3);
            EXPECT_EQ(shown.queue, "USB2_LQ");
            EXPECT_EQ(shown.portText, "(Port : 9101)");
        }
        // No message box was raised while the choices were switched.
        EXPECT_TRUE(test::ShownMessageTexts().empty());
    }

    // The board's fifth argument limits the server's USB ports, and the list must follow it.
    TEST_F(PrinterFormsTest, TheListHoldsTheServersUsbPortsAndAPortWithoutPrinterDisablesEverything)
    {
        AddBoard(9, "LB1", "LP", "", 1);
        TAddPrinterForm& form = OpenFor(9, "LB1", 1);
        EXPECT_EQ(form.PortComboBox->count(), 1) << "one USB port";
        EXPECT_EQ(form.PortComboBox->itemText(0), "USB1 Port");

        // OpenFor refills the same form, so `form` now shows the second board with its two ports.
        AddBoard(10, "LB2", "LP", "");
        OpenFor(10, "LB2");
        ASSERT_EQ(form.PortComboBox->count(), 2);
        EXPECT_EQ(form.PortComboBox->currentIndex(), 0);
        form.PortComboBox->setCurrentIndex(1);
        // setCurrentIndex does not emit activated(), which Qt sends only for user choices, so the
        // signal is raised by hand to run the form's handler.
        emit form.PortComboBox->activated(1);
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "USB2 Port has no printer attached !" });
        const Shown shown = ShownNames(form);
        // A port without a printer blanks every name and disables every control, Apply included.
        for (const std::string& text : { shown.port1, shown.port2, shown.port3, shown.queue, shown.portText })
            EXPECT_EQ(text, "");
        for (QWidget* control : std::initializer_list<QWidget*> { form.IPHostRBtn1, form.IPHostRBtn2,
                 form.LPRRadioBtn, form.RawTCPRadioBtn, form.PathRadioBtn, form.Port1LEdit, form.Port2LEdit,
                 form.Port3LEdit, form.QueueLEdit, form.PortSText, form.ApplyBtn })
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }

    TEST_F(PrinterFormsTest, SystemsWithoutWindows2000To7OfferTheNetworkPathAlone)
    {
        // The variable is saved and restored around OpenFor, because the form reads it while it is
        // being filled. Restoring it at once keeps other tests unaffected.
        const char* previous = std::getenv(link::kWindowsVersionVariable);
        const std::string saved = previous ? previous : "";
        setenv(link::kWindowsVersionVariable, "6.2", 1);
        AddBoard(9, "LB1", "LP", "LQ");
        TAddPrinterForm& form = OpenFor(9, "LB1");
        if (previous)
            setenv(link::kWindowsVersionVariable, saved.c_str(), 1);
        else
            unsetenv(link::kWindowsVersionVariable);
        // Shown so that isVisible() and the geometry reflect the real layout.
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_TRUE(form.PathRadioBtn->isChecked());
        for (QWidget* hidden : std::initializer_list<QWidget*> { form.LPRRadioBtn, form.RawTCPRadioBtn,
                 form.Port2LEdit, form.QueueLEdit, form.Port3LEdit, form.PortSText })
            EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
        EXPECT_TRUE(form.PathRadioBtn->isVisible());
        // The network path option takes the place of the hidden LPR option, and the first port
        // name takes the second's row.
        EXPECT_EQ(form.PathRadioBtn->y(), form.LPRRadioBtn->y());
        EXPECT_EQ(form.Port1LEdit->y(), form.Port2LEdit->y());
        // The shrunken layout is held to fixed pixel heights, with Apply placed 8 pixels below the
        // page control.
        EXPECT_EQ(form.ProtocolGroup->height(), 77);
        EXPECT_EQ(form.PageControl->height(), 237);
        EXPECT_EQ(form.height(), 319);
        EXPECT_EQ(form.ApplyBtn->y(), form.PageControl->y() + 237 + 8);
        EXPECT_EQ(form.CloseBtn->y(), form.ApplyBtn->y());
        form.close();
    }

    TEST_F(PrinterFormsTest, AFailedReadShowsNothingOfThePreviousServerAndKeepsApplyOff)
    {
        AddBoard(9, "LB1", "LP", "LQ");
        // The second board's printer-info request fails with a non-zero status, while its other
        // records still read.
        AddBoard(10, "LB2", "MP", "MQ", 2,
            [](simboard::BoardSetup& setup) { setup.faults.statusFor[link::OPCODE_PRINTER_INFO] = 5; });
        TAddPrinterForm& form = OpenFor(9, "LB1");
        EXPECT_EQ(form.ShareName[0], "LP");
        EXPECT_FALSE(form.LoadNoteSText->isVisibleTo(&form));

        OpenFor(10, "LB2");
        // The previous server's shares must not survive the failed read.
        EXPECT_EQ(form.ShareName[0], "");
        EXPECT_EQ(form.ShareName[1], "");
        EXPECT_EQ(form.RawPortText[0], "9100") << "the protocol record was read";
        EXPECT_EQ(ShownNames(form).port1, "");
        EXPECT_TRUE(form.LoadNoteSText->isVisibleTo(&form));
        EXPECT_EQ(form.LoadNoteSText->text(), "The printer shares of this server could not be read.");
        EXPECT_FALSE(form.ApplyBtn->isEnabled());
    }

    TEST_F(PrinterFormsTest, NamesFromTheBoardThatCannotNameAPortAreRefused)
    {
        // A share name that climbs out of its folder counts as no share, so USB2's share is chosen
        // instead.
        AddBoard(9, "LAN_BOARD", "..\\..\\Windows", "LP");
        TAddPrinterForm& form = OpenFor(9, "LAN_BOARD");
        EXPECT_EQ(form.ShareName[0], "") << "a share that leaves its place counts as none";
        EXPECT_EQ(form.ShareName[1], "LP");
        EXPECT_EQ(form.PortComboBox->currentIndex(), 1);
        // The server name holds an underscore, so host-name addressing is unavailable and IP
        // addressing is checked.
        EXPECT_FALSE(form.IPHostRBtn1->isEnabled()) << "an underscore is no DNS name";
        EXPECT_TRUE(form.IPHostRBtn2->isChecked());
        EXPECT_EQ(ShownNames(form).port1, "\\\\192.168.0.9\\LP");
        // The load note names the port whose share was refused.
        EXPECT_NE(form.LoadNoteSText->text().indexOf("USB1"), -1);
        EXPECT_TRUE(form.ApplyBtn->isEnabled()) << "the usable share can be set up";
    }

    TEST_F(PrinterFormsTest, ApplyHandsTheChosenPortToThePortSetupAndRawTcpNeedsARawPort)
    {
        simboard::SimulatedBoard& board = AddBoard(9, "LB1", "LP", "LQ");
        TAddPrinterForm& form = OpenFor(9, "LB1");
        TPrinterSetupForm& setup = SetupForm();
        struct Case {
            QRadioButton* protocol;
            std::string portName, queueText;
            int32_t kind;
        };
        const Case cases[] = {
            { form.LPRRadioBtn, "LB1_USB1_LPR", "Queue Name : USB1_LQ", autoconnect::PORT_KIND_LPR },
            { form.RawTCPRadioBtn, "LB1_USB1_RAW", "Port Number : 9100", autoconnect::PORT_KIND_RAW },
            { form.PathRadioBtn, "\\\\LB1\\LP", "", autoconnect::PORT_KIND_SMB },
        };
        // Host-name addressing is chosen, which is why every case below expects UsesIp to be 0.
        form.IPHostRBtn1->click();
        for (const Case& c : cases) {
            c.protocol->click();
            int shown = 0;
            // WhenShown accepts the setup dialog as soon as it appears and counts how often it
            // does.
            WhenShown(&setup, [&] {
                ++shown;
                setup.OKBtn->click();
            });
            form.ApplyBtn->click();
            EXPECT_EQ(shown, 1) << c.portName;
            EXPECT_EQ(setup.PortNameSText->text().toStdString(), c.portName);
            EXPECT_EQ(setup.QueueNameSText->text().toStdString(), c.queueText);
            EXPECT_EQ(setup.PortKind, c.kind);
            EXPECT_EQ(setup.UsesIp, 0);
            EXPECT_EQ(setup.IpText, "192.168.0.9");
            EXPECT_EQ(setup.HostName, "LB1");
            EXPECT_EQ(setup.QueueName, "USB1_LQ");
            EXPECT_EQ(setup.RawPort, 9100);
        }

        // A board whose USB1 has no raw port: LPR still works, raw TCP says why it cannot.
        board.protocol().RawPort1 = 0;
        OpenFor(9, "LB1");
        EXPECT_EQ(form.RawPortText[0], "");
        form.LPRRadioBtn->click();
        WhenShown(&setup, [&] { setup.OKBtn->click(); });
        form.ApplyBtn->click();
        EXPECT_EQ(setup.PortKind, autoconnect::PORT_KIND_LPR);
        EXPECT_EQ(setup.RawPort, 0);
        EXPECT_TRUE(test::ShownMessageTexts().empty());
        form.RawTCPRadioBtn->click();
        // A value no port kind uses, to show that the setup dialog was never opened and did not
        // overwrite it.
        setup.PortKind = -1;
        form.ApplyBtn->click();
        EXPECT_EQ(test::ShownMessageTexts(),
            std::vector<std::string> { "USB1 Port has no raw TCP port (1 to 65535) to print to." });
        EXPECT_EQ(setup.PortKind, -1) << "the setup dialog was not opened";
    }

} // namespace
} // namespace veltrane::testing
