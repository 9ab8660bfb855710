#include "link/Versiontext.h"

#include <cstddef>

namespace veltrane::link {

namespace {

    // Only the ASCII digits, whatever the locale calls a digit.
    bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    int signOf(int value)
    {
        return (value > 0) - (value < 0);
    }

    struct Part {
        std::string_view digits; // the leading digits
        std::string_view rest; // what follows them up to the next point
    };

    // Takes the next part off the front of `text`; an exhausted text gives empty parts.
    Part takePart(std::string_view& text)
    {
        const std::size_t end = text.find('.');
        const std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t digits = 0;
        while (digits < part.size() && isDigit(part[digits]))
            ++digits;
        return { part.substr(0, digits), part.substr(digits) };
    }

    // Whole numbers of any length: leading zeros dropped, the longer number is larger,
    // numbers of one length compare digit by digit.
    int compareWhole(std::string_view a, std::string_view b)
    {
        while (!a.empty() && a.front() == '0')
            a.remove_prefix(1);
        while (!b.empty() && b.front() == '0')
            b.remove_prefix(1);
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return signOf(a.compare(b));
    }

    // Digits of a fraction: trailing zeros dropped, then digit by digit ("2" after "16").
    int compareFraction(std::string_view a, std::string_view b)
    {
        while (!a.empty() && a.back() == '0')
            a.remove_suffix(1);
        while (!b.empty() && b.back() == '0')
            b.remove_suffix(1);
        return signOf(a.compare(b));
    }

    bool isVersion(std::string_view text)
    {
        return !text.empty() && isDigit(text.front());
    }

} // namespace

int CompareVersions(std::string_view version, std::string_view other)
{
    if (!isVersion(version) || !isVersion(other)) {
        if (isVersion(version))
            return 1;
        if (isVersion(other))
            return -1;
        // string_view compares its characters as unsigned bytes.
        return signOf(version.compare(other));
    }
    bool first = true;
    while (!version.empty() || !other.empty()) {
        const Part a = takePart(version);
        const Part b = takePart(other);
        const int digits = first ? compareWhole(a.digits, b.digits) : compareFraction(a.digits, b.digits);
        if (digits != 0)
            return digits;
        if (const int rest = signOf(a.rest.compare(b.rest)); rest != 0)
            return rest;
        first = false;
    }
    return 0;
}

} // namespace veltrane::link
