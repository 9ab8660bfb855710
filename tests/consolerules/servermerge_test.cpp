// The server tree merge's decisions over plain records, without a window or a
// QApplication: what is dropped, what the selection does, and what each listed server
// becomes.

#include "console/Servermerge.h"

#include <gtest/gtest.h>

using namespace veltrane::console;
using Action = MergePlan::Action;
using Step = MergePlan::Step;

namespace {

// Discovered and Manual differ only in the second flag. MergeNode {} leaves both flags false,
// which here stands for a node without a server record.
MergeNode Discovered(const std::string& name, const std::string& ip) { return { true, false, name, ip }; }
MergeNode Manual(const std::string& name, const std::string& ip) { return { true, true, name, ip }; }
// An empty optional in a list is an empty slot; it never matches a node and produces no step.
std::optional<MergeEntry> Entry(const std::string& name, const std::string& ip) { return MergeEntry { name, ip }; }

TEST(ServerMergePlanTest, UnlistedServersDropLastFirstAndListedOnesUpdateOrAdd)
{
    const std::vector<MergeNode> nodes = { Discovered("A", "10.0.0.1"), Manual("W", "192.0.2.9"),
        Discovered("B", "10.0.0.2"), MergeNode {}, Discovered("C", "10.0.0.3") };
    const MergePlan plan
        = PlanServerMerge(nodes, { Entry("C", "10.0.0.3"), std::nullopt, Entry("D", "10.0.0.4") }, -1);
    // A node without a server record is never listed; the manual server stays.
    EXPECT_EQ(plan.Drop, (std::vector<int> { 3, 2, 0 }));
    // A step is {list index, action, node}. C at list slot 0 updates node 4 and D at slot 2 is
    // added. In these tables, the third member of an Add counts the adds before it (0 here, 1 at
    // the second add below).
    EXPECT_EQ(plan.Steps, (std::vector<Step> { { 0, Action::Update, 4 }, { 2, Action::Add, 0 } }));
    EXPECT_FALSE(plan.SelectionChanged);
}

TEST(ServerMergePlanTest, NameAndAddressBothIdentifyTheServer)
{
    const std::vector<MergeNode> nodes = { Discovered("A", "10.0.0.1"), Discovered("B", "10.0.0.2") };
    // A changed its address, B its name: both are replaced, not updated.
    const MergePlan plan = PlanServerMerge(nodes, { Entry("A", "10.0.0.9"), Entry("B2", "10.0.0.2") }, -1);
    // A match needs both name and address, so an address change or a rename drops the old node and
    // adds a new one.
    EXPECT_EQ(plan.Drop, (std::vector<int> { 1, 0 }));
    EXPECT_EQ(plan.Steps, (std::vector<Step> { { 0, Action::Add, 0 }, { 1, Action::Add, 1 } }));
}

TEST(ServerMergePlanTest, ADiscoveredServerNeverTakesOverTheNodeOfOneAddedByHand)
{
    // The manual node's own name and address, as a discovered server could answer with.
    const MergePlan plan = PlanServerMerge({ Manual("Server", "192.0.2.9") }, { Entry("Server", "192.0.2.9") }, 0);
    // A manual node is never matched by a list entry, even one identical to it. It is neither
    // dropped nor updated, and the entry is added beside it.
    EXPECT_TRUE(plan.Drop.empty());
    EXPECT_EQ(plan.Steps, (std::vector<Step> { { 0, Action::Add, 0 } }));
}

TEST(ServerMergePlanTest, ServerListedTwiceIsAddedOnceAndTheFirstOfTwoEqualNodesIsUpdated)
{
    const std::vector<MergeNode> nodes = { Discovered("A", "10.0.0.1"), Discovered("A", "10.0.0.1") };
    const MergePlan plan = PlanServerMerge(nodes,
        { Entry("N", "10.0.0.5"), Entry("A", "10.0.0.1"), Entry("N", "10.0.0.5") }, -1);
    EXPECT_TRUE(plan.Drop.empty());
    // Of two equal nodes, only the first (node 0) is updated, and the second is not dropped. N
    // listed again becomes UpdateAdded, pointing at add 0 made by its first listing.
    EXPECT_EQ(plan.Steps,
        (std::vector<Step> { { 0, Action::Add, 0 }, { 1, Action::Update, 0 }, { 2, Action::UpdateAdded, 0 } }));
}

TEST(ServerMergePlanTest, SelectionIsGoneOnlyWithTheDroppedServer)
{
    const std::vector<MergeNode> nodes = { Manual("W", "192.0.2.9"), Discovered("A", "10.0.0.1"),
        Discovered("B", "10.0.0.2") };
    // Each row runs against the same three nodes: W manual at 0, then A and B. `selectedTop` is
    // the selected node's index, or -1 for none.
    const struct {
        const char* name;
        std::vector<std::optional<MergeEntry>> list;
        int selectedTop;
        bool changed;
    } cases[] = {
        { "selected server dropped", { Entry("B", "10.0.0.2") }, 1, true },
        { "selected server listed", { Entry("A", "10.0.0.1") }, 1, false },
        { "other server dropped", { Entry("A", "10.0.0.1") }, 0, false },
        { "nothing selected, some dropped", { Entry("A", "10.0.0.1") }, -1, false },
        { "empty list, nothing selected", {}, -1, true },
        { "empty list, discovered server selected", {}, 2, true },
        { "empty list, manual server selected", {}, 0, false },
        { "list of empty slots drops all but counts as a list", { std::nullopt }, -1, false },
    };
    // The changed flag is set when the selected node is dropped. An empty list that drops nodes
    // also sets it, unless the selection is on the manual node. A list holding only an empty slot
    // does not set it.
    for (const auto& c : cases)
        EXPECT_EQ(PlanServerMerge(nodes, c.list, c.selectedTop).SelectionChanged, c.changed) << c.name;
    // With only a manual node, an empty list drops nothing and leaves the selection unchanged.
    EXPECT_FALSE(PlanServerMerge({ Manual("W", "192.0.2.9") }, {}, -1).SelectionChanged)
        << "empty list that drops nothing";
}

} // namespace
