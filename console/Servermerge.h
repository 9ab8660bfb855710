#pragma once
// The decisions of the server tree's merge, over plain records: which top-level nodes
// the discovery list no longer holds, whether the selection goes with them, and for each
// listed server whether it updates a node or becomes a new one. The tree applies them
// (TServerTree::Update) and sorts the new nodes in.

#include <optional>
#include <string>
#include <vector>

namespace veltrane::console {

// A top-level node of the tree as the merge sees it.
struct MergeNode {
    bool Server = false; // carries a server record
    bool Manual = false; // added by hand: discovery never drops or updates it
    std::string Name;
    std::string Ip;
};

// A server of the discovery list; an empty slot of the list is std::nullopt.
struct MergeEntry {
    std::string Name;
    std::string Ip;
};

struct MergePlan {
    // Indices into the nodes, from the last to the first, so that deleting them in this
    // order keeps the others' indices.
    std::vector<int> Drop;
    // The selection is gone with what was dropped: the panel goes back to empty.
    bool SelectionChanged = false;
    // One step per listed server, in list order: update a node of the tree, add a new
    // node, or update the node an earlier step of this merge added (a server the list
    // holds twice).
    enum class Action { Update, Add, UpdateAdded };
    struct Step {
        std::size_t Entry = 0; // index into the list
        Action What = Action::Add;
        int Node = -1; // Update: index into the nodes; Add, UpdateAdded: the new node's
                       // number, counted from 0 in adding order
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> Steps;
};

// nodes: the top-level nodes in tree order; selectedTop: the index of the selected node's
// server (the node itself or a device's parent), -1 for none. A node is matched by Name
// and Ip; the first match in tree order wins.
MergePlan PlanServerMerge(
    const std::vector<MergeNode>& nodes, const std::vector<std::optional<MergeEntry>>& list, int selectedTop);

} // namespace veltrane::console
