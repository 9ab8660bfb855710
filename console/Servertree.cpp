// The server tree of the main window: the merge of the discovery list into the tree, the
// local address table and the Refresh List button. The merge itself is still to come;
// these are its entry points.

#include "console/Main.h"

#include "link/Consolelink.h"
#include "link/Findtarvelthread.h"

#include <mutex>

namespace veltrane::console {

bool TMainFm::UpdateServerTree()
{
    std::unique_lock lock(link::ServerListMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    return true;
}

void TMainFm::GetLocalAddresses()
{
    link::RefillLocalAddresses();
}

void TMainFm::RefreshServerListClick()
{
    UpdateServerTree();
}

} // namespace veltrane::console
