#include "console/Servermerge.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace veltrane::console {

namespace {

    // A server's key: its name and address, both compared exactly.
    using ServerKey = std::pair<std::string_view, std::string_view>;

    struct ServerKeyHash {
        std::size_t operator()(const ServerKey& key) const
        {
            const std::size_t name = std::hash<std::string_view> {}(key.first);
            const std::size_t ip = std::hash<std::string_view> {}(key.second);
            return name ^ (ip + 0x9e3779b97f4a7c15ULL + (name << 6) + (name >> 2));
        }
    };

} // namespace

MergePlan PlanServerMerge(
    const std::vector<MergeNode>& nodes, const std::vector<std::optional<MergeEntry>>& list, int selectedTop)
{
    MergePlan plan;

    // The keys the list holds, looked up once per node instead of a walk along the list.
    std::unordered_set<ServerKey, ServerKeyHash> listed;
    listed.reserve(list.size());
    for (const auto& entry : list)
        if (entry)
            listed.insert({ entry->Name, entry->Ip });

    // Drop what the list no longer holds. Servers added by hand are not discovery's to
    // drop: they stay whatever the list holds.
    std::vector<bool> kept(nodes.size(), true);
    bool selectedDropped = false;
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
        const MergeNode& node = nodes[static_cast<std::size_t>(i)];
        if (node.Manual)
            continue;
        if (node.Server && listed.count({ node.Name, node.Ip }) != 0)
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

    // The first kept node in tree order for each key. A server added by hand is never
    // taken over by a discovered one of the same name and address: discovery would make it
    // a discovered server and drop it at a later pass.
    std::unordered_map<ServerKey, int, ServerKeyHash> keptNodes;
    keptNodes.reserve(nodes.size());
    for (std::size_t n = 0; n < nodes.size(); ++n)
        if (kept[n] && nodes[n].Server && !nodes[n].Manual)
            keptNodes.emplace(ServerKey { nodes[n].Name, nodes[n].Ip }, static_cast<int>(n));

    // Update or add, in list order. A kept node keeps its key, and a server is added only
    // when no node has its key, so a key names at most one new node.
    std::unordered_map<ServerKey, int, ServerKeyHash> added;
    plan.Steps.reserve(list.size());
    for (std::size_t e = 0; e < list.size(); ++e) {
        if (!list[e])
            continue;
        const ServerKey key { list[e]->Name, list[e]->Ip };
        if (const auto node = keptNodes.find(key); node != keptNodes.end()) {
            plan.Steps.push_back({ e, MergePlan::Action::Update, node->second });
            continue;
        }
        const auto [newNode, isNew] = added.emplace(key, static_cast<int>(added.size()));
        plan.Steps.push_back(
            { e, isNew ? MergePlan::Action::Add : MergePlan::Action::UpdateAdded, newNode->second });
    }
    return plan;
}

} // namespace veltrane::console
