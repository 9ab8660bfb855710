#include "scanner/Scanmessages.h"

#include "console/Reconst.h"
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
    return ScanText("スキャナ \"", "The scanner \"") + scanner
        + ScanText("\" を開くことができません。", "\" cannot be opened.") + FailureReason(reason)
        + ScanText("\n\n電源が切れているか、接続が外れているか、"
                   "ネットワーク上で見つからなくなった可能性があります。",
            "\n\nIt may be switched off, disconnected, or no longer reachable on the network.");
}

std::string ScannerInUseText(const std::string& scanner, const std::string& reason)
{
    return console::LoadResourceString(console::STimeout) + "\n\n" + ScanText("スキャナ: ", "Scanner: ")
        + scanner + FailureReason(reason);
}

std::string HeldByAnotherComputerText(const std::string& owner)
{
    return ScanText("ほかのコンピュータ (", "Another computer (") + owner
        + ScanText(") が使用しています。", ") is using it.");
}

std::string LockRefusedText()
{
    return ScanText(
        "サーバがこのコンピュータのロックを拒否しました。ほかのコンピュータが使用している可能性があります。",
        "The server refused this computer's lock; another computer may be using it.");
}

std::string InUseElsewhereText()
{
    return ScanText(
        "ほかのプログラムまたはコンピュータが使用しています。", "Another program or computer is using it.");
}

std::string InTemporaryFolder(const std::string& why, const std::string& folder)
{
    if (console::UiLanguage == "Japanese")
        return "一時フォルダ " + folder + ": " + why;
    return why + ", in the temporary folder " + folder;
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
