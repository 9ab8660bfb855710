/*
 * Answers device lookups and eject requests from the test's lists. Instance IDs match without
 * regard to letter case, and each call is logged before it is answered.
 */
#include "tests/support/FakeDeviceEject.h"

#include <algorithm>
#include <cctype>

namespace veltrane::platform {

namespace {
    bool sameId(const std::string& a, const std::string& b)
    {
        // The lengths are compared first, so std::equal never reads past the end of b.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }
} // namespace

bool FakeDeviceEject::locateDevice(const std::string& instanceId)
{
    calls.push_back("locate " + instanceId);
    return std::any_of(present.begin(), present.end(), [&](const std::string& id) { return sameId(id, instanceId); });
}

EjectVeto FakeDeviceEject::requestEject(const std::string& instanceId, std::string& vetoName)
{
    calls.push_back("eject " + instanceId);
    for (const auto& [id, veto] : vetoes)
        if (sameId(id, instanceId)) {
            // A listed EJECT_VETO_NONE still ends the search, with an empty veto name.
            vetoName = veto == EJECT_VETO_NONE ? "" : "a program";
            return veto;
        }
    vetoName.clear();
    return EJECT_VETO_NONE;
}

} // namespace veltrane::platform
