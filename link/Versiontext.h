#pragma once
// Versions that a LAN board reports (its configuration service's "1.52", its firmware's
// "2.10") compared by one rule wherever the program compares them, whatever the user's
// locale: the texts come from the wire, and a locale's collation may skip the points or
// order digits unlike numbers.
//
// A version is parts separated by points. The first part's leading digits are a whole
// number ("10" after "9"); each later part's leading digits are the digits of a decimal
// fraction, so "1.2" (1.20) comes after "1.16" and "1.160" equals "1.16", as the boards'
// four-character versions compare as plain text. What follows a part's digits ("1.52a",
// a zero byte of a fixed-width field) compares byte by byte after them, so a suffix comes
// after the bare number. A text whose first character is no digit (empty, letters) is
// not a version: it comes before every version, and such texts compare as plain bytes.

#include <string_view>

namespace veltrane::link {

// Below 0, 0 or above 0 as `version` comes before, equals or comes after `other`.
int CompareVersions(std::string_view version, std::string_view other);

// True when `version` equals or comes after `minimum`.
inline bool VersionAtLeast(std::string_view version, std::string_view minimum)
{
    return CompareVersions(version, minimum) >= 0;
}

inline bool VersionBelow(std::string_view version, std::string_view other)
{
    return CompareVersions(version, other) < 0;
}

} // namespace veltrane::link
