#pragma once
// Texts of the scanning failures that both scan paths tell the user, so that the scan
// window and the WIA-style steps word them alike.
//
// No Qt here.

#include "platform/Acquisition.h"

#include <optional>
#include <string>

namespace veltrane::scanner {

// A failure's reason as the messages add it under a file's name: a line "(why)";
// nothing without a reason.
std::string FailureReason(const std::string& why);

// The scanner chosen for the scan cannot be opened (switched off, unplugged, gone from
// the network since it was chosen): its name and the reason.
std::string ScannerUnavailableText(const std::string& scanner, const std::string& reason);

// What was wrong with a page that the program refused itself, in the interface's
// language (English or Japanese).
std::string PageRefusalText(const platform::PageRefusal& refusal);

// Why a scan stopped: "The scan stopped: " and what was wrong with the page when the
// program refused it, else the driver's words.
std::string ScanStoppedText(const std::string& driverWords, const std::optional<platform::PageRefusal>& refusal);

} // namespace veltrane::scanner
