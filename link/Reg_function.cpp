#include "link/Reg_function.h"

#include "link/Debugprint.h"

#include <array>
#include <cstdint>
#include <memory>

namespace veltrane::link {

using platform::KEY_ALL_ACCESS;
using platform::KEY_QUERY_VALUE;
using platform::KEY_WRITE;
using platform::REG_EXPAND_SZ;
using platform::REG_SZ;
using platform::Registry;
using platform::RegistryKey;
using platform::RegistryValueType;
using platform::RegResult;

void WriteString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
    const std::string& text, bool createKey, bool expandable)
{
    Registry registry(KEY_ALL_ACCESS);
    registry.setRootKey(root);
    if (registry.openKey(keyPath, createKey)) {
        // A failed write is dropped, as the caller has no use for it.
        if (expandable)
            registry.writeExpandString(valueName, text);
        else
            registry.writeString(valueName, text);
        registry.closeKey();
        return;
    }

    std::unique_ptr<RegistryKey> key;
    if (RegistryKey::open(root, keyPath, KEY_WRITE, false, key) != RegResult::Ok) {
        WriteDebugLog("OpenKey Fail in WriteString 2 : " + keyPath + " - " + valueName);
        return;
    }
    // The value is stored length-counted: the text's bytes, no terminating zero needed.
    if (key->setValue(valueName, expandable ? REG_EXPAND_SZ : REG_SZ, text) != RegResult::Ok)
        WriteDebugLog("RegSetValueEx Fail in WriteString : " + keyPath + " - " + valueName);
}

void ReadString(
    RegistryRoot root, const std::string& keyPath, const std::string& valueName, std::string& output)
{
    Registry registry(KEY_ALL_ACCESS);
    registry.setRootKey(root);
    if (registry.openKey(keyPath, false)) {
        std::string text;
        const RegResult result = registry.readString(valueName, text);
        if (result == RegResult::Ok)
            output = std::move(text);
        else if (result == RegResult::NotFound)
            output.clear();
        // A value of another type leaves the output as it was.
        registry.closeKey();
        return;
    }

    std::unique_ptr<RegistryKey> key;
    if (RegistryKey::open(root, keyPath, KEY_QUERY_VALUE, false, key) != RegResult::Ok) {
        WriteDebugLog("OpenKey Fail in ReadString 2 : " + keyPath + " - " + valueName);
        return;
    }
    std::array<uint8_t, kReadStringFallbackSize> buffer {};
    RegistryValueType type = 0;
    std::size_t size = 0;
    if (key->queryValue(valueName, type, buffer, size) != RegResult::Ok)
        return;
    // The text ends at its terminating zero, or at the bytes received when it has none:
    // never past them.
    std::size_t length = 0;
    while (length < size && buffer[length] != 0)
        ++length;
    output.assign(reinterpret_cast<const char*>(buffer.data()), length);
}

} // namespace veltrane::link
