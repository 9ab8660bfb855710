#include "scanner/Scanmessages.h"

#include "console/Uitexts.h"

namespace veltrane::scanner {

std::string ScanText(const char* japanese, const char* english)
{
    return console::UiLanguage == "Japanese" ? japanese : english;
}

std::string FailureReason(const std::string& why)
{
    return why.empty() ? std::string() : "\n(" + why + ")";
}

std::string ScannerUnavailableText(const std::string& scanner, const std::string& reason)
{
    return "The scanner \"" + scanner + "\" cannot be opened." + FailureReason(reason)
        + "\n\nIt may be switched off, disconnected, or no longer reachable on the network.";
}

std::string KeptPagesText(const std::vector<std::string>& pages, bool inTemporaryFolder)
{
    std::string text = inTemporaryFolder
        ? ScanText(
            "スキャンしたページを一時フォルダから移動できませんでした。一時フォルダはシステムの起動時に"
            "空にされることがあります。ほかの場所にコピーしてください:",
            "The scanned pages could not be moved out of the temporary folder, which the system may empty "
            "when it starts. Please copy them elsewhere:")
        : ScanText("スキャンしたページは次のファイルに残してあります:", "The scanned pages are kept as:");
    for (const std::string& page : pages)
        text += "\n" + page;
    return text;
}

} // namespace veltrane::scanner
