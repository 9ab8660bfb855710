#include "scanner/Scanmessages.h"

namespace veltrane::scanner {

std::string FailureReason(const std::string& why)
{
    return why.empty() ? std::string() : "\n(" + why + ")";
}

std::string ScannerUnavailableText(const std::string& scanner, const std::string& reason)
{
    return "The scanner \"" + scanner + "\" cannot be opened." + FailureReason(reason)
        + "\n\nIt may be switched off, disconnected, or no longer reachable on the network.";
}

} // namespace veltrane::scanner
