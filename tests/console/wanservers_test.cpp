// Servers added by hand: the address dialog, Add and Delete with their lists, registry
// values and tree node, and the node's life through discovery merges. The edition hides
// both menu items, so the tests run their handlers directly.

#include "console/Addwanserverdlg.h"
#include "console/Ippanel.h"
#include "console/Wanservers.h"
#include "servertree_fixture.h"
#include "when_shown.h"

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

namespace veltrane::testing {
namespace {

    // This is the registry key for added servers that RegistryAddresses reads under the current
    // user.
    constexpr const char* kWanKey = "Software\\Quintar\\QuintarLAN\\WANServer";

    // The octets as typed into the four boxes ("" leaves a box empty).
    using Octets = std::array<const char*, 4>;

    // Sends key clicks to the panel's four boxes instead of setting their text, so whatever the
    // panel does on typing runs as it would for a user. An empty octet skips its box and leaves it
    // empty.
    void TypeAddress(console::TAddWANServerDlg& dialog, const Octets& octets)
    {
        console::TIPPanel& panel = *dialog.ServerIPPanel;
        QLineEdit* boxes[] = { panel.Memo1, panel.Memo2, panel.Memo3, panel.Memo4 };
        for (std::size_t i = 0; i < std::size(boxes); ++i)
            if (*octets[i] != '\0')
                QTest::keyClicks(boxes[i], octets[i]);
    }

    // Each test gets a new address dialog, published through the global AddWANServerDlg so the
    // form's handlers show this instance. TearDown clears the global before destroying the dialog,
    // so the global never points at a freed object.
    class WanServersTest : public ServerTreeFixture {
    protected:
        void SetUp() override
        {
            ServerTreeFixture::SetUp();
            dialog_ = std::make_unique<console::TAddWANServerDlg>();
            console::AddWANServerDlg = dialog_.get();
        }

        void TearDown() override
        {
            console::AddWANServerDlg = nullptr;
            dialog_.reset();
            ServerTreeFixture::TearDown();
        }

        // The next showing of the address dialog runs `answer` from the dialog's own loop.
        void WhenDialogShown(std::function<void(console::TAddWANServerDlg&)> answer)
        {
            // The answer reads dialog_ through this, so it must run before TearDown resets the
            // pointer. WhenShown queues it, so it runs inside the dialog's own loop once the
            // dialog is up.
            WhenShown(dialog_.get(), [this, answer = std::move(answer)] { answer(*dialog_); });
        }

        // Add through the dialog with the address typed and Add clicked.
        void Add(console::TMainFm& form, const Octets& octets)
        {
            // The answer must be armed before AddWANServer1Click is called, since the dialog is
            // shown and answered while that call runs.
            WhenDialogShown([octets](console::TAddWANServerDlg& dialog) {
                TypeAddress(dialog, octets);
                dialog.AddBtn->click();
            });
            form.AddWANServer1Click();
        }

        static std::vector<std::string> RegistryAddresses()
        {
            platform::Registry registry(platform::KEY_READ);
            registry.setRootKey(platform::HKEY_CURRENT_USER);
            // A missing key means no address was saved and gives an empty list. Each value must
            // hold its own name as data, and a mismatch is reported for every such value.
            if (!registry.openKeyReadOnly(kWanKey))
                return {};
            std::vector<std::string> addresses;
            for (const std::string& name : registry.getValueNames()) {
                std::string data;
                registry.readString(name, data);
                EXPECT_EQ(data, name);
                addresses.push_back(name);
            }
            return addresses;
        }

        // Counts exact caption matches, so a second node for one address shows up as 2.
        static int CaptionCount(const console::TMainFm& form, const std::string& caption)
        {
            const std::vector<std::string> captions = Captions(form);
            return static_cast<int>(std::count(captions.begin(), captions.end(), caption));
        }

        std::unique_ptr<console::TAddWANServerDlg> dialog_;
    };

    using Strings = std::vector<std::string>;

    TEST_F(WanServersTest, AddIsOffUntilThreeOctetsAndEnterWithTheFourthEmptyIsRefused)
    {
        const struct {
            const char* name;
            Octets octets;
            bool addEnabled;
            bool enterAccepts;
        } cases[] = {
            { "two octets", { "10", "20", "", "" }, false, false },
            { "three octets", { "10", "20", "30", "" }, true, false },
            { "four octets", { "10", "20", "30", "40" }, true, true },
        };
        for (const auto& c : cases) {
            // Clearing first makes each case count only its own message boxes.
            platform::ClearShownMessageBoxes();
            console::TAddWANServerDlg& dialog = *dialog_;
            // A stale value shows that accepting overwrites ServerIp and cancelling empties it.
            dialog.ServerIp = "stale";
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            EXPECT_FALSE(dialog.AddBtn->isEnabled()) << c.name;
            TypeAddress(dialog, c.octets);
            EXPECT_EQ(dialog.AddBtn->isEnabled(), c.addEnabled) << c.name;
            // Return is pressed in the fourth box even when Add is disabled. With three octets Add
            // is on, yet Enter still shows the "Please input IP Address." message and keeps the
            // dialog open.
            QTest::keyClick(dialog.ServerIPPanel->Memo4, Qt::Key_Return);
            if (c.enterAccepts) {
                EXPECT_TRUE(platform::ShownMessageBoxes().empty()) << c.name;
                EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
                EXPECT_EQ(dialog.ServerIp, "10.20.30.40") << c.name;
            } else {
                ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u) << c.name;
                EXPECT_EQ(platform::ShownMessageBoxes()[0].request.text, "Please input IP Address.") << c.name;
                EXPECT_TRUE(dialog.isVisible()) << c.name;
                dialog.CancelBtn->click();
                EXPECT_TRUE(dialog.ServerIp.isEmpty()) << c.name;
            }
            // Both paths end with the dialog hidden, so the next case can show it again.
            EXPECT_FALSE(dialog.isVisible()) << c.name;
        }
    }

    // A second add of the same address adds nothing: there is still one node, one entry in each
    // list and one registry value. The node's data shows what an add gives: Location "3", Online
    // -1, the name "Server" and the WAN server image.
    TEST_F(WanServersTest, AddingOneAddressTwiceMakesOneNodeAndOneRegistryValue)
    {
        console::TMainFm& form = CreateQuietForm();
        Add(form, { "192", "168", "5", "20" });
        Add(form, { "192", "168", "5", "20" });

        EXPECT_EQ(CaptionCount(form, "Server - 192.168.5.20 [Offline]"), 1);
        EXPECT_EQ(console::WanServerList, Strings { "192.168.5.20" });
        EXPECT_EQ(console::WanOfflineList, Strings { "192.168.5.20" });
        EXPECT_EQ(RegistryAddresses(), Strings { "192.168.5.20" });
        EXPECT_EQ(form.WanBusy, 0);
        const console::ServerData* server = console::ServerOf(form.UDSTreeView->topLevelItem(0));
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->Location, "3");
        EXPECT_EQ(server->Online, -1);
        EXPECT_EQ(server->Name, "Server");
        EXPECT_EQ(console::NodeImageIndex(form.UDSTreeView->topLevelItem(0)), console::kUdsWanServerImage);
    }

    TEST_F(WanServersTest, CancelLeavesListsRegistryAndTreeAsTheyWere)
    {
        console::TMainFm& form = CreateQuietForm();
        Merge(form, { Found("BOARD-A", "10.1.0.21", 0x21) });
        const Strings before = Captions(form);
        // The Cancel button, Escape and close() are each tried after an address is typed. Every
        // way must empty ServerIp, and after all three the tree, both lists and the registry are
        // unchanged.
        for (const auto& cancel : std::vector<std::function<void(console::TAddWANServerDlg&)>> {
                 [](console::TAddWANServerDlg& d) { d.CancelBtn->click(); },
                 [](console::TAddWANServerDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
                 [](console::TAddWANServerDlg& d) { d.close(); } }) {
            WhenDialogShown([cancel](console::TAddWANServerDlg& dialog) {
                TypeAddress(dialog, { "172", "16", "0", "9" });
                cancel(dialog);
            });
            form.AddWANServer1Click();
            EXPECT_TRUE(dialog_->ServerIp.isEmpty());
        }
        EXPECT_EQ(Captions(form), before);
        EXPECT_TRUE(console::WanServerList.empty());
        EXPECT_TRUE(console::WanOfflineList.empty());
        EXPECT_TRUE(RegistryAddresses().empty());
    }

    TEST_F(WanServersTest, TheAddedNodeSurvivesEveryDiscoveryMerge)
    {
        console::TMainFm& form = CreateQuietForm();
        Add(form, { "10", "9", "8", "7" });
        const std::string caption = "Server - 10.9.8.7 [Offline]";
        const std::vector<std::vector<link::TDiscoveredServer>> passes = {
            { Found("BOARD-A", "10.1.0.21", 0x21), Found("BOARD-B", "10.1.0.22", 0x22) },
            {},
            // A discovered server at the same address is a node of its own.
            { Found("Server", "10.9.8.7", 0x23) },
            { Found("BOARD-A", "10.1.0.21", 0x21) },
        };
        // Every pass, the empty one included, must keep exactly one added node and keep it first.
        // The node from the third pass has no [Offline] suffix, so it does not raise the count.
        for (std::size_t i = 0; i < passes.size(); ++i) {
            Merge(form, passes[i]);
            EXPECT_EQ(CaptionCount(form, caption), 1) << "pass " << i;
            EXPECT_EQ(Captions(form).front(), caption) << "pass " << i;
        }
        EXPECT_EQ(console::ServerDataSnapshot().front().DisplayText, caption);
    }

    TEST_F(WanServersTest, DeleteRemovesTheAddressFromListsRegistryAndTree)
    {
        console::TMainFm& form = CreateQuietForm();
        Merge(form, { Found("BOARD-A", "10.1.0.21", 0x21) });
        Add(form, { "10", "9", "8", "7" });
        Add(form, { "10", "9", "8", "6" });
        // The two added nodes share the name "Server". The assert pins the node found as the .6
        // address, so the delete targets the second add and .7 must stay.
        QTreeWidgetItem* node = NodeNamed(form, "Server");
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->text(0), "Server - 10.9.8.6 [Offline]");
        Select(form, node);

        form.MItem_DeleteWANServerClick();

        EXPECT_EQ(Captions(form), (Strings { "Server - 10.9.8.7 [Offline]", "BOARD-A - 10.1.0.21" }));
        EXPECT_EQ(console::WanServerList, Strings { "10.9.8.7" });
        EXPECT_EQ(console::WanOfflineList, Strings { "10.9.8.7" });
        EXPECT_EQ(RegistryAddresses(), Strings { "10.9.8.7" });
        // The delete also clears the selection and turns off Configure, so no action is left
        // pointing at the removed node.
        EXPECT_EQ(form.SelectedNode(), nullptr);
        EXPECT_FALSE(form.Action_Configure->isEnabled());
        EXPECT_EQ(form.WanBusy, 0);
        for (const console::ServerData& server : console::ServerDataSnapshot())
            EXPECT_NE(server.Ip, "10.9.8.6");
    }

    // The node here is made directly with an online entry. Deleting it removes the address from
    // WanOnlineList, just as it is removed from WanOfflineList for offline nodes.
    TEST_F(WanServersTest, DeletingAnOnlineNodeRemovesItsAddressAndTheNode)
    {
        console::TMainFm& form = CreateQuietForm();
        console::TUdsNode* node = AddManualServer(form, "10.9.8.5", 1);
        console::WanServerList = { "10.9.8.5" };
        console::WanOnlineList = { "10.9.8.5" };
        console::SaveWanServerToReg(console::kSettingsKey, "10.9.8.5");
        Select(form, node);

        form.MItem_DeleteWANServerClick();

        EXPECT_TRUE(Captions(form).empty());
        EXPECT_TRUE(console::WanServerList.empty());
        EXPECT_TRUE(console::WanOnlineList.empty());
        EXPECT_TRUE(RegistryAddresses().empty());
    }

    TEST_F(WanServersTest, WhileBusyAddMakesNoNodeAtOnceAndDeleteDoesNothing)
    {
        console::TMainFm& form = CreateQuietForm();
        Add(form, { "10", "9", "8", "7" });
        Select(form, form.UDSTreeView->topLevelItem(0));
        // With WanBusy nonzero, Add still records the address in WanServerList but makes no node
        // and no WanOfflineList entry. Delete leaves the selected node in place, and neither call
        // touches WanBusy.
        form.WanBusy = 1;

        Add(form, { "10", "9", "8", "6" });
        form.MItem_DeleteWANServerClick();

        EXPECT_EQ(Captions(form), Strings { "Server - 10.9.8.7 [Offline]" });
        // The address itself is kept, so adding it again later makes its node.
        EXPECT_EQ(console::WanServerList, (Strings { "10.9.8.7", "10.9.8.6" }));
        EXPECT_EQ(console::WanOfflineList, Strings { "10.9.8.7" });
        EXPECT_EQ(form.WanBusy, 1);
        // WanBusy is cleared so the next Add runs normally. That Add makes the node for .6 even
        // though the address is already in WanServerList.
        form.WanBusy = 0;
        Add(form, { "10", "9", "8", "6" });
        EXPECT_EQ(CaptionCount(form, "Server - 10.9.8.6 [Offline]"), 1);
    }

} // namespace
} // namespace veltrane::testing
