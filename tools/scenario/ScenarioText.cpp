/*
 * Implements the scenario text helpers: reading a file whole, trimming, case folding, parsing
 * switches and quoted values, and walking lines. ReadScenarioLines splits the text at '\n', trims
 * each line, skips comments, and passes section headers and key/value pairs to the caller's
 * handlers. Each rejected line is collected as a numbered error, and reading goes on.
 */
#include "tools/scenario/ScenarioText.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace veltrane::scenario {

std::optional<std::string> ReadScenarioFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are; a '\r' before each '\n' stays in the text and Trim
    // removes it later, so CRLF files read like LF ones.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string_view Trim(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127 where char is
    // signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::optional<bool> Switch(std::string_view text)
{
    const std::string value = Lower(Trim(text));
    if (value == "true" || value == "yes" || value == "on" || value == "1")
        return true;
    if (value == "false" || value == "no" || value == "off" || value == "0")
        return false;
    return std::nullopt;
}

std::string Unquote(std::string_view text)
{
    text = Trim(text);
    // Quotes come off only when both ends have one, so a lone '"' stays; blanks inside "  a  "
    // survive because trimming ran first.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

void ReadScenarioLines(std::string_view text, const ScenarioLineHandlers& handlers, std::vector<std::string>& errors)
{
    int lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // "a\n" leaves an empty text after its one line, so a trailing newline adds no extra line.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        const auto fail = [&](const std::string& what) {
            errors.push_back("line " + std::to_string(lineNumber) + ": " + what);
        };

        line = Trim(line);
        // Skipped lines still count, so error numbers match the file's own lines.
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // "[ Board ]" reaches the handler as "board"; "[x" without ']' fails as an unknown
            // section.
            if (line.back() != ']' || !handlers.section(Lower(Trim(line.substr(1, line.size() - 2)))))
                fail("unknown section " + std::string(line));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            fail("expected key = value");
            continue;
        }
        // Only the key is trimmed and lower-cased; "a = b=c" gives key "a" and raw value " b=c",
        // split at the first '='.
        const std::string error = handlers.keyValue(Lower(Trim(line.substr(0, equals))), line.substr(equals + 1));
        if (!error.empty())
            fail(error);
    }
}

} // namespace veltrane::scenario
