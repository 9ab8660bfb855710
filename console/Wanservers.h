#pragma once
// The registry side of the servers added by hand: one string value per address under the
// settings key + "\WANServer", whose name and data are both the address. The values are
// written and deleted, never read back at start-up. A key that cannot be opened changes
// nothing, and the caller is not told.

#include <string>

namespace veltrane::console {

void SaveWanServerToReg(const std::string& baseKey, const std::string& address);
void DeleteWanServerFromReg(const std::string& baseKey, const std::string& address);

// The caption of a server added by hand while its bus is not found.
std::string OfflineWanServerText(const std::string& address);

} // namespace veltrane::console
