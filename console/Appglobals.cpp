/*
 * Holds the program-wide facts the console shares: the saved command line, the program file and
 * its folder, and a replaceable system locale. The language identifier and the access-violation
 * report are built on these.
 */
#include "console/Appglobals.h"

#include "console/Uitexts.h"
#include "platform/MessageBox.h"

#include <unistd.h>

#include <array>
#include <filesystem>

namespace veltrane::console {

std::vector<std::string> ProgramParameters;

namespace {
    // Empty means the real system locale is used.
    std::optional<QLocale> g_localeOverride;
} // namespace

std::string ApplicationTitle()
{
    return std::string(kApplicationTitle);
}

bool HasParameter(std::string_view parameter)
{
    // Index 0, the program file, is never matched.
    for (std::size_t i = 1; i < ProgramParameters.size(); ++i)
        if (ProgramParameters[i] == parameter)
            return true;
    return false;
}

std::string ProgramFilePath()
{
    std::array<char, 4096> buffer {};
    // readlink writes no terminator, so exactly n bytes are taken. The fallback resolves parameter
    // 0 against the working folder, and an empty string comes back when both ways fail.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0)
        return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (!ProgramParameters.empty()) {
        std::error_code error;
        const auto path = std::filesystem::absolute(ProgramParameters[0], error);
        if (!error)
            return path.string();
    }
    return {};
}

std::string ProgramFolder()
{
    const std::filesystem::path path(ProgramFilePath());
    std::string folder = path.parent_path().string();
    // Trailing slashes are removed, but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

QLocale SystemLocale()
{
    return g_localeOverride ? *g_localeOverride : QLocale::system();
}

void SetSystemLocaleForTests(std::optional<QLocale> locale)
{
    g_localeOverride = std::move(locale);
}

std::string SystemLanguageId()
{
    return SystemLocale().language() == QLocale::Japanese ? "0411" : "0409";
}

void ShowAccessViolation(std::string_view address, std::string_view message)
{
    const std::string module = std::filesystem::path(ProgramFilePath()).filename().string();
    platform::ShowMessageBox(ProgramName,
        "Access violation in module '" + module + "'. Read of address " + std::string(address) + " "
            + std::string(message),
        platform::MessageButtons::Ok, platform::MessageIcon::Warning, true);
}

} // namespace veltrane::console
