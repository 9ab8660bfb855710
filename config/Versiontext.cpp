/*
 * Compares dotted version texts. Parse splits a text at each point into an integer major part and
 * a list of fraction digit strings. CompareVersions orders the major parts as numbers and each
 * later part as text, after trailing zeros are dropped. So "1.10" equals "1.1", "1.0" equals "1",
 * and "1.05" comes before "1.5". A text that fails to parse comes before every text that parses.
 */
#include "config/Versiontext.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::config {

namespace {

    struct Parsed {
        unsigned long long major = 0;
        std::vector<std::string> fractions; // digit strings, trailing zeros removed
    };

    bool AllDigits(std::string_view text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    }

    std::optional<Parsed> Parse(std::string_view text)
    {
        Parsed parsed;
        std::size_t start = 0;
        bool first = true;
        while (true) {
            const std::size_t dot = text.find('.', start);
            const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
            // An empty part, as in "1." or "..", fails the digit check. A major part of at most 18
            // digits always fits an unsigned long long, so stoull neither throws nor overflows.
            if (!AllDigits(part) || (first && part.size() > 18))
                return std::nullopt;
            if (first) {
                parsed.major = std::stoull(std::string(part));
                first = false;
            } else {
                std::string digits(part);
                // Trailing zeros are dropped so that "1.50" and "1.5" give the same fraction "5".
                // A part of zeros only, "1.0", becomes empty, which matches a missing part.
                while (!digits.empty() && digits.back() == '0')
                    digits.pop_back();
                parsed.fractions.push_back(digits);
            }
            if (dot == std::string_view::npos)
                return parsed;
            start = dot + 1;
        }
    }

} // namespace

int CompareVersions(std::string_view version, std::string_view other)
{
    const std::optional<Parsed> left = Parse(version);
    const std::optional<Parsed> right = Parse(other);
    if (!left || !right) {
        if (left)
            return 1;
        if (right)
            return -1;
        // Only the sign of this text comparison is meaningful; its size is whatever the standard
        // compare returns.
        return version.compare(other);
    }
    if (left->major != right->major)
        return left->major < right->major ? -1 : 1;
    const std::size_t parts = std::max(left->fractions.size(), right->fractions.size());
    for (std::size_t i = 0; i < parts; ++i) {
        // A missing part compares as the empty string, so "1" equals "1.0" but comes before
        // "1.01".
        const std::string a = i < left->fractions.size() ? left->fractions[i] : std::string();
        const std::string b = i < right->fractions.size() ? right->fractions[i] : std::string();
        // Digits of a fraction compare as text: "2" (0.2) after "16" (0.16).
        if (const int c = a.compare(b); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace veltrane::config
