#pragma once
// The registry string helpers: write and read one string value under a root and key
// path. A key that the registry object cannot open with full access (a user without
// administrator rights under HKEY_LOCAL_MACHINE, or a key that is not there) is tried
// once more with the plain calls and only the rights the operation needs. Failures
// only reach the log sink.

#include "platform/Registry.h"

#include <cstddef>
#include <string>

namespace veltrane::link {

using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::RegistryRoot;

// The buffer of the plain read: a string value must fit with its terminating zero.
inline constexpr std::size_t kReadStringFallbackSize = 256;

// Writes text as a string value (an expandable one when expandable is true), creating
// the key when createKey is true.
void WriteString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
    const std::string& text, bool createKey, bool expandable);

// Reads a string value into output. With full access a missing value gives the empty
// text; through the plain read a missing value, or one that does not fit its buffer,
// leaves output unchanged, as does any failure.
void ReadString(
    RegistryRoot root, const std::string& keyPath, const std::string& valueName, std::string& output);

} // namespace veltrane::link
