#pragma once
// Texts of the scanning failures that both scan paths tell the user, so that the scan
// window and the WIA-style steps word them alike. The program's own texts come in
// English and Japanese, by the interface language; they are made on the GUI thread (a
// worker has them made there).
//
// No Qt here.

#include "platform/Acquisition.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrane::scanner {

// The Japanese text when the interface language is Japanese, else the English one.
std::string ScanText(const char* japanese, const char* english);

// A failure's reason as the messages add it under a file's name: a line "(why)";
// nothing without a reason.
std::string FailureReason(const std::string& why);

// The scanner chosen for the scan cannot be opened (switched off, unplugged, gone from
// the network since it was chosen): its name and the reason.
std::string ScannerUnavailableText(const std::string& scanner, const std::string& reason);

// "This scanner was used by someone !", then which scanner and, in words, why.
std::string ScannerInUseText(const std::string& scanner, const std::string& reason);
// The reasons of that message: another computer holds the device (by its name), the
// server refused this computer's lock, another program or computer has the scanner open.
std::string HeldByAnotherComputerText(const std::string& owner);
std::string LockRefusedText();
std::string InUseElsewhereText();

// A failure in the system's temporary folder (a PDF's page picture made there): the
// system's reason and the folder, so that a full temporary folder is not taken for a
// full target.
std::string InTemporaryFolder(const std::string& why, const std::string& folder);

// The pages of a group that could not be saved, where they are kept: a folder of the
// user's, or still the temporary folder, which the system may empty.
std::string KeptPagesText(const std::vector<std::string>& pages, bool inTemporaryFolder);

// Files that were saved, whose folder the system could not flush to the disk afterwards:
// they are there, and a power cut before the system writes the folder may still lose
// them. The files and the system's reason (an errno).
std::string UnflushedFolderText(const std::vector<std::string>& files, int error);

// What was wrong with a page that the program refused itself, in the interface's
// language (English or Japanese).
std::string PageRefusalText(const platform::PageRefusal& refusal);

// Why a scan stopped: "The scan stopped: " and what was wrong with the page when the
// program refused it, else the driver's words.
std::string ScanStoppedText(const std::string& driverWords, const std::optional<platform::PageRefusal>& refusal);
// The same for a scan that stopped with that status, a scanner that another program or
// computer took meanwhile named as such (ScannerInUseText).
std::string ScanStopText(const std::string& scanner, platform::ScanStatus status, const std::string& driverWords,
    const std::optional<platform::PageRefusal>& refusal);

// A scan that ended early and what came of it: why (ended with a full stop when it has
// none), then "N picture(s) arrived and were saved: " and the group's name, or that they
// could not all be saved.
std::string ArrivedPagesText(const std::string& why, int pages, bool saved, const std::string& savedAs);

// A page that was saved but whose picture there is no memory to show.
std::string SavedNotShownText(const std::string& file);

} // namespace veltrane::scanner
