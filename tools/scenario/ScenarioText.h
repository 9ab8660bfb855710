// The text form of the tools' scenario files: "[section]" headers and "key = value"
// lines; blank lines and lines starting with '#' or ';' are ignored. A value may be
// quoted to keep blanks at its ends. Switches take true/false, yes/no, on/off or 1/0.
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::scenario {

std::string_view Trim(std::string_view text);
std::string Lower(std::string_view text);
std::string Upper(std::string_view text);
std::optional<bool> Switch(std::string_view text);
// "  spaced  " in quotes keeps its blanks.
std::string Unquote(std::string_view text);

// A decimal number that fills the text (blanks around it allowed).
template <class T> std::optional<T> Number(std::string_view text)
{
    text = Trim(text);
    T value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A number in decimal, or in hexadecimal with "0x".
template <class T> std::optional<T> NumberOrHex(std::string_view text)
{
    text = Trim(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        T value {};
        const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }
    return Number<T>(text);
}

// A number into a field when it lies in min to max (decimal, or hexadecimal with "0x");
// false, the field untouched, otherwise.
template <class T> bool SetNumber(T& field, std::string_view value, long long min, long long max)
{
    const auto n = NumberOrHex<long long>(value);
    if (!n || *n < min || *n > max)
        return false;
    field = static_cast<T>(*n);
    return true;
}

// The whole text of a scenario file; nothing when it cannot be read.
std::optional<std::string> ReadScenarioFile(const std::string& path);

// Reads a scenario file and parses it; an unreadable file gives a result with one error.
template <class Result, class Parse> Result LoadScenarioFile(const std::string& path, Parse parse)
{
    const std::optional<std::string> text = ReadScenarioFile(path);
    if (!text) {
        Result result;
        result.errors.push_back("cannot read " + path);
        return result;
    }
    return parse(*text);
}

struct ScenarioLineHandlers {
    // A section header, its name lower-cased without brackets ("board"); false: unknown.
    std::function<bool(const std::string& section)> section;
    // A key (lower-cased) and its raw value in the current section; an error text, or
    // empty when it was taken.
    std::function<std::string(const std::string& key, std::string_view value)> keyValue;
};

// Walks the lines of a scenario text; each line that cannot be taken adds
// "line N: ..." to errors.
void ReadScenarioLines(std::string_view text, const ScenarioLineHandlers& handlers, std::vector<std::string>& errors);

} // namespace veltrane::scenario
