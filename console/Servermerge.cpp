#include "console/Servermerge.h"

#include <algorithm>

namespace veltrane::console {

MergePlan PlanServerMerge(
    const std::vector<MergeNode>& nodes, const std::vector<std::optional<MergeEntry>>& list, int selectedTop)
{
    MergePlan plan;
    const auto sameServer = [](const MergeNode& node, const MergeEntry& entry) {
        return node.Server && node.Name == entry.Name && node.Ip == entry.Ip;
    };

    // Drop what the list no longer holds. Servers added by hand are not discovery's to
    // drop: they stay whatever the list holds.
    std::vector<bool> kept(nodes.size(), true);
    bool selectedDropped = false;
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
        const MergeNode& node = nodes[static_cast<std::size_t>(i)];
        if (node.Manual)
            continue;
        const bool listed = std::any_of(list.begin(), list.end(),
            [&](const std::optional<MergeEntry>& entry) { return entry && sameServer(node, *entry); });
        if (listed)
            continue;
        plan.Drop.push_back(i);
        kept[static_cast<std::size_t>(i)] = false;
        selectedDropped = selectedDropped || i == selectedTop;
    }
    // An empty list leaves no discovered server: unless the selected server stays (one
    // added by hand), the selection is gone with them.
    if (list.empty())
        plan.SelectionChanged = !plan.Drop.empty() && (selectedTop < 0 || selectedDropped);
    else
        plan.SelectionChanged = selectedDropped;

    // Update or add, in list order. A kept node keeps its key, and a server is added only
    // when no node has its key, so a key names at most one new node.
    std::vector<const MergeEntry*> added;
    for (std::size_t e = 0; e < list.size(); ++e) {
        if (!list[e])
            continue;
        const MergeEntry& entry = *list[e];
        MergePlan::Step step { e, MergePlan::Action::Add, -1 };
        for (std::size_t n = 0; n < nodes.size() && step.Node < 0; ++n)
            if (kept[n] && sameServer(nodes[n], entry))
                step = { e, MergePlan::Action::Update, static_cast<int>(n) };
        for (std::size_t a = 0; a < added.size() && step.Node < 0; ++a)
            if (added[a]->Name == entry.Name && added[a]->Ip == entry.Ip)
                step = { e, MergePlan::Action::UpdateAdded, static_cast<int>(a) };
        if (step.Node < 0) {
            step.Node = static_cast<int>(added.size());
            added.push_back(&entry);
        }
        plan.Steps.push_back(step);
    }
    return plan;
}

} // namespace veltrane::console
