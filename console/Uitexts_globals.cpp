// The run-time half of the UI text table: the language globals, the signal words and
// the helpers. The constant tables are in Uitexts.cpp.

#include "console/Uitexts.h"

#include "console/Reconst.h"

namespace veltrane::console {

std::array<std::string, kSignalLevelNameCount> SignalLevelNames;
std::string ProgramName;
std::string UiLanguage;

void FillSignalLevelNames()
{
    for (std::size_t level = 0; level < SignalLevelNames.size(); ++level)
        SignalLevelNames[level] = LoadResourceString(kSignalWordFirstNumber + static_cast<int>(level));
}

std::string_view UiText(int japanese, int english)
{
    const int number = UiLanguage == "Japanese" ? japanese : english;
    if (number < 0 || static_cast<std::size_t>(number) >= UiTexts.size())
        return {};
    return UiTexts[static_cast<std::size_t>(number)];
}

std::string ChooseProgramName(const std::string& language)
{
    // "Veltrane" transliterated: Wéi'ěrtèlán.
    if (language == "Chinese Simplified")
        return "维尔特兰";
    if (language == "Chinese Traditional")
        return "維爾特蘭";
    return "Veltrane";
}

} // namespace veltrane::console
