// The UI text table: its numbering, the texts that the forms rely on, the
// decoded Japanese rows, the name arrays, and the language and program-name choices.

#include "console/Uitexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    using namespace veltrane::console;

    // Decodes UTF-8 strictly; nullopt for any malformed, overlong or surrogate sequence.
    std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text)
    {
        // The lead byte's high bits give the number of continuation bytes, and its low bits start
        // the code point; each continuation byte adds six more bits. Example: C3 A9 gives extra 1
        // and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9. A lead of 10xxxxxx or 11111xxx falls to the
        // final else and fails the whole text.
        std::vector<char32_t> out;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto lead = static_cast<std::uint8_t>(text[i]);
            int extra = 0;
            char32_t cp = 0;
            if (lead < 0x80) {
                cp = lead;
            } else if ((lead & 0xE0) == 0xC0) {
                extra = 1;
                cp = lead & 0x1F;
            } else if ((lead & 0xF0) == 0xE0) {
                extra = 2;
                cp = lead & 0x0F;
            } else if ((lead & 0xF8) == 0xF0) {
                extra = 3;
                cp = lead & 0x07;
            } else {
                return std::nullopt;
            }
            // The last continuation byte sits at i + extra, so that index must lie inside the
            // text. A three-byte lead with only one byte after it ends with nullopt instead of
            // reading past the end.
            if (i + extra >= text.size())
                return std::nullopt;
            for (int k = 1; k <= extra; ++k) {
                const auto next = static_cast<std::uint8_t>(text[i + k]);
                if ((next & 0xC0) != 0x80)
                    return std::nullopt;
                cp = (cp << 6) | (next & 0x3F);
            }
            // Indexed by extra, this is the smallest code point each sequence length may carry. C0
            // 80 decodes to 0, which is below 0x80, so this overlong form is refused; code points
            // past 0x10FFFF and in the surrogate range are refused too.
            static constexpr char32_t kMinimum[] = { 0, 0x80, 0x800, 0x10000 };
            if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return std::nullopt;
            out.push_back(cp);
            i += 1 + extra;
        }
        return out;
    }

    // Only these three ranges count as Japanese, so Latin letters, digits and ASCII punctuation in
    // a mixed row add nothing to the count.
    bool IsJapaneseCharacter(char32_t cp)
    {
        return (cp >= 0x3000 && cp <= 0x30FF) // punctuation, hiragana, katakana
            || (cp >= 0x4E00 && cp <= 0x9FFF) // kanji
            || (cp >= 0xFF00 && cp <= 0xFFEF); // full-width forms
    }

    // UiLanguage is global, so SetUp saves it and TearDown puts it back. Without this, a test that
    // switches the language would change what later tests read through UiText.
    class UiTextsTest : public ::testing::Test {
    protected:
        void SetUp() override { savedLanguage_ = UiLanguage; }
        void TearDown() override { UiLanguage = savedLanguage_; }

    private:
        std::string savedLanguage_;
    };

    // The choice is an exact, case-sensitive comparison: a lowercase name, a trailing blank or an
    // empty string all fall back to the English text.
    TEST_F(UiTextsTest, LanguageHelperPicksJapaneseOnlyForExactlyJapanese)
    {
        // The main window's Refresh List button: Japanese 24, English 311.
        const struct {
            const char* language;
            std::string_view expected;
        } cases[] = {
            { "Japanese", "リストを更新" },
            { "English", "Refresh\nList" },
            { "", "Refresh\nList" },
            { "japanese", "Refresh\nList" },
            { "Japanese ", "Refresh\nList" },
            { "Chinese Simplified", "Refresh\nList" },
        };
        for (const auto& c : cases) {
            UiLanguage = c.language;
            // UiText takes the Japanese number first and the English one second. The language is
            // streamed inside quotes so that an empty or blank-ended name stays visible in a
            // failure.
            EXPECT_EQ(UiText(24, 311), c.expected) << '"' << c.language << '"';
        }
    }

    // In each call only the number for the current language is out of range; the table has 562
    // rows, so 562 is one past the end. The other number is valid, so the empty result comes from
    // the chosen number alone, with no fallback to the other language.
    TEST_F(UiTextsTest, LanguageHelperGivesEmptyTextForNumberOutsideTable)
    {
        UiLanguage = "English";
        EXPECT_EQ(UiText(0, 562), "");
        EXPECT_EQ(UiText(0, -1), "");
        UiLanguage = "Japanese";
        EXPECT_EQ(UiText(-1, 287), "");
        EXPECT_EQ(UiText(100000, 287), "");
    }

    TEST(UiTextsTable, SearchingSuffixesKeepTheirExactBlanks)
    {
        // The English pair is one text twice; the Japanese pair differs by a trailing blank.
        EXPECT_EQ(UiTexts[288], " - Searching... ");
        EXPECT_EQ(UiTexts[289], " - Searching... ");
        EXPECT_EQ(UiTexts[1], "- 検索... ");
        EXPECT_EQ(UiTexts[2], "- 検索...");
    }

    TEST(UiTextsTable, ClosingFormTextsInBothLanguages)
    {
        EXPECT_EQ(UiTexts[471], "Pendrake - Closing");
        EXPECT_EQ(UiTexts[191], "Brevant - 終了中");
        EXPECT_EQ(UiTexts[192], "Brevant が正常に終了するまでお待ちください。");
    }

    // Each row is compared byte for byte. A generator that dropped leading or trailing blanks,
    // kept a backslash before a quote or changed the line feeds would fail here.
    TEST(UiTextsTable, EscapesAndSurroundingBlanksSurviveGeneration)
    {
        const struct {
            int number;
            std::string_view text;
        } cases[] = {
            { 430, "Note: Click \"Accept\" will disconnect the device right now." },
            { 321,
                " To enable Veltrane accessing this server whose\n IP address is in different subnet from "
                "your "
                "PC, please\n double-click the server to change the IP address.\n\n" },
            { 382, "          Image Name and Destination" },
            { 350, " [ Auto-Connected Printer ]  " },
            { 526,
                "Reboot LAN board?\nLAN board will be disconnected from the network for a while until it "
                "reboots "
                "successfully.\n" },
            { 170, "IP アドレスの入力フォーマットが違います。\n例：192.168.1.100" },
            { 538, "  WEPの設定" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(UiTexts[c.number], c.text) << "UI text " << c.number;
    }

    // Rows 81 to 90 must hold no escape byte and no "$B" pair, must be strict UTF-8 and must carry
    // at least two Japanese characters. The bar of two makes a garbled row with a single stray
    // kanji still fail.
    TEST(UiTextsTable, EscapeCodedRowsAreDecodedJapanese)
    {
        for (int number = 81; number <= 90; ++number) {
            const std::string_view text = UiTexts[number];
            EXPECT_EQ(text.find('\x1b'), std::string_view::npos) << "escape byte left in UI text " << number;
            EXPECT_EQ(text.find("$B"), std::string_view::npos)
                << "escape sequence left in UI text " << number;
            const auto decoded = DecodeUtf8(text);
            ASSERT_TRUE(decoded.has_value()) << "UI text " << number << " is not UTF-8";
            int japanese = 0;
            for (char32_t cp : *decoded)
                japanese += IsJapaneseCharacter(cp) ? 1 : 0;
            EXPECT_GE(japanese, 2) << "UI text " << number << " holds no Japanese";
        }
        // The damaged pair has a sound text, the counterparts of English 370 and 371.
        EXPECT_NE(UiTexts[83], UiTexts[84]);
        // Besides differing, each row of the pair must hold its own word, so two distinct but
        // still wrong texts fail too.
        EXPECT_NE(UiTexts[83].find("サーバ"), std::string_view::npos);
        EXPECT_NE(UiTexts[84].find("プリンタ"), std::string_view::npos);
    }

    TEST(UiTextsTable, EveryTextIsUtf8WithoutControlCharactersButLineFeeds)
    {
        // Every row must decode, the empty ones included. Below 0x20 only the line feed is
        // allowed, and DEL (0x7F) is refused, so a tab or a carriage return in any row fails.
        for (std::size_t number = 0; number < UiTexts.size(); ++number) {
            const auto decoded = DecodeUtf8(UiTexts[number]);
            ASSERT_TRUE(decoded.has_value()) << "UI text " << number << " is not UTF-8";
            for (char32_t cp : *decoded)
                EXPECT_TRUE(cp == U'\n' || (cp >= 0x20 && cp != 0x7F)) << "UI text " << number;
        }
    }

    TEST(UiTextsTable, OnlyTheLeftOutRowsAreEmpty)
    {
        // 49 and 286: the Japanese rights line and web address; 336 and 559 their English
        // counterparts; 337, never given, and Japanese 50 that shares its text.
        const std::vector<std::size_t> leftOut = { 49, 50, 286, 336, 337, 559 };
        // The check runs both ways: a listed row that holds text fails, and so does any other row
        // that is empty.
        for (std::size_t number = 0; number < UiTexts.size(); ++number) {
            const bool expectEmpty = std::find(leftOut.begin(), leftOut.end(), number) != leftOut.end();
            EXPECT_EQ(UiTexts[number].empty(), expectEmpty) << "UI text " << number;
        }
    }

    TEST(UiTextsTable, SetBoundariesAndSubKeySuffixes)
    {
        // The table holds 562 rows. Both language sets start with the same program name, and the
        // two registry sub-key texts begin with a literal backslash.
        EXPECT_EQ(UiTexts.size(), 562u);
        EXPECT_EQ(UiTexts[kJapaneseFirst], "Veltrane");
        EXPECT_EQ(UiTexts[285], "キーの値が無効です。16進数（0-9, a-f, A-F）で指定してください。");
        EXPECT_EQ(UiTexts[kEnglishFirst], "Veltrane");
        EXPECT_EQ(UiTexts[558], "Key length is incorrect.");
        EXPECT_EQ(UiTexts[kAutoConnectSubKeyText], "\\Auto-Connect");
        EXPECT_EQ(UiTexts[kWanServerSubKeyText], "\\WANServer");
    }

    TEST(UiTextsTable, JapaneseRowsSharingEnglishTextsMatchThem)
    {
        // Japanese first row, English first row, row count.
        const struct {
            int japanese;
            int english;
            int count;
        } ranges[] = {
            { 0, 287, 1 },
            { 8, 295, 2 },
            { 13, 300, 6 },
            { 21, 308, 3 },
            { 27, 314, 3 },
            { 31, 318, 4 },
            { 37, 324, 1 },
            { 41, 328, 3 },
            { 45, 332, 4 },
            { 50, 337, 19 },
            { 79, 366, 2 },
            { 91, 378, 55 },
            { 194, 474, 5 },
            { 275, 549, 1 },
        };
        // Example: the range { 8, 295, 2 } compares row 8 with 295 and row 9 with 296. The range
        // starting at 50 covers the empty rows 50 and 337, which match because both are empty.
        for (const auto& r : ranges) {
            for (int k = 0; k < r.count; ++k)
                EXPECT_EQ(UiTexts[r.japanese + k], UiTexts[r.english + k]) << "UI text " << r.japanese + k;
        }
    }

    TEST(UiTextsTable, RegValueNamesInStorageOrder)
    {
        const std::vector<std::string_view> expected = { "ServerName", "ServerIP", "ServerMAC", "DeviceVid",
            "DevicePid", "DeviceSNo", "DeviceType", "DeviceManufacturer", "DeviceProduct", "PrinterEnable",
            "PrinterName", "PrinterPort", "FaxEnable", "FaxName", "FaxPort", "ScanIndex", "ScanNameWIA",
            "ScanNameTwain", "ScanToTwainEnable", "AutoAskUser", "Reserve2", "Reserve3" };
        // RegValueNames is copied into a vector so its whole sequence compares at once: an added,
        // missing or reordered name fails. Only the two ends of NotificationNames are checked.
        EXPECT_EQ(std::vector<std::string_view>(RegValueNames.begin(), RegValueNames.end()), expected);
        EXPECT_EQ(NotificationNames.front(), "UPDATE_DEVICE_LIST");
        EXPECT_EQ(NotificationNames.back(), "OP_UBUS_ERROR_CODE_EVENT");
    }

    TEST(ProgramNameChoice, OnlyTheExactChineseNamesGiveAChineseProgramName)
    {
        const struct {
            const char* language;
            const char* expected;
        } cases[] = {
            { "Chinese Simplified", "维尔特兰" },
            { "Chinese Traditional", "維爾特蘭" },
            { "chinese simplified", "Veltrane" },
            { "CHINESE TRADITIONAL", "Veltrane" },
            { "Chinese Simplified ", "Veltrane" },
            { "Japanese", "Veltrane" },
            { "English", "Veltrane" },
            { "", "Veltrane" },
        };
        // ChooseProgramName matches the two Chinese names exactly. A change of case or a trailing
        // blank gives the default name, as do every other language and the empty string.
        for (const auto& c : cases)
            EXPECT_EQ(ChooseProgramName(c.language), c.expected) << '"' << c.language << '"';
    }

} // namespace
} // namespace veltrane::testing
