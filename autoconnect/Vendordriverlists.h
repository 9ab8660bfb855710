#pragma once
// The vendors' driver-name lists: one list of name=value lines per vendor, the value of
// line 0 its USB vendor ID (four upper-case hexadecimal digits), the values of the later
// lines fragments of that vendor's driver names. The printer choice and the scanner source
// picker hide the drivers of other vendors than the device's with them. Nothing in the
// program fills them, so nothing is hidden by them.

#include <string>
#include <vector>

namespace veltrane::autoconnect {

extern std::vector<std::vector<std::string>> VendorDriverLists;

// The text after the first "=" of a name=value line; empty without one.
std::string ListLineValue(const std::string& line);
// The index of the first list whose line-0 value equals vid exactly; -1 when none does.
int VendorIndexOf(const std::string& vid);
// Whether a driver's name holds, ignoring case, a fragment of the list of a vendor other
// than ownIndex. An empty fragment holds nothing (it would match every name).
bool IsOtherVendorsDriver(const std::string& driverName, int ownIndex);

} // namespace veltrane::autoconnect
