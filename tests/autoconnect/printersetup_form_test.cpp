// The Printer Port Setup dialog on the offscreen platform over the simulated spooler: the
// printer list and its refresh, an SMB path already in use, sorting by a column, Set Port
// to Printer, and Add New Printer.

#include "autoconnect/printer_forms_fixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace veltrane::testing {
namespace {

    using autoconnect::TPrinterSetupForm;

    // Three ports (one of them a LAN Manager port) and three printers; the lower-case "charlie"
    // lets the sort checks show that names compare without case.
    const char* const kSeed = R"(
[port]
name = LPT1:
[port]
name = COM2:
[port]
name = \\LB1\LP
monitor = LanMan Print Services
[printer]
name = Alpha
port = LPT1:
[printer]
name = charlie
port = COM2:
[printer]
name = Bravo
port = LPT1:
)";

    // Reads one column's text from every top-level row, top to bottom, so that a test can compare
    // a column's order as one vector.
    std::vector<std::string> Column(const QTreeWidget* view, int column)
    {
        std::vector<std::string> values;
        for (int row = 0; row < view->topLevelItemCount(); ++row)
            values.push_back(view->topLevelItem(row)->text(column).toStdString());
        return values;
    }

    // Sets the port that the dialog is opened for and returns the same form, so a test can chain
    // it or apply it again to a form already shown. It leaves UsesIp at 0.
    TPrinterSetupForm& Prepared(TPrinterSetupForm& form, int32_t kind, const std::string& port)
    {
        form.PortKind = kind;
        form.UsesIp = 0;
        form.HostName = "LB1";
        form.IpText = "192.168.0.9";
        form.QueueName = "USB1_LQ";
        form.RawPort = 9100;
        form.PortNameSText->setText(QString::fromStdString(port));
        return form;
    }

    TEST_F(PrinterFormsTest, RefreshListsThePrintersAndLeavesOutThoseOnLanManagerPorts)
    {
        // Adds a printer named Shared on the seed's LAN Manager port; only the seed's three
        // printers should be listed.
        Spool(std::string(kSeed) + "[printer]\nname = Shared\nport = \\\\LB1\\LP\n");
        TPrinterSetupForm& form = Prepared(SetupForm(), autoconnect::PORT_KIND_LPR, "LB1_USB1_LPR");
        form.FormShow();
        ASSERT_TRUE(PrintersListed(form));
        // The rows come in the reverse of the seed's printer order.
        EXPECT_EQ(
            Column(form.PrinterListView, 0), (std::vector<std::string> { "Bravo", "charlie", "Alpha" }));
        EXPECT_EQ(Column(form.PrinterListView, 1), (std::vector<std::string> { "LPT1:", "COM2:", "LPT1:" }));
        // The hidden third column holds the port type: "6" for the LPT1: rows and "7" for the
        // COM2: row.
        EXPECT_EQ(Column(form.PrinterListView, 2), (std::vector<std::string> { "6", "7", "6" }));
        EXPECT_TRUE(form.PrinterListView->isColumnHidden(2));
        EXPECT_FALSE(form.SetPortBtn->isEnabled());
        EXPECT_TRUE(form.PrinterListView->isEnabled());
        EXPECT_TRUE(test::ShownMessageTexts().empty());
        EXPECT_TRUE(form.AddNewPrinterBtn->isVisibleTo(&form));
        // Set Port is enabled only while a row is chosen, and clearing the selection turns it off
        // again.
        form.PrinterListView->setCurrentItem(form.PrinterListView->topLevelItem(1));
        EXPECT_TRUE(form.SetPortBtn->isEnabled());
        form.PrinterListView->clearSelection();
        EXPECT_FALSE(form.SetPortBtn->isEnabled());
    }

    TEST_F(PrinterFormsTest, AnSmbPathThatAPrinterUsesIsRefusedEvenThroughItsLanManagerPort)
    {
        Spool(std::string(kSeed) + "[printer]\nname = Shared\nport = \\\\LB1\\LP\n");
        TPrinterSetupForm& form = Prepared(SetupForm(), autoconnect::PORT_KIND_SMB, "\\\\192.168.0.9\\LP");
        form.UsesIp = 1;
        form.FormShow();
        ASSERT_TRUE(PrintersListed(form));
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "SMB Port already exist !" });
        EXPECT_FALSE(form.PrinterListView->isEnabled());
        EXPECT_FALSE(form.SetPortBtn->isEnabled());
        // The Shared row is dropped only after the path check, so the check still saw its port.
        EXPECT_EQ(form.PrinterListView->topLevelItemCount(), 3) << "the LAN Manager row went after the check";
    }

    TEST_F(PrinterFormsTest, AColumnClickSortsAgainstTheOrderItFindsAndOneRowStaysPut)
    {
        Spool(kSeed);
        TPrinterSetupForm& form = Prepared(SetupForm(), autoconnect::PORT_KIND_LPR, "LB1_USB1_LPR");
        form.FormShow();
        ASSERT_TRUE(PrintersListed(form));
        // Bravo, charlie, Alpha: the first row sorts after the last, so the first click sorts
        // ascending, the letters compared without case; the second, descending.
        form.PrinterListViewColumnClick(0);
        EXPECT_EQ(
            Column(form.PrinterListView, 0), (std::vector<std::string> { "Alpha", "Bravo", "charlie" }));
        // Emitting the header's signal goes through the same handler that a real header click
        // reaches.
        emit form.PrinterListView->header()->sectionClicked(0);
        EXPECT_EQ(
            Column(form.PrinterListView, 0), (std::vector<std::string> { "charlie", "Bravo", "Alpha" }));
        // COM2: sorts before LPT1: at the end: descending, equal values in their order.
        form.PrinterListViewColumnClick(1);
        // Before this click the rows are charlie, Bravo, Alpha on COM2:, LPT1:, LPT1:. The first
        // row sorts before the last, so the click sorts descending, and Bravo and Alpha keep their
        // order: Bravo, Alpha, charlie.
        EXPECT_EQ(Column(form.PrinterListView, 1), (std::vector<std::string> { "LPT1:", "LPT1:", "COM2:" }));
        EXPECT_EQ(
            Column(form.PrinterListView, 0), (std::vector<std::string> { "Bravo", "Alpha", "charlie" }));

        Spool("[port]\nname = LPT1:\n[printer]\nname = Solo\nport = LPT1:\n");
        form.ListPrinterBtnClick();
        ASSERT_TRUE(PrintersListed(form));
        // With a single row listed, a click on column 0 must leave the sort column at 1.
        form.SortColumn = 1;
        form.PrinterListViewColumnClick(0);
        EXPECT_EQ(form.SortColumn, 1) << "one row: nothing changes";
    }

    TEST_F(PrinterFormsTest, SetPortMovesTheChosenPrinterAndSaysHowItWent)
    {
        simspool::SimulatedSpooler& spooler = Spool(kSeed);
        TPrinterSetupForm& form = Prepared(SetupForm(), autoconnect::PORT_KIND_RAW, "LB1_USB1_RAW");
        form.FormShow();
        ASSERT_TRUE(PrintersListed(form));
        // With no row chosen, the click only shows the prompt and changes nothing.
        form.SetPortBtnClick();
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Please select one printer !" });

        platform::ClearShownMessageBoxes();
        // Row 2 is Alpha, in the listed order Bravo, charlie, Alpha.
        form.PrinterListView->setCurrentItem(form.PrinterListView->topLevelItem(2));
        ASSERT_TRUE(SetPort(form));
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Success in setting port to printer !" });
        EXPECT_EQ(spooler.printer("Alpha")->port, "LB1_USB1_RAW");
        // The new raw port takes its number from Prepared's RawPort of 9100.
        EXPECT_EQ(spooler.port("LB1_USB1_RAW")->tcpIp->PortNumber, 9100u);
        EXPECT_EQ(form.PrinterListView->topLevelItem(2)->text(1), "LB1_USB1_RAW");
        EXPECT_TRUE(form.SetPortBtn->isEnabled());

        platform::ClearShownMessageBoxes();
        // The spooler now refuses administration; Alpha is still chosen when the form is prepared
        // for LB1_USB2_RAW.
        spooler.edit([](simspool::SpoolScenario& s) { s.serverAdminister = false; });
        Prepared(form, autoconnect::PORT_KIND_RAW, "LB1_USB2_RAW");
        ASSERT_TRUE(SetPort(form));
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { "Error in setting port to printer !" });
        EXPECT_FALSE(form.SetPortBtn->isEnabled()) << "off until a row is clicked again";
        // After the refusal, Alpha keeps the port set by the first Set Port.
        EXPECT_EQ(spooler.printer("Alpha")->port, "LB1_USB1_RAW");
    }

    TEST_F(PrinterFormsTest, AddNewPrinterStartsTheDesktopsPrinterSettingsWhereTheSystemOffersIt)
    {
        TPrinterSetupForm& form = Prepared(SetupForm(), autoconnect::PORT_KIND_LPR, "LB1_USB1_LPR");
        // The click starts the desktop's printer settings tool, even before the dialog is shown.
        form.AddNewPrinterBtn->click();
        EXPECT_EQ(Started(), (std::vector<std::vector<std::string>> { { "system-config-printer" } }));
        // With these version flags set before FormShow, the shown dialog hides Add New Printer.
        form.WinVer = link::WinVerFlags(6, 2);
        form.FormShow();
        ASSERT_TRUE(PrintersListed(form));
        EXPECT_FALSE(form.AddNewPrinterBtn->isVisibleTo(&form));
        EXPECT_EQ(form.windowTitle(), "Pendrake - Printer Port Setup");
    }

} // namespace
} // namespace veltrane::testing
