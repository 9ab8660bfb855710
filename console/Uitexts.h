#pragma once
// The UI text table and the program's shared language globals.
//
// UiTexts holds every caption, label and message that the forms take from the table:
// the Japanese set (0 to 286), the English set (287 to 559) and two registry sub-key
// suffixes (560, 561). The two sets are not aligned; each place that shows a text names
// both numbers and picks one by UiLanguage (UiText below does that). Some rows of each
// set hold texts of the other language; they are shown as they stand. All texts are
// UTF-8. The constant tables are in Uitexts.cpp, which is their source.
//
// Threads: UiLanguage, ProgramName and SignalLevelNames are plain texts, written only on
// the GUI thread: UiLanguage and SignalLevelNames during start-up, before any worker
// thread exists; ProgramName during start-up and once more by the server configuration
// window's restart and factory-default actions. A worker thread that needs one of them
// (the print thread's message caption) reads it on the GUI thread, inside the call it
// hands to the GUI thread, never on its own thread.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::console {

inline constexpr std::size_t kUiTextCount = 562;
inline constexpr int kJapaneseFirst = 0;
inline constexpr int kJapaneseLast = 286;
inline constexpr int kEnglishFirst = 287;
inline constexpr int kEnglishLast = 559;
// Registry sub-key suffixes: the per-device auto-connect settings and the manually
// added servers.
inline constexpr int kAutoConnectSubKeyText = 560;
inline constexpr int kWanServerSubKeyText = 561;

inline constexpr std::size_t kRegValueNameCount = 22;
inline constexpr std::size_t kSignalLevelNameCount = 5;
inline constexpr std::size_t kNotificationNameCount = 6;

// The table, numbered 0 to 561. Built by constant initialisation, so it is complete
// before any code runs and never changes.
extern const std::array<std::string_view, kUiTextCount> UiTexts;

// The value names of the per-device auto-connect record, in their storage order.
extern const std::array<std::string_view, kRegValueNameCount> RegValueNames;

// The driver's notification names; nothing in this edition reads them.
extern const std::array<std::string_view, kNotificationNameCount> NotificationNames;

// The wireless signal words of the information panel, by level 0 to 4 ("Not available",
// "Bad", "Fair", "Good", "Excellent" in English). Empty until FillSignalLevelNames runs
// during the main window's creation.
extern std::array<std::string, kSignalLevelNameCount> SignalLevelNames;

// Fills SignalLevelNames from the resource strings 65499 to 65503.
void FillSignalLevelNames();

// The name the program presents itself by (message captions, firewall exceptions, some
// form captions). Starts empty; set at start-up from the stored "Language" setting.
extern std::string ProgramName;

// The user-interface language. Starts empty; after the main window's creation it is
// exactly "Japanese" or "English".
extern std::string UiLanguage;

// The text of the Japanese number when UiLanguage is "Japanese", else the text of the
// English number. A number outside the table gives the empty text.
std::string_view UiText(int japanese, int english);

// The program name for a stored "Language" value, compared exactly (case-sensitive):
// "Chinese Simplified" gives the Simplified Chinese name, "Chinese Traditional" the
// Traditional Chinese name (both UTF-8, as every text of the program), anything else,
// the empty text included, "Veltrane".
std::string ChooseProgramName(const std::string& language);

} // namespace veltrane::console
