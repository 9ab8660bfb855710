// The printer-port steps against the simulated spooler: the port classifier, the printer
// list, making Local and Standard TCP/IP ports (the monitor's answer counts, not only the
// call's), the LAN Manager replacement with a fault at each step, and moving a printer.

#include "autoconnect/Printerports.h"

#include "link/Netadapter.h"
#include "platform/MessageBox.h"
#include "tests/support/Shownmessages.h"
#include "tools/simspool/SimulatedSpooler.h"
#include "tools/simspool/SpoolScenario.h"

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::testing {
namespace {

    using namespace veltrane::autoconnect;
    using namespace veltrane::platform;
    using namespace veltrane::simspool;

    // The system flags passed to the port calls. On kWindowsXp AddLocalPort sends nothing. On
    // kWindows8 it goes through AddPortEx.
    const int kWindows7 = link::WinVerFlags(6, 1);
    const int kWindowsXp = link::WinVerFlags(5, 1);
    const int kWindows8 = link::WinVerFlags(6, 2);

    // Compared exactly against the recorded message texts.
    const char* const kSuccess = "Success in setting port to printer !";
    const char* const kError = "Error in setting port to printer !";

    class PrinterPortsTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ClearShownMessageBoxes();
            ClearNextAnswers();
        }
        // The spooler is uninstalled here, before spooler_ is destroyed with the fixture.
        void TearDown() override { InstallSpooler(nullptr); }

        SimulatedSpooler& Seed(const std::string& text)
        {
            const SpoolScenarioResult result = ParseSpoolScenario(text);
            // Only the first parse error is shown, though any of them fails the test.
            EXPECT_TRUE(result.errors.empty()) << (result.errors.empty() ? "" : result.errors.front());
            // Replacing spooler_ drops every recorded request and fault of the old scenario.
            spooler_ = std::make_unique<SimulatedSpooler>(result.scenario);
            InstallSpooler(spooler_.get());
            return *spooler_;
        }

        std::vector<SpoolRequest> Calls(const std::string& operation)
        {
            // Keeps the recorded requests of one operation in the order they were made.
            std::vector<SpoolRequest> found;
            for (const SpoolRequest& request : spooler_->requests())
                if (request.operation == operation)
                    found.push_back(request);
            return found;
        }

        std::unique_ptr<SimulatedSpooler> spooler_;
    };

    // Ports whose monitor or description decides their type, and others typed only by their name
    // or a URI's scheme.
    const char* const kPorts = R"(
[port]
name = COM3:
[port]
name = FILE:
[port]
name = LPT1:
[port]
name = LPT2:
[port]
name = LB1_LPT_RAW
monitor = Standard TCP/IP Port
[port]
name = \\COMSRV\x
[port]
name = \\LB1\LP
monitor = LanMan Print Services
[port]
name = http://host/ipp
description = Internet Port
[port]
name = USB001
description = Virtual printer port for USB
[port]
name = FPR5:
[port]
name = PDF_OUT
description = PDF Port
[port]
name = Microsoft Document Writer
description = Writer Port
[port]
name = XPSPort:
[port]
name = parallel:/dev/lp0
[port]
name = serial:/dev/ttyS0
[port]
name = usb://Company/X?serial=COM1
description = USB Printer Port
[port]
name = usb://Ostrander/Laser2?serial=PDF77
description = USB Printer Port
[port]
name = smb://xpsport-srv/Microsoft_FPR
description = Local Port
[port]
name = cups-pdf:/
description = cups-pdf Port
)";

    // A Windows port name is tested whole; of a device URI only the scheme, which names its
    // backend, is a name: words in the device's address name no virtual printer.
    TEST_F(PrinterPortsTest, PortTypesFollowTheDescriptionThenTheDeviceNameOrTheUrisBackend)
    {
        Seed(kPorts);
        // "lpt1:" matches LPT1: in any case. A comma list and an unlisted name both give
        // PORT_TYPE_NONE. The description "Local Port" makes the smb URI local although its host
        // contains "xpsport".
        const std::pair<const char*, int> cases[] = {
            { "COM3:", PORT_TYPE_COM },
            { "FILE:", PORT_TYPE_FILE },
            { "lpt1:", PORT_TYPE_LPT },
            { "LB1_LPT_RAW", PORT_TYPE_TCPIP },
            { "\\\\COMSRV\\x", PORT_TYPE_LOCAL },
            { "\\\\LB1\\LP", PORT_TYPE_LAN_MANAGER },
            { "http://host/ipp", PORT_TYPE_INTERNET },
            { "USB001", PORT_TYPE_OTHER },
            { "FPR5:", PORT_TYPE_FPR },
            { "PDF_OUT", PORT_TYPE_PDF },
            { "Microsoft Document Writer", PORT_TYPE_MICROSOFT },
            { "XPSPort:", PORT_TYPE_XPS },
            { "parallel:/dev/lp0", PORT_TYPE_LPT },
            { "serial:/dev/ttyS0", PORT_TYPE_COM },
            { "usb://Company/X?serial=COM1", PORT_TYPE_OTHER },
            { "usb://Ostrander/Laser2?serial=PDF77", PORT_TYPE_OTHER },
            { "smb://xpsport-srv/Microsoft_FPR", PORT_TYPE_LOCAL },
            { "cups-pdf:/", PORT_TYPE_PDF },
            { "LPT1:,LPT2:", PORT_TYPE_NONE },
            { "NOWHERE:", PORT_TYPE_NONE },
        };
        for (const auto& [port, type] : cases)
            EXPECT_EQ(GetPortType(port), type) << port;
        // With port listing failing, GetPortType cannot type any port and reports that instead of
        // PORT_TYPE_NONE.
        spooler_->edit([](SpoolScenario& s) {
            s.faults.push_back(FailingCall("EnumPorts", "", SPOOL_ERROR_GEN_FAILURE));
        });
        EXPECT_EQ(GetPortType("LPT1:"), PORT_TYPE_ENUM_FAILED);
        EXPECT_EQ(CheckPortExists("LPT1:", false), 0) << "a port that cannot be listed counts as missing";
    }

    TEST_F(PrinterPortsTest, PrinterListComesInReverseWithoutMissingInternetAndVirtualPorts)
    {
        Seed(std::string(kPorts) + R"(
[printer]
name = Alpha
port = LPT1:
[printer]
name = Two Ports
port = LPT1:,LPT2:
[printer]
name = Web
port = http://host/ipp
[printer]
name = Writer
port = PDF_OUT
[printer]
name = Shared
port = \\LB1\LP
[printer]
name = Plugged
port = USB001
)");
        // Six printers are seeded and three remain. Two Ports (a list), Web (Internet) and Writer
        // (PDF) are dropped. The rest come in reverse seed order, Alpha last.
        const std::vector<InstalledPrinter> rows = ListInstalledPrinters();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].Name, "Plugged");
        EXPECT_EQ(rows[0].TypeText, "0");
        EXPECT_EQ(rows[1].Name, "Shared");
        EXPECT_EQ(rows[1].Port, "\\\\LB1\\LP");
        EXPECT_EQ(rows[1].TypeText, "2");
        EXPECT_EQ(rows[2].Name, "Alpha");
        EXPECT_EQ(rows[2].TypeText, "6");

        // With port listing failing, no printer is filtered out. All six come back, and their type
        // texts are empty.
        spooler_->edit([](SpoolScenario& s) {
            s.faults.push_back(FailingCall("EnumPorts", "", SPOOL_ERROR_GEN_FAILURE));
        });
        const std::vector<InstalledPrinter> untyped = ListInstalledPrinters();
        ASSERT_EQ(untyped.size(), 6u) << "no port can be typed, so none is left out";
        EXPECT_EQ(untyped[0].TypeText, "");
        spooler_->edit([](SpoolScenario& s) {
            // With printer listing failing too, the list is empty rather than partial.
            s.faults.push_back(FailingCall("EnumPrinters", "", SPOOL_ERROR_GEN_FAILURE));
        });
        EXPECT_TRUE(ListInstalledPrinters().empty());
    }

    TEST_F(PrinterPortsTest, ALocalPortIsMadeOnlyWhenTheMonitorSaysSo)
    {
        Seed(kPorts);
        // 1 only when the monitor made the port; a second call with the same name gives 0.
        EXPECT_EQ(AddLocalPort("\\\\LB2\\LP", kWindows7), 1);
        EXPECT_TRUE(spooler_->port("\\\\LB2\\LP"));
        EXPECT_EQ(AddLocalPort("\\\\LB2\\LP", kWindows7), 0) << "the monitor answers: already there";

        spooler_->edit([](SpoolScenario& s) {
            // The call itself goes through and the monitor's status refuses it. That status comes
            // back through the optional error pointer, and the port is not made.
            s.faults.push_back(MonitorRefusal("AddPort \\\\LB3\\LP", SPOOL_ERROR_ACCESS_DENIED));
        });
        uint32_t error = 0;
        EXPECT_EQ(AddLocalPort("\\\\LB3\\LP", kWindows7, &error), 0)
            << "the call reached a monitor that refused";
        EXPECT_EQ(error, SPOOL_ERROR_ACCESS_DENIED);
        EXPECT_FALSE(spooler_->port("\\\\LB3\\LP"));

        // Requests are cleared so the next check sees only what the XP call sent.
        spooler_->clearRequests();
        EXPECT_EQ(AddLocalPort("\\\\LB4\\LP", kWindowsXp), 0);
        EXPECT_TRUE(spooler_->requests().empty()) << "this system makes none";

        EXPECT_EQ(AddLocalPort("\\\\LB5\\LP", kWindows8), 1);
        // On this system the port is made through AddPortEx with the Local Port monitor as its
        // command.
        EXPECT_EQ(Calls("AddPortEx").back().command, "Local Port");
        spooler_->edit([](SpoolScenario& s) {
            s.faults.push_back(FailingCall("AddPortEx", "\\\\LB6\\LP", SPOOL_ERROR_INVALID_FUNCTION));
        });
        EXPECT_EQ(AddLocalPort("\\\\LB6\\LP", kWindows8), 0) << "error 1 is no success";
    }

    PortSetup LprSetup()
    {
        // UsesIp 0 makes the host name the address, so both address fields carry "LB1". The LPR
        // kind sends port 515 whatever RawPort holds.
        PortSetup setup;
        setup.UsesIp = 0;
        setup.IpText = "192.168.0.9";
        setup.HostName = "LB1";
        setup.QueueName = "USB2_LQ";
        setup.PortKind = PORT_KIND_LPR;
        setup.RawPort = 9101;
        setup.PortName = "LB1_USB2_LPR";
        return setup;
    }

    TEST_F(PrinterPortsTest, AnLprPortIsAddedWithPort515AndAnExistingOneConfigured)
    {
        Seed(kPorts);
        const PortSetup setup = LprSetup();
        // The port does not exist yet, so one XcvData AddPort is sent with the whole record.
        ASSERT_EQ(PreparePort(setup, "Alpha", kWindows7).result, PREPARE_DONE);
        std::vector<SpoolRequest> calls = Calls("XcvData");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, "AddPort");
        auto sent = DecodePortData1(calls[0].input);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->PortName, "LB1_USB2_LPR");
        EXPECT_EQ(sent->Protocol, PROTOCOL_LPR_TYPE);
        EXPECT_EQ(sent->PortNumber, 515u);
        EXPECT_EQ(sent->Queue, "USB2_LQ");
        EXPECT_EQ(sent->HostAddress, "LB1");
        EXPECT_EQ(sent->IpAddress, "LB1");
        EXPECT_EQ(sent->Size, kPortData1Size);

        spooler_->clearRequests();
        // The same port name exists now, so the second call configures it. With UsesIp set, the
        // host address becomes the IP text.
        PortSetup byIp = setup;
        byIp.UsesIp = 1;
        ASSERT_EQ(PreparePort(byIp, "Alpha", kWindows7).result, PREPARE_DONE);
        calls = Calls("XcvData");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, "ConfigPort") << "the port exists";
        EXPECT_EQ(DecodePortData1(calls[0].input)->HostAddress, "192.168.0.9");
        EXPECT_EQ(spooler_->port("LB1_USB2_LPR")->tcpIp->HostAddress, "192.168.0.9");

        spooler_->clearRequests();
        // A raw port takes its number from RawPort, 9101, and sends no queue name.
        PortSetup raw = setup;
        raw.PortKind = PORT_KIND_RAW;
        raw.PortName = "LB1_USB2_RAW";
        // The no-op of systems without WINVER_2000_TO_7 reported a port that was never made.
        ASSERT_EQ(PreparePort(raw, "Alpha", kWindows8).result, PREPARE_DONE);
        sent = DecodePortData1(Calls("XcvData").at(0).input);
        EXPECT_EQ(sent->Protocol, PROTOCOL_RAWTCP_TYPE);
        EXPECT_EQ(sent->PortNumber, 9101u);
        EXPECT_EQ(sent->Queue, "");
        EXPECT_TRUE(spooler_->port("LB1_USB2_RAW"));
    }

    TEST_F(PrinterPortsTest, ATcpIpPortFailsOnTheMonitorsRefusalAndOnTextsTooLongForTheRecord)
    {
        Seed(kPorts);
        PortSetup setup = LprSetup();
        spooler_->edit([](SpoolScenario& s) {
            s.faults.push_back(MonitorRefusal("AddPort LB1_USB2_LPR", SPOOL_ERROR_INVALID_PARAMETER));
        });
        // The port is not made when the monitor's status is a refusal, even though the call went
        // through.
        EXPECT_EQ(AddTcpIpPort(setup, false), TCPIP_PORT_REFUSED) << "the monitor's status is read";
        EXPECT_FALSE(spooler_->port("LB1_USB2_LPR"));

        // A 48-character host name fits its field, not the 16-unit address field.
        setup.HostName = std::string(48, 'h');
        setup.PortName = "LONG_USB2_LPR";
        ASSERT_EQ(AddTcpIpPort(setup, false), TCPIP_PORT_DONE);
        EXPECT_EQ(spooler_->port("LONG_USB2_LPR")->tcpIp->HostAddress, setup.HostName);
        EXPECT_EQ(spooler_->port("LONG_USB2_LPR")->tcpIp->IpAddress, "");

        spooler_->clearRequests();
        // Each change goes one past a bound: 49 host characters where 48 fit, a 64-character port
        // name, a 33-character queue name, and raw ports 0 and 65536. All are rejected before any
        // spooler request.
        for (const auto& change : std::vector<std::function<void(PortSetup&)>> {
                 [](PortSetup& s) { s.HostName = std::string(49, 'h'); },
                 [](PortSetup& s) { s.PortName = std::string(64, 'p'); },
                 [](PortSetup& s) { s.QueueName = std::string(33, 'q'); },
                 [](PortSetup& s) {
                     s.PortKind = PORT_KIND_RAW;
                     s.RawPort = 0;
                 },
                 [](PortSetup& s) {
                     s.PortKind = PORT_KIND_RAW;
                     s.RawPort = 65536;
                 } }) {
            PortSetup bad = LprSetup();
            change(bad);
            EXPECT_EQ(AddTcpIpPort(bad, false), TCPIP_PORT_BAD_SETUP);
        }
        EXPECT_TRUE(spooler_->requests().empty()) << "nothing reached the spooler";

        // With serverAdminister off the monitor cannot be reached, which gives its own result.
        spooler_->edit([](SpoolScenario& s) { s.serverAdminister = false; });
        EXPECT_EQ(AddTcpIpPort(LprSetup(), false), TCPIP_PORT_NO_MONITOR);
    }

    // Alpha sits on LPT1: while \\LB1\LP is held by the LAN Manager monitor, the case
    // SetPortToPrinter replaces.
    const char* const kLanManagerSeed = R"(
[port]
name = LPT1:
[port]
name = \\LB1\LP
monitor = LanMan Print Services
[printer]
name = Alpha
port = LPT1:
attributes = 0xC40
)";

    PortSetup SmbSetup()
    {
        // The SMB kind uses the share path itself as the port name.
        PortSetup setup = LprSetup();
        setup.PortKind = PORT_KIND_SMB;
        setup.PortName = "\\\\LB1\\LP";
        return setup;
    }

    TEST_F(PrinterPortsTest, AnSmbPathHeldByALanManagerPortBecomesALocalPortThroughATemporaryOne)
    {
        Seed(kLanManagerSeed);
        // The printer leaves \\LB1\LP for TEMP_PORT, the LAN Manager port is deleted and remade
        // under the Local Port monitor, the printer moves back, and TEMP_PORT is deleted. The two
        // SetPrinter calls below show that order.
        const PortToPrinterResult result = SetPortToPrinter(SmbSetup(), "Alpha", kWindows7);
        EXPECT_TRUE(result.prepared);
        EXPECT_TRUE(result.moved);
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { kSuccess });
        EXPECT_EQ(spooler_->printer("Alpha")->port, "\\\\LB1\\LP");
        EXPECT_EQ(spooler_->printer("Alpha")->attributes, 0x40u) << "bidirectional and offline cleared";
        EXPECT_EQ(spooler_->port("\\\\LB1\\LP")->monitor, "Local Port");
        EXPECT_FALSE(spooler_->port("TEMP_PORT"));
        std::vector<std::string> moves;
        for (const SpoolRequest& set : Calls("SetPrinter"))
            moves.push_back(set.argument);
        EXPECT_EQ(moves, (std::vector<std::string> { "TEMP_PORT", "\\\\LB1\\LP" }));
    }

    TEST_F(PrinterPortsTest, AFaultAtEachStepLeavesThePrinterOnItsPortAndNoTemporaryPort)
    {
        struct Case {
            const char* step;
            SimFault fault;
        };
        // One fault per step, in the order SetPortToPrinter takes them.
        const std::vector<Case> cases = {
            { "making the temporary port", MonitorRefusal("AddPort TEMP_PORT", SPOOL_ERROR_GEN_FAILURE) },
            { "moving the printer to it", FailingCall("SetPrinter", "TEMP_PORT", SPOOL_ERROR_GEN_FAILURE) },
            { "deleting the LAN Manager port",
                FailingCall("DeletePort", "\\\\LB1\\LP", SPOOL_ERROR_GEN_FAILURE) },
            { "making the Local Port", MonitorRefusal("AddPort \\\\LB1\\LP", SPOOL_ERROR_GEN_FAILURE) },
            { "moving the printer to the Local Port",
                FailingCall("SetPrinter", "\\\\LB1\\LP", SPOOL_ERROR_GEN_FAILURE) },
        };
        for (const Case& c : cases) {
            ClearShownMessageBoxes();
            // Each case reseeds, so a fault from an earlier case never carries over.
            Seed(kLanManagerSeed).edit([&c](SpoolScenario& s) { s.faults.push_back(c.fault); });
            SetPortToPrinter(SmbSetup(), "Alpha", kWindows7);
            // Whichever step fails, the printer ends on its first port, \\LB1\LP still exists,
            // TEMP_PORT is gone, a failure is shown and no printer handle stays open.
            EXPECT_EQ(spooler_->printer("Alpha")->port, "LPT1:") << c.step;
            EXPECT_FALSE(spooler_->port("TEMP_PORT")) << c.step;
            EXPECT_TRUE(spooler_->port("\\\\LB1\\LP")) << c.step;
            const std::vector<std::string> messages = test::ShownMessageTexts();
            EXPECT_TRUE(std::find(messages.begin(), messages.end(), kSuccess) == messages.end()) << c.step;
            EXPECT_FALSE(messages.empty()) << c.step << ": the failure is said";
            EXPECT_EQ(spooler_->openHandleCount(), 0u) << c.step;
        }
    }

    TEST_F(PrinterPortsTest, AForeignTemporaryPortIsLeftAlone)
    {
        Seed(std::string(kLanManagerSeed) + R"(
[port]
name = TEMP_PORT
[printer]
name = Borrower
port = TEMP_PORT
)");
        // TEMP_PORT exists and Borrower uses it, so the next free name, TEMP_PORT_2, is made and
        // removed again. The existing port and Borrower stay as they were.
        ASSERT_TRUE(SetPortToPrinter(SmbSetup(), "Alpha", kWindows7).moved);
        EXPECT_EQ(spooler_->printer("Borrower")->port, "TEMP_PORT");
        EXPECT_TRUE(spooler_->port("TEMP_PORT"));
        EXPECT_EQ(Calls("SetPrinter").at(0).argument, "TEMP_PORT_2");
        EXPECT_FALSE(spooler_->port("TEMP_PORT_2"));
    }

    TEST_F(PrinterPortsTest, MovingAPrinterSaysWhyItDidNot)
    {
        Seed(std::string(kLanManagerSeed) + R"(
[printer]
name = Guarded
port = LPT1:
access = use
)");
        // Three ways to fail, each giving 0 and one message: Guarded's use-only access, an unknown
        // printer at OpenPrinter, and a SetPrinter the spooler fails. The messages come in that
        // order.
        EXPECT_EQ(SetPrinterPort("Guarded", "\\\\LB1\\LP"), 0);
        EXPECT_EQ(SetPrinterPort("Nobody", "\\\\LB1\\LP"), 0);
        spooler_->edit([](SpoolScenario& s) {
            s.faults.push_back(FailingCall("SetPrinter", "", SPOOL_ERROR_GEN_FAILURE));
        });
        EXPECT_EQ(SetPrinterPort("Alpha", "\\\\LB1\\LP"), 0) << "success only when the spooler took it";
        EXPECT_EQ(spooler_->printer("Alpha")->port, "LPT1:");
        EXPECT_EQ(test::ShownMessageTexts(),
            (std::vector<std::string> {
                kNoPermissionMessage, "OpenPrinter() : Error : 1801", "SetPrinter() : Error : 31" }));
        EXPECT_EQ(spooler_->openHandleCount(), 0u);

        ClearShownMessageBoxes();
        // A fresh seed where \\LB7\LP does not exist. On XP no Local Port can be made for it, so
        // the port is not prepared and only kError is shown.
        Seed(kPorts);
        PortSetup setup = SmbSetup();
        setup.PortName = "\\\\LB7\\LP";
        EXPECT_FALSE(SetPortToPrinter(setup, "Alpha", kWindowsXp).prepared);
        EXPECT_EQ(test::ShownMessageTexts(), std::vector<std::string> { kError }) << "this system makes no Local Port";
    }

    TEST_F(PrinterPortsTest, AnSmbPathInUseIsFoundByHostNameOrByAddress)
    {
        PortSetup setup = SmbSetup();
        setup.UsesIp = 1;
        setup.PortName = "\\\\192.168.0.9\\LP";
        // The setup names the address form, yet row 1, in host-name form and lower case, matches
        // first. The result is that row's index, 1, not the exact match at 2.
        const std::vector<std::string> rows { "LPT1:", "\\\\lb1\\lp", "\\\\192.168.0.9\\LP" };
        EXPECT_EQ(SmbPortInUse(setup, rows), 1u) << "the other form, any case";
        EXPECT_EQ(SmbPortInUse(setup, { "LPT1:", "\\\\192.168.0.9\\lp" }), 1u);
        EXPECT_FALSE(SmbPortInUse(setup, { "LPT1:", "\\\\LB1\\LP2" }));
        // For a non-SMB kind, no row is looked for and nothing is found.
        setup.PortKind = PORT_KIND_LPR;
        EXPECT_FALSE(SmbPortInUse(setup, rows)) << "only an SMB path is looked for";
    }

} // namespace
} // namespace veltrane::testing
