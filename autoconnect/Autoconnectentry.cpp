/*
 * Helpers that compare auto-connect bindings: they build a device's identity text, test whether a
 * binding names a given server or device, test whether its printer model opens a status window,
 * and give the ASCII case-insensitive order that queue names and the list sort share. Upper-casing
 * folds only the bytes 'a' to 'z', so every other byte, including those of multibyte characters,
 * compares by its raw value.
 */
#include "autoconnect/Autoconnectentry.h"

#include <algorithm>

namespace veltrane::autoconnect {

namespace {

    unsigned char UpperByte(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
    }

    std::string TrimmedUpper(const std::string& text)
    {
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        const auto first = std::find_if_not(text.begin(), text.end(), blank);
        // For an empty or all-blank text, first lands at the end and last at the beginning, so the
        // loop's < test, rather than !=, gives an empty result.
        const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
        std::string out;
        for (auto it = first; it < last; ++it)
            out += static_cast<char>(UpperByte(*it));
        return out;
    }

} // namespace

std::string DeviceIdentityText(const std::string& vid, const std::string& pid, const std::string& serial)
{
    return vid + " - " + pid + " - " + serial;
}

bool BindingNamesServer(
    const AutoConnectBinding& binding, const std::string& serverMac, const std::string& serverIp)
{
    if (!binding.ServerMAC.empty())
        return binding.ServerMAC == serverMac;
    // A binding without a MAC matches only a server that also has no MAC and whose non-empty
    // address equals the binding's. So a hand-added binding never matches a server that reports a
    // MAC.
    return serverMac.empty() && !binding.ServerIP.empty() && binding.ServerIP == serverIp;
}

bool BindingNamesDevice(const AutoConnectBinding& binding, const std::string& serverMac,
    const std::string& serverIp, const std::string& deviceIdentity)
{
    return BindingNamesServer(binding, serverMac, serverIp)
        && DeviceIdentityText(binding.DeviceVid, binding.DevicePid, binding.DeviceSNo) == deviceIdentity;
}

bool HasStatusWindow(const AutoConnectBinding& binding)
{
    return TrimmedUpper(binding.DeviceManufacturer) == kStatusWindowMaker
        && TrimmedUpper(binding.DeviceProduct) == kStatusWindowModel;
}

bool SameQueueName(const std::string& a, const std::string& b)
{
    return CompareTextNoCase(a, b) == 0;
}

int CompareTextNoCase(const std::string& a, const std::string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int difference = static_cast<int>(UpperByte(a[i])) - static_cast<int>(UpperByte(b[i]));
        if (difference != 0)
            return difference;
    }
    // When the common prefix is equal, the shorter text sorts first: "abc" against "ABCD" gives 3
    // - 4 = -1.
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

} // namespace veltrane::autoconnect
