/*
 * Builds the scan failure texts the user is shown, each as a std::string in Japanese or English by
 * the interface language. Most pieces go through console::Tx and are turned from QString into
 * std::string. The message builders are composed from smaller ones: ScanStopText picks between
 * ScannerInUseText and ScanStoppedText, and ScanStoppedText uses PageRefusalText when the program
 * refused the page itself. FailureReason adds an optional "(why)" line to several messages. No
 * state is kept here; the language is read on each call.
 */
#include "scanner/Scanmessages.h"

#include "console/Formparts.h"
#include "console/Reconst.h"
#include "console/Uitexts.h"
#include "platform/Sanescandriver.h"

#include <cstring>

namespace veltrane::scanner {

namespace {

    // QString::toStdString gives UTF-8, so both languages come out as UTF-8 bytes.
    std::string Text(const QString& text) { return text.toStdString(); }

} // namespace

std::string ScanText(const char* japanese, const char* english)
{
    // console::Tx does the choosing; this only turns its QString into a std::string for callers
    // outside Qt.
    return Text(console::Tx(japanese, english));
}

std::string FailureReason(const std::string& why)
{
    // For example, "timeout" becomes "\n(timeout)". An empty reason adds nothing, not even the
    // line break, so messages without a reason end cleanly.
    return why.empty() ? std::string() : "\n(" + why + ")";
}

std::string ScannerUnavailableText(const std::string& scanner, const std::string& reason)
{
    // The scanner's name goes between the two halves of the quoted phrase, then the reason line,
    // then the likely causes after a blank line.
    return ScanText("スキャナ \"", "The scanner \"") + scanner
        + ScanText("\" を開くことができません。", "\" cannot be opened.") + FailureReason(reason)
        + ScanText("\n\n電源が切れているか、接続が外れているか、"
                   "ネットワーク上で見つからなくなった可能性があります。",
            "\n\nIt may be switched off, disconnected, or no longer reachable on the network.");
}

std::string ScannerInUseText(const std::string& scanner, const std::string& reason)
{
    // The opening sentence is a loaded resource string, not a Tx pair. The scanner's name and the
    // reason follow after a blank line.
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
    // Compares the language directly instead of using Tx because the word order differs. Japanese
    // puts the folder first, "一時フォルダ /tmp: why", and English appends it, "why, in the temporary
    // folder /tmp".
    if (console::UiLanguage == "Japanese")
        return "一時フォルダ " + folder + ": " + why;
    return why + ", in the temporary folder " + folder;
}

std::string KeptPagesText(const std::vector<std::string>& pages, bool inTemporaryFolder)
{
    // The temporary-folder wording warns that the system may empty the folder. The other wording
    // only says where the pages are.
    std::string text = inTemporaryFolder
        ? ScanText(
            "スキャンしたページを一時フォルダから移動できませんでした。一時フォルダはシステムの起動時に"
            "空にされることがあります。ほかの場所にコピーしてください:",
            "The scanned pages could not be moved out of the temporary folder, which the system may empty "
            "when it starts. Please copy them elsewhere:")
        : ScanText("スキャンしたページは次のファイルに残してあります:", "The scanned pages are kept as:");
    // One path per line under the heading; an empty list leaves the heading alone.
    for (const std::string& page : pages)
        text += "\n" + page;
    return text;
}

std::string UnflushedFolderText(const std::vector<std::string>& files, int error)
{
    std::string text = ScanText("次のファイルは保存されました:", "Saved:");
    for (const std::string& file : files)
        text += "\n" + file;
    // std::strerror turns the errno into the system's text, which becomes the "(why)" line.
    return text
        + ScanText("\n\nただし、フォルダをディスクに書き込んだことをシステムが確認できませんでした。"
                   "書き込まれる前に電源が切れると、失われることがあります。",
            "\n\nThe system could not confirm that their folder was written to the disk; a power cut "
            "before it is may still lose them.")
        + FailureReason(std::strerror(error));
}

std::string PageRefusalText(const platform::PageRefusal& refusal)
{
    using Kind = platform::PageRefusal::Kind;
    using console::Tx;
    switch (refusal.kind) {
    case Kind::TooLarge: {
        // Rounds the byte count up to whole MiB by adding 2^20 - 1 before shifting. For example, 1
        // byte gives 1, 1048576 gives 1 and 1048577 gives 2, so a page just over a MiB is never
        // shown as smaller.
        const qulonglong mib = (refusal.bytes + (1u << 20) - 1) >> 20;
        // The limit is shifted down without rounding, unlike the page's own size.
        return Text(Tx("ページが大きすぎます: %1 MiB が必要ですが、スキャンしたページは最大 %2 MiB までです。"
                       "解像度を下げるか、範囲を小さくしてください。",
            "The page is too large: it would take %1 MiB, and a scanned page may take at most %2 MiB. "
            "Choose a lower resolution or a smaller area.")
                .arg(mib)
                .arg(qulonglong(platform::kMaxPageBytes >> 20)));
    }
    case Kind::NoPixels:
        return Text(Tx("スキャナから送られたページの行に画素がありません (1 行 %1 画素)。",
            "The scanner sent a page whose lines have no pixels (%1 pixels per line).")
                .arg(refusal.pixelsPerLine));
    case Kind::ShortLines: {
        const QString pixels = refusal.colour ? Tx("カラー画素", "colour pixels") : Tx("画素", "pixels");
        // Singular "1 bit" only for depth 1; any other depth, such as 8, reads "8 bits".
        const QString bits = refusal.depth == 1 ? Tx("1 ビット", "1 bit") : Tx("%1 ビット", "%1 bits").arg(refusal.depth);
        // The one-argument .arg fills %1. The two-argument .arg(pixels, bits) then fills %2 and %3
        // together, followed by the byte counts for %4 and %5.
        return Text(Tx("スキャナから送られたページの行が幅より短くなっています: %1 %2 (%3) の行には %4 "
                       "バイトが必要ですが、スキャナの行は %5 バイトです。",
            "The scanner sent a page whose lines are shorter than its width: a line of %1 %2 at %3 takes %4 "
            "bytes, but the scanner's lines have %5.")
                .arg(refusal.pixelsPerLine)
                .arg(pixels, bits)
                .arg(qulonglong(refusal.bytes))
                .arg(refusal.bytesPerLine));
    }
    case Kind::Depth:
        return Text(Tx("スキャナから送られたページの画素は %1 ビットです。このプログラムが扱えるのは 1、8、16 ビットです。",
            "The scanner sent a page of %1-bit samples; this program takes 1, 8 or 16 bits.")
                .arg(refusal.depth));
    case Kind::ColourAtOneBit:
        return Text(Tx("スキャナから 1 ビットのカラーのページが送られました。このプログラムは扱えません。",
            "The scanner sent a colour page of 1 bit per sample, which this program cannot take."));
    case Kind::FramesDisagree:
        return Text(Tx("スキャナから送られた 3 つの色のフレームの幅または深さが一致しません。",
            "The scanner sent the three colours of a page in frames of different widths or depths."));
    case Kind::FrameColours:
        return Text(Tx("スキャナから送られたページのフレームが、赤・緑・青 1 つずつになっていません。",
            "The scanner sent a page whose frames are not one red, one green and one blue."));
    case Kind::NoLastFrame:
        return Text(Tx("スキャナから送られたページのフレームが終わりませんでした (3 つを超えました)。",
            "The scanner sent a page whose frames did not end (more than three came)."));
    case Kind::NoProgress:
        return Text(Tx("スキャナから %1 秒間何も送られてこなかったため、ページをあきらめました。",
            "The scanner sent nothing for %1 seconds, so the page was given up.")
                .arg(refusal.seconds));
    case Kind::CutShort:
        // The Japanese text names %2 before %1 for its word order. The numbered markers keep
        // "lines" as %1 and "announced" as %2 in both languages.
        return Text(Tx("スキャナがページを途中で終えました: %2 行のうち %1 行が届き、その分を保存しました。",
            "The scanner ended a page early: %1 of its %2 lines arrived, and the page was kept with those.")
                .arg(qlonglong(refusal.lines))
                .arg(qlonglong(refusal.announced)));
    case Kind::NoMemory:
        return Text(Tx("このページを読み込むためのメモリが足りません。解像度を下げるか、範囲を小さくしてください。",
            "There is not enough memory for this page. Choose a lower resolution or a smaller area."));
    // Failed, and any kind not listed above, falls out of the switch to the generic internal-error
    // text below.
    case Kind::Failed:
        break;
    }
    return Text(Tx("このプログラム内部のエラーのため、ページを読み込めませんでした。",
        "The page could not be read because of an error inside this program."));
}

std::string ScanStoppedText(const std::string& driverWords, const std::optional<platform::PageRefusal>& refusal)
{
    // When a refusal is present, the driver's words are not shown at all.
    return ScanText("スキャンが止まりました: ", "The scan stopped: ")
        + (refusal ? PageRefusalText(*refusal) : driverWords);
}

std::string ScanStopText(const std::string& scanner, platform::ScanStatus status, const std::string& driverWords,
    const std::optional<platform::PageRefusal>& refusal)
{
    // Only a busy device with no refusal of the program's own is worded as a scanner in use
    // elsewhere. A busy status that comes with a refusal still reports the refusal.
    if (status == platform::ScanStatus::DeviceBusy && !refusal)
        return ScannerInUseText(scanner, InUseElsewhereText());
    return ScanStoppedText(driverWords, refusal);
}

std::string ArrivedPagesText(const std::string& why, int pages, bool saved, const std::string& savedAs)
{
    // The reason ends as a sentence, once.
    const bool ended = !why.empty() && (why.back() == '.' || why.back() == '!' || why.ends_with("。"));
    // "。" is a multi-byte UTF-8 literal, so it is matched with ends_with rather than back(). For
    // example, "Cancelled" gains a ".", while "Done." and "中止しました。" stay as they are.
    return why + (ended ? "" : ".") + "\n\n" + std::to_string(pages)
        + (saved ? ScanText(" 枚の画像が届き、保存しました: ", " picture(s) arrived and were saved: ") + savedAs
                 : ScanText(" 枚の画像が届きましたが、すべては保存できませんでした。",
                     " picture(s) arrived; they could not all be saved."));
}

std::string SavedNotShownText(const std::string& file)
{
    return ScanText("ページは保存しましたが、表示するためのメモリが足りません: ",
               "The page was saved, but there is not enough memory to show it: ")
        + file;
}

} // namespace veltrane::scanner
