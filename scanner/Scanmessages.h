#pragma once
// Texts of the scanning failures that both scan paths tell the user, so that the scan
// window and the WIA-style steps word them alike.
//
// No Qt here.

#include <string>

namespace veltrane::scanner {

// A failure's reason as the messages add it under a file's name: a line "(why)";
// nothing without a reason.
std::string FailureReason(const std::string& why);

// The scanner chosen for the scan cannot be opened (switched off, unplugged, gone from
// the network since it was chosen): its name and the reason.
std::string ScannerUnavailableText(const std::string& scanner, const std::string& reason);

} // namespace veltrane::scanner
