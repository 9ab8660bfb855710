#pragma once
// The link layer's process-wide state for tests: one reset to its start, so that no test
// sees what an earlier one left behind, and a capture of the log sink.

#include "link/Debugprint.h"

#include <string>
#include <vector>

namespace veltrane::test {

// Closes every socket of the table and puts the link layer's tables, flags and server
// list back to their start: the adapter and local address tables, the socket table's
// addresses, the stop flag, the transport's selector and flags, the address count of the
// previous re-initialisation and the servers of the last pass.
void ResetLinkState();

// Collects the log sink's lines for the life of the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& part) const;

    std::vector<std::string> lines;
};

} // namespace veltrane::test
