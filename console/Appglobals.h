#pragma once
// What the whole console shares about the running program: its title, the settings key,
// the command line, the program's folder and the system locale it starts in.

#include <QLocale>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::console {

// The application title: the caption base of the main window, the tip of the
// notification-area icon and the name the single-instance lock goes by.
inline constexpr std::string_view kApplicationTitle = "Pendrake";
std::string ApplicationTitle();

// The program's settings key under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
inline constexpr const char* kSettingsKey = "Software\\Quintar\\QuintarLAN";

// The command line as the program was started: 0 is the program file, 1 to the last the
// parameters. Set by the program entry (tests set it themselves).
extern std::vector<std::string> ProgramParameters;
// True when one of the parameters 1 to the last is exactly `parameter` (case-sensitive).
bool HasParameter(std::string_view parameter);
inline constexpr std::string_view kMiniSwitch = "-mini";

// The program file's full path (from /proc/self/exe, else parameter 0) and its folder
// without a trailing separator.
std::string ProgramFilePath();
std::string ProgramFolder();

// The report of an exception that a handler caught, as the class library words it:
// "Access violation in module '<program file>'. Read of address <address> <message>",
// in a box with the program's name as caption, the warning icon, on top of the others.
void ShowAccessViolation(std::string_view address, std::string_view message);

// The system's locale as the program sees it at start (LC_ALL / LANG). Tests can put
// another in its place.
QLocale SystemLocale();
void SetSystemLocaleForTests(std::optional<QLocale> locale);
// The four-hexadecimal-digit language identifier of the system locale: "0411" for
// Japanese, "0409" for everything else this program distinguishes.
std::string SystemLanguageId();

// A UTF-8 text of the program as a Qt string.
inline QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace veltrane::console
