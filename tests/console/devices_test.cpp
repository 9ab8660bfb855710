// Device nodes, the server's bus and the device actions against the simulated bus
// driver, with the main form's discovery stopped. The edition hides the device actions,
// so the tests run their handlers directly; waits run on a virtual clock.

#include "console/Devicedata.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Requestdlg.h"
#include "link/Uds_function.h"
#include "device_fixture.h"
#include "tests/support/Deviceactionsshown.h"
#include "tests/support/FakeDeviceEject.h"
#include "tests/support/UrlRecorder.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace veltrane::testing {
namespace {

    // Adds readers over what the simulated driver recorded and what the form showed, so the tests
    // can check the requests an action sent and the messages it raised.
    class DevicesTest : public DeviceFixture {
    protected:
        // Maps each recorded request, in the order the driver saw it, to its control code name.
        // Tests call driver_.clearRequests() first, so only the action under test shows up.
        std::vector<std::string> Requests()
        {
            std::vector<std::string> names;
            for (const simbus::SimRequest& request : driver_.requests())
                names.push_back(simbus::ControlCodeName(request.code));
            return names;
        }

        // Decodes the input of the last SIM_LOCK_DEVICE request. Each match re-emplaces the
        // record, so a later lock overwrites an earlier one. The optional stays empty when no lock
        // was sent.
        std::optional<link::TLockRecord> LastLock()
        {
            std::optional<link::TLockRecord> lock;
            for (const simbus::SimRequest& request : driver_.requests())
                if (request.code == simbus::SIM_LOCK_DEVICE) {
                    lock.emplace();
                    lock->unpack(request.input);
                }
            return lock;
        }

        // Returns the texts of the message boxes shown since the last ClearShownMessageBoxes, in
        // the order they were shown.
        static std::vector<std::string> BoxTexts()
        {
            std::vector<std::string> texts;
            for (const platform::ShownMessageBox& box : platform::ShownMessageBoxes())
                texts.push_back(box.request.text);
            return texts;
        }

    };

    // Covers the three text shapes. An empty owner adds no suffix. lockKind 2 reads "Manually
    // Connected by" and lockKind 1 reads "Auto-Connected by". The "unknown" type drops its type
    // prefix.
    TEST_F(DevicesTest, DevicesAppearUnderTheirServerWithTextsAndPictures)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "OP-1"),
            Device(2, "MASS STORAGE", "Disk", "OTHER-PC", 2), Device(3, "unknown", "Box", "OTHER-PC", 1) });
        EXPECT_EQ(Children(server),
            (std::vector<std::string> { "PRINTER - ORVANTE - OP-1",
                "MASS STORAGE - ORVANTE - Disk [ Manually Connected by OTHER-PC ]",
                "ORVANTE - Box [ Auto-Connected by OTHER-PC ]" }));
        // The printer and the unknown device share picture 1, and the storage device gets picture
        // 3.
        EXPECT_EQ(console::NodeImageIndex(server->child(0)), 1);
        EXPECT_EQ(console::NodeImageIndex(server->child(1)), 3);
        EXPECT_EQ(console::NodeImageIndex(server->child(2)), 1);
        // The program expanded it, so the next click is no user expansion.
        EXPECT_TRUE(server->isExpanded());
        EXPECT_FALSE(console::UserExpanded);
    }

    TEST_F(DevicesTest, AnOwnerChangeChangesTheSuffixAndATypeChangeKeepsThePicture)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "OP-1", "OTHER-PC", 1) });
        // The owner is cleared, so the suffix must go. The type changes from PRINTER to SCANNER,
        // yet the node keeps picture 1.
        EditDevice(1, [](SimDevice& d) {
            d.owner.clear();
            d.type = "SCANNER";
        });
        Form().getDevList(server);
        ASSERT_EQ(server->childCount(), 1);
        EXPECT_EQ(server->child(0)->text(0).toStdString(), "SCANNER - ORVANTE - OP-1");
        EXPECT_EQ(console::NodeImageIndex(server->child(0)), 1);
        // Setting the owner again with lockKind 2 brings back the manual suffix on the same node.
        EditDevice(1, [](SimDevice& d) {
            d.owner = "PC-9";
            d.lockKind = 2;
        });
        Form().getDevList(server);
        EXPECT_EQ(server->child(0)->text(0).toStdString(), "SCANNER - ORVANTE - OP-1 [ Manually Connected by PC-9 ]");
    }

    // The erase range runs from begin()+1 up to begin()+3, exclusive, so it removes B and C, two
    // adjacent nodes, while A and D stay in order.
    TEST_F(DevicesTest, AnEmptyListAndTwoNeighboursGoneRemoveTheirNodes)
    {
        QTreeWidgetItem* server = ConnectedServer(
            { Device(1, "PRINTER", "A"), Device(2, "PRINTER", "B"), Device(3, "PRINTER", "C"), Device(4, "HID", "D") });
        driver_.edit([](simbus::BusScenario& s) { s.buses[0].devices.erase(s.buses[0].devices.begin() + 1, s.buses[0].devices.begin() + 3); });
        Form().getDevList(server);
        EXPECT_EQ(Children(server), (std::vector<std::string> { "PRINTER - ORVANTE - A", "HID - ORVANTE - D" }));
        // An empty but well-formed list must remove every node rather than be treated as a failed
        // read.
        driver_.edit([](simbus::BusScenario& s) { s.buses[0].devices.clear(); });
        Form().getDevList(server);
        EXPECT_EQ(server->childCount(), 0);
    }

    TEST_F(DevicesTest, AMalformedListIsRefusedAndTheNodesStay)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "OP-1") });
        // A record whose type length runs past the reply.
        driver_.edit([](simbus::BusScenario& s) {
            // The fault replaces the driver's answer to the list request with these raw bytes as
            // they stand.
            s.buses[0].faults.rawReply[simbus::SIM_GET_DEVICE_LIST]
                = { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xB8, 0x04, 0x5C, 0x08, 0, 0, 200, 0, 0, 0 };
        });
        Form().getDevList(server);
        EXPECT_EQ(Children(server), (std::vector<std::string> { "PRINTER - ORVANTE - OP-1" }));
    }

    // Unlike a malformed reply, which keeps the nodes, a refused list request leaves the server
    // with no children.
    TEST_F(DevicesTest, AFailedListRequestEmptiesTheServer)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "OP-1") });
        driver_.edit([](simbus::BusScenario& s) {
            s.buses[0].faults.refuse[simbus::SIM_GET_DEVICE_LIST] = platform::BUS_ERROR_GEN_FAILURE;
        });
        Form().getDevList(server);
        EXPECT_EQ(server->childCount(), 0);
    }

    // The only bus carries a different address from the server's, so no search can match.
    TEST_F(DevicesTest, NoBusGivesZeroAfterFourSearchesAndTheirWaits)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([](simbus::BusScenario& s) { s.buses = { Bus("10.1.0.99") }; });
        Merge(form, { Found("LB1", kServerIp, 1) });
        EXPECT_EQ(form.ConnectUDS(NodeNamed(form, "LB1")), 0);
        // The virtual clock totals 4300 ms: the 300 ms pause after the build request, then four
        // 1000 ms waits.
        EXPECT_EQ(virtualMs, 300 + 4 * 1000);
        // After the failed search no handle is left open, the record holds kNoBusHandle, and
        // BusRebuildWaiting is cleared.
        EXPECT_EQ(driver_.openHandleCount(), 0u);
        EXPECT_EQ(console::ServerOf(NodeNamed(form, "LB1"))->BusHandle, console::kNoBusHandle);
        EXPECT_FALSE(console::BusRebuildWaiting);
    }

    // An exception inside the bus search is reported as the class library reports one, and
    // the search ends with no bus and nothing left waiting.
    TEST_F(DevicesTest, AnExceptionInTheBusSearchIsReportedAndGivesNoBus)
    {
        // Each case throws from a different sleep, counted per case by the atSleep lambda below.
        const struct {
            const char* name;
            int failingSleep; // the wait the exception comes from, counted from 1
        } cases[] = {
            { "in the pause after the build request", 1 },
            { "in a wait between two searches", 2 },
        };
        // The form and server are set up once, and each case runs ConnectUDS again on the same
        // server.
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([](simbus::BusScenario& s) { s.buses = { Bus("10.1.0.99") }; });
        Merge(form, { Found("LB1", kServerIp, 1) });
        // The expected message embeds the program's file name, taken from its full path.
        const std::string module = std::filesystem::path(console::ProgramFilePath()).filename().string();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::ClearShownMessageBoxes();
            int sleeps = 0;
            // The throw comes out of the device side's sleep, so it rises through ConnectUDS at
            // exactly the chosen wait.
            atSleep = [&] {
                if (++sleeps == c.failingSleep)
                    throw std::runtime_error("bus list unreadable");
            };
            EXPECT_EQ(form.ConnectUDS(NodeNamed(form, "LB1")), 0);
            // Cleared before the lambda's captured locals, sleeps and c, go out of scope at the
            // end of the iteration.
            atSleep = nullptr;
            const auto boxes = platform::ShownMessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].request.caption, console::ProgramName);
            EXPECT_EQ(boxes[0].request.text,
                "Access violation in module '" + module + "'. Read of address 00000005 bus list unreadable");
            EXPECT_EQ(boxes[0].request.icon, platform::MessageIcon::Warning);
            EXPECT_TRUE(boxes[0].request.topMost);
            EXPECT_FALSE(console::BusRebuildWaiting);
            EXPECT_EQ(driver_.openHandleCount(), 0u);
            EXPECT_EQ(console::ServerOf(NodeNamed(form, "LB1"))->BusHandle, console::kNoBusHandle);
        }
    }

    // Of the four buses, the second and the fourth carry the server's address.
    TEST_F(DevicesTest, TheMatchingBusIsKeptAndTheOthersClosed)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([](simbus::BusScenario& s) {
            s.buses = { Bus("10.1.0.30"), Bus(kServerIp), Bus("10.1.0.31"), Bus(kServerIp) };
        });
        Merge(form, { Found("LB1", kServerIp, 1) });
        EXPECT_EQ(form.ConnectUDS(NodeNamed(form, "LB1")), 1);
        // A second bus of the same server is closed too: the record holds one handle.
        EXPECT_EQ(driver_.openHandleCount(), 1u);
        // The first matching bus, index 1, is the one kept.
        EXPECT_EQ(console::ServerOf(NodeNamed(form, "LB1"))->BusPath, simbus::SimulatedBusDriver::BusPath(1));
        EXPECT_EQ(form.BusVersionText(), "1.0.0");
    }

    // Merging an empty discovery list removes LB1, and its open bus handle must be closed with it.
    TEST_F(DevicesTest, AServerThatVanishesTakesItsBusHandleAlong)
    {
        ConnectedServer({ Device(1, "PRINTER", "OP-1") });
        ASSERT_EQ(driver_.openHandleCount(), 1u);
        Merge(Form(), {});
        EXPECT_EQ(driver_.openHandleCount(), 0u);
    }

    // At the first sleep the server is merged away in the middle of its own search. ConnectUDS
    // must then return 0 and close the bus it had opened.
    TEST_F(DevicesTest, AServerDeletedDuringTheBusSearchIsNotTouchedAndItsBusIsClosed)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([](simbus::BusScenario& s) { s.buses = { Bus(kServerIp) }; });
        Merge(form, { Found("LB1", kServerIp, 1) });
        // Once only; the function does not reset itself (that would destroy it while it runs).
        bool dropped = false;
        atSleep = [&] {
            if (dropped)
                return;
            dropped = true;
            Merge(form, {});
        };
        EXPECT_EQ(form.ConnectUDS(NodeNamed(form, "LB1")), 0);
        EXPECT_EQ(driver_.openHandleCount(), 0u);
    }

    TEST_F(DevicesTest, ASubsystemsRequestForAServerWhoseBusIsBeingSearchedIsSkipped)
    {
        // A print thread's request, served inside one of ConnectUDS's waits, would search
        // the same server's bus a second time within the first search.
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([&](simbus::BusScenario& s) {
            s.hostName = form.ComputerName;
            s.buses = { Bus(kServerIp, { Device(1, "PRINTER", "PX-1") }) };
        });
        Merge(form, { Found("LB1", kServerIp, 1) });
        QTreeWidgetItem* server = NodeNamed(form, "LB1");
        // The identity is taken before the search so that the nested calls name the server the way
        // a subsystem would, not by its tree item.
        const console::ServerIdentity identity = console::IdentityOf(*console::ServerOf(server));
        bool asked = false;
        int nested = -1;
        atSleep = [&] {
            if (asked)
                return;
            asked = true;
            // The nested ConnectServerBus is expected to return 0, and the nested ReadDeviceList
            // to add nothing.
            nested = form.ConnectServerBus(identity);
            form.ReadDeviceList(identity);
        };
        EXPECT_EQ(form.ConnectUDS(server), 1);
        EXPECT_EQ(nested, 0);
        EXPECT_EQ(driver_.openHandleCount(), 1u);
        // No children appear because ConnectUDS does not read the list and the nested read was
        // skipped.
        EXPECT_EQ(server->childCount(), 0);
        // Once the search is over, the same requests are served.
        EXPECT_EQ(form.ConnectServerBus(identity), 1);
        form.ReadDeviceList(identity);
        EXPECT_EQ(Children(server), (std::vector<std::string> { "PRINTER - ORVANTE - PX-1" }));
    }

    // The manual server's address starts in WanOfflineList. Finding its bus must move the address
    // to WanOnlineList, set Online to 1 and mark the node text [Online].
    TEST_F(DevicesTest, AManualServerGoesOnlineWhenItsBusIsFound)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([](simbus::BusScenario& s) { s.buses = { Bus("192.0.2.9") }; });
        console::TUdsNode* node = AddManualServer(form, "192.0.2.9");
        console::WanOfflineList = { "192.0.2.9" };
        EXPECT_EQ(form.ConnectUDS(node), 1);
        EXPECT_EQ(node->text(0).toStdString(), "Server - 192.0.2.9 [Online]");
        EXPECT_EQ(console::ServerOf(node)->Online, 1);
        EXPECT_TRUE(console::WanOfflineList.empty());
        EXPECT_EQ(console::WanOnlineList, std::vector<std::string> { "192.0.2.9" });
    }

    // A parameter row. configdType and version describe the server. storageMode is the server's
    // storage setting. claimed says whether this PC should end up as the owner, and lockSeconds is
    // the lock time expected when it does.
    struct ConnectCase {
        const char* name;
        std::string type;
        int32_t configdType;
        std::string version;
        int32_t storageMode;
        bool claimed;
        uint32_t lockSeconds;
    };

    // A value-parameterised variant of DevicesTest, fed from ConnectCase rows.
    class ConnectTest : public DevicesTest, public ::testing::WithParamInterface<ConnectCase> { };

    TEST_P(ConnectTest, TheStorageRuleDecidesAndTheLockTimeFollowsTheType)
    {
        const ConnectCase& c = GetParam();
        // configdType is passed in so it is set before ConnectUDS runs, while the version and
        // storage mode are set afterwards, just before the action.
        QTreeWidgetItem* server = ConnectedServer({ Device(1, c.type, "X") }, c.configdType);
        console::ServerOf(server)->ConfigdVersion = c.version;
        console::ServerOf(server)->StorageMode = c.storageMode;
        Select(Form(), server->child(0));
        Form().Action_ConnectExecute();
        // Whether the claim went through is judged by the device's owner in the driver state.
        EXPECT_EQ(DeviceState(1).owner == Form().ComputerName, c.claimed);
        if (!c.claimed) {
            // A refused claim shows exactly the server-mode storage message.
            EXPECT_EQ(BoxTexts(), (std::vector<std::string> { console::LoadResourceString(console::SStorage_ServerMode) }));
            return;
        }
        ASSERT_TRUE(LastLock());
        EXPECT_EQ(LastLock()->Seconds, c.lockSeconds);
        EXPECT_EQ(LastLock()->Kind, link::LOCK_KIND_MANUAL);
        // The list is read again: the node names this PC as the manual holder.
        EXPECT_EQ(server->child(0)->text(0).toStdString(),
            c.type + " - ORVANTE - X [ Manually Connected by " + Form().ComputerName + " ]");
        EXPECT_TRUE(Form().SBtn_Disconnect->isEnabled());
    }

    // 3600 s is one hour for a printer, and 259200 s is 3 × 86400, three days, for storage. The
    // type 1 server at version 1.24 claims storage even in server mode. The lambda names each
    // instance after its row.
    INSTANTIATE_TEST_SUITE_P(Cases, ConnectTest,
        ::testing::ValuesIn(std::vector<ConnectCase> {
            { "PrinterLocksAnHour", "PRINTER", 0, "1.52", console::STORAGE_SERVER_MODE, true, 3600 },
            { "StorageInServerModeIsRefused", "MASS STORAGE", 0, "1.52", console::STORAGE_SERVER_MODE, false, 0 },
            { "StorageInTethraModeLocksThreeDays", "MASS STORAGE", 0, "1.52", console::STORAGE_TETHRA_MODE, true,
                259200 },
            { "OldType1ServerSkipsTheRule", "MASS STORAGE", 1, "1.24", console::STORAGE_SERVER_MODE, true, 259200 },
        }),
        [](const auto& info) { return std::string(info.param.name); });

    // The first refusal code is expected to raise kServerModeMessage followed by the generic
    // failure. BUS_ERROR_BUSY raises only the generic failure and leaves the Connect button
    // enabled.
    TEST_F(DevicesTest, AClaimRefusedInServerModeSaysSoAndOtherRefusalsOnlyFail)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "X"), Device(2, "PRINTER", "Y") });
        driver_.edit([](simbus::BusScenario& s) {
            s.buses[0].faults.refuse[simbus::SIM_CLAIM_DEVICE] = static_cast<platform::BusError>(-30);
        });
        Select(Form(), server->child(0));
        Form().Action_ConnectExecute();
        EXPECT_EQ(BoxTexts(),
            (std::vector<std::string> { std::string(link::kServerModeMessage),
                console::LoadResourceString(console::SFail_Connect) }));
        platform::ClearShownMessageBoxes();
        driver_.edit([](simbus::BusScenario& s) {
            s.buses[0].faults.refuse[simbus::SIM_CLAIM_DEVICE] = platform::BUS_ERROR_BUSY;
        });
        Select(Form(), server->child(1));
        Form().Action_ConnectExecute();
        EXPECT_EQ(BoxTexts(), (std::vector<std::string> { console::LoadResourceString(console::SFail_Connect) }));
        EXPECT_TRUE(Form().SBtn_Connect->isEnabled());
    }

    // The device is first claimed in Tethra mode, where the claim is allowed. Requests are then
    // cleared so the final check covers only the disconnect.
    TEST_F(DevicesTest, AFailedEjectLeavesTheStorageClaimedAndLockedAndSaysSo)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "MASS STORAGE", "Disk") });
        console::ServerOf(server)->StorageMode = console::STORAGE_TETHRA_MODE;
        Select(Form(), server->child(0));
        Form().Action_ConnectExecute();
        ASSERT_EQ(DeviceState(1).owner, Form().ComputerName);
        platform::ClearShownMessageBoxes();
        driver_.clearRequests();
        // No key of the device in the machine's USB tree: the eject fails (-1).
        Select(Form(), server->child(0));
        Form().Action_DisconnectExecute();
        const auto boxes = platform::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.caption, console::LoadResourceString(console::SEject_Fail_Caption));
        EXPECT_EQ(boxes[0].request.text, console::LoadResourceString(console::SEject_Fail));
        EXPECT_EQ(boxes[0].request.icon, platform::MessageIcon::Error);
        EXPECT_EQ(DeviceState(1).owner, Form().ComputerName);
        EXPECT_GT(DeviceState(1).lockCount, 0);
        // A failed eject sends no release request, so the owner and the lock stay with this PC.
        EXPECT_TRUE(Requests().empty());
        EXPECT_TRUE(Form().SBtn_Disconnect->isEnabled());
    }

    // FakeDeviceEject records every eject call. The clip cap must never reach it, while both
    // devices are still given back.
    TEST_F(DevicesTest, TheClipCapIsNeverEjectedAndAPrinterIsGivenBack)
    {
        platform::FakeDeviceEject manager;
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "MASS STORAGE", std::string(console::kClipCapProduct), "", 0),
            Device(2, "PRINTER", "OP-1") });
        EditDevice(1, [&](SimDevice& d) { d.owner = Form().ComputerName; d.lockKind = 2; });
        EditDevice(2, [&](SimDevice& d) { d.owner = Form().ComputerName; d.lockKind = 2; });
        Form().getDevList(server);
        for (int i = 0; i < 2; ++i) {
            Select(Form(), server->child(i));
            Form().Action_DisconnectExecute();
        }
        EXPECT_TRUE(manager.calls.empty());
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
        EXPECT_EQ(DeviceState(1).owner, "");
        EXPECT_EQ(DeviceState(2).owner, "");
        // The reread list drops the manual suffixes, since the driver no longer names an owner.
        EXPECT_EQ(Children(server), (std::vector<std::string> { "MASS STORAGE - ORVANTE - KV-C400 CLIPCAP", "PRINTER - ORVANTE - OP-1" }));
    }

    TEST_F(DevicesTest, DisconnectAllEjectsAndReleasesOnlyWhatThisPcHolds)
    {
        // Device() gives vid 04B8, pid 085C and serial "SN" plus the number, so these keys match
        // devices 1 and 2. manager.present lists the same instances in mixed case.
        std::ofstream(Folder() + "/system.reg")
            << "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04B8&PID_085C]\n"
               "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04B8&PID_085C\\SN1]\n"
               "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04B8&PID_085C\\SN2]\n";
        platform::FakeDeviceEject manager;
        manager.present = { "USB\\Vid_04b8&Pid_085c\\SN1", "USB\\Vid_04b8&Pid_085c\\SN2" };
        QTreeWidgetItem* server = ConnectedServer(
            { Device(1, "MASS STORAGE", "Mine"), Device(2, "MASS STORAGE", "Theirs", "OTHER-PC", 2), Device(3, "PRINTER", "P") });
        EditDevice(1, [&](SimDevice& d) { d.owner = Form().ComputerName; });
        EditDevice(3, [&](SimDevice& d) { d.owner = Form().ComputerName; });
        Form().getDevList(server);
        driver_.clearRequests();
        // Only device 1, storage held by this PC, is located and ejected. Device 2 belongs to
        // OTHER-PC and is left alone. The printer is released without an eject, which gives two
        // releases in all.
        Form().DisconnectAllDevice(nullptr);
        EXPECT_EQ(manager.calls,
            (std::vector<std::string> { "locate USB\\Vid_04b8&Pid_085c\\SN1", "eject USB\\Vid_04b8&Pid_085c\\SN1" }));
        EXPECT_EQ(Requests(), (std::vector<std::string> { "RELEASE_DEVICE", "RELEASE_DEVICE" }));
        EXPECT_EQ(DeviceState(1).owner, "");
        EXPECT_EQ(DeviceState(2).owner, "OTHER-PC");
        EXPECT_EQ(DeviceState(3).owner, "");
    }

    // The first open happens while Online is 0 and uses the lower-cased server name. The second,
    // with Online at 1, uses the address. In Tethra mode nothing opens and a message is shown
    // instead.
    TEST_F(DevicesTest, NetworkStorageOpensTheServersSharesByNameOrByAddressWhenOnline)
    {
        platform::UrlRecorder urls;
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "MASS STORAGE", "Disk") });
        Select(Form(), server->child(0));
        // Clicking the device node is what enables the network storage action.
        Form().Action_UDSClickExecute();
        EXPECT_TRUE(Form().Action_NetDisk->isEnabled());
        Form().Action_NetDiskExecute();
        console::ServerOf(server)->Online = 1;
        Form().Action_NetDiskExecute();
        console::ServerOf(server)->StorageMode = console::STORAGE_TETHRA_MODE;
        Form().Action_NetDiskExecute();
        EXPECT_EQ(urls.Urls(), (std::vector<std::string> { "smb://lb1/", "smb://10.1.0.20/" }));
        EXPECT_EQ(BoxTexts(), (std::vector<std::string> { console::LoadResourceString(console::SStorage_TethraMode) }));
    }

} // namespace
} // namespace veltrane::testing

namespace veltrane::testing {
namespace {

    // Accept gives device 1 back. Reject sends a single request and leaves device 2 with this PC,
    // and neither button shows a message.
    TEST_F(DevicesTest, TheHoldersAcceptGivesTheDeviceBackAndRejectAnswersTheAsker)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "A"), Device(2, "PRINTER", "B") });
        EditDevice(1, [&](SimDevice& d) { d.owner = Form().ComputerName; });
        EditDevice(2, [&](SimDevice& d) { d.owner = Form().ComputerName; });
        console::TRequestRecvDlg dialog;
        dialog.BusHandle = console::ServerOf(server)->BusHandle;
        dialog.DeviceNo = "1";
        dialog.AcceptBtn->click();
        EXPECT_EQ(DeviceState(1).owner, "");
        dialog.DeviceNo = "2";
        dialog.RequesterIp = "10.1.0.77";
        driver_.clearRequests();
        dialog.RejectBtn->click();
        ASSERT_EQ(driver_.requests().size(), 1u);
        EXPECT_EQ(driver_.requests()[0].input, (std::vector<uint8_t> { 2, link::REQUEST_ANSWER_REJECT, 10, 1, 0, 77 }));
        EXPECT_EQ(DeviceState(2).owner, Form().ComputerName);
        EXPECT_TRUE(platform::ShownMessageBoxes().empty());
    }

    // Deleting the manual server releases device 1, which this PC holds manually, and leaves
    // device 2, held by OTHER-PC, untouched.
    TEST_F(DevicesTest, DeletingAManualServerGivesBackTheDevicesThisPcHolds)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([&](simbus::BusScenario& s) {
            s.hostName = form.ComputerName;
            s.buses = { Bus("192.0.2.9", { Device(1, "PRINTER", "A", form.ComputerName, 2), Device(2, "PRINTER", "B", "OTHER-PC", 2) }) };
        });
        console::TUdsNode* node = AddManualServer(form, "192.0.2.9");
        ASSERT_EQ(form.ConnectUDS(node), 1);
        form.getDevList(node);
        Select(form, node);
        form.MItem_DeleteWANServerClick();
        EXPECT_EQ(DeviceState(1).owner, "");
        EXPECT_EQ(DeviceState(2).owner, "OTHER-PC");
    }

    // The holder thread keeps ServerListMutex until release is set, so getDevList never gets the
    // mutex during the test.
    TEST_F(DevicesTest, AListMutexHeldElsewhereIsTriedForAboutSixSecondsThenTheListIsMergedWithoutIt)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "A") });
        EditDevice(1, [](SimDevice& d) { d.product = "B"; });
        std::promise<void> held;
        std::promise<void> release;
        std::thread holder([&] {
            std::lock_guard lock(link::ServerListMutex);
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        // Reset so that only getDevList's waits are counted.
        virtualMs = 0;
        Form().getDevList(server);
        release.set_value();
        holder.join();
        // 31 waits of 200 ms make 6200 ms, about six seconds. The list is still merged afterwards,
        // so the new product B shows.
        EXPECT_EQ(virtualMs, 31 * 200);
        EXPECT_EQ(Children(server), (std::vector<std::string> { "PRINTER - ORVANTE - B" }));
    }

    // Run from a worker thread, getDevList sends no request and keeps the one node, even though
    // the bus list is now empty.
    TEST_F(DevicesTest, AnotherThreadNeverReadsTheListIntoTheTree)
    {
        QTreeWidgetItem* server = ConnectedServer({ Device(1, "PRINTER", "A") });
        driver_.clearRequests();
        driver_.edit([](simbus::BusScenario& s) { s.buses[0].devices.clear(); });
        std::thread worker([&] { Form().getDevList(server); });
        worker.join();
        EXPECT_TRUE(driver_.requests().empty());
        EXPECT_EQ(server->childCount(), 1);
    }

    TEST(RequestDlgTest, CancelAndCloseBothStopTheRequestTimer)
    {
        int stops = 0;
        // Each button is expected to call the dialog's callback once.
        console::TRequestDlg dialog([&] { ++stops; });
        dialog.CancelBtn->click();
        dialog.CloseBtn->click();
        EXPECT_EQ(stops, 2);
    }

    // The buttons' Japanese texts were taken 287 numbers below their English ones, as the
    // dialog's other texts are: Cancel showed the network-not-ready message.
    TEST(RequestDlgTest, CancelAndCloseCarryTheirOwnTextsInEitherLanguage)
    {
        const struct {
            const char* language;
            const char* cancel;
            const char* close;
        } cases[] = { { "English", "Cancel", "Close" }, { "Japanese", "キャンセル", "閉じる" } };
        for (const auto& c : cases) {
            // The language is set before the dialog is built so the button texts match it, and it
            // is cleared at the end so later tests see the default.
            console::UiLanguage = c.language;
            console::TRequestDlg dialog;
            EXPECT_EQ(dialog.CancelBtn->text().toStdString(), c.cancel) << c.language;
            EXPECT_EQ(dialog.CloseBtn->text().toStdString(), c.close) << c.language;
        }
        console::UiLanguage.clear();
    }

} // namespace
} // namespace veltrane::testing
