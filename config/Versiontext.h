#pragma once
// Versions of the LAN boards' firmware and configuration service ("1.16", "1.24",
// "1.52") are decimal numbers: a major number, a point and a fraction, so "1.2" is later
// than "1.16". A plain text comparison gets that right only while the major number has
// one digit; this comparison reads the major part as an integer and the rest as the
// fraction's digits, so "10.0" is later than "9.9" and "1.100" (= 1.1) comes before "1.16".
// Anything after a further point ("1.0.0") compares in the same way, part by part.

#include <string_view>

namespace veltrane::config {

// Below 0, 0 or above 0 as `version` comes before, equals or comes after `other`.
// Texts that are not versions (empty, letters) come before every version and compare
// among themselves as plain texts.
int CompareVersions(std::string_view version, std::string_view other);

inline bool VersionBelow(std::string_view version, std::string_view other)
{
    return CompareVersions(version, other) < 0;
}

} // namespace veltrane::config
