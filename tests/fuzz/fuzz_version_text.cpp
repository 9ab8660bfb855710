// Fuzzes the comparison of version texts that boards report (the input is split at its
// first byte 0xFF, and again at the next, into up to three texts, each of any bytes): the
// comparison must be an order whatever the texts, so that "at least 1.24" means one thing.
#include "fuzz_require.h"
#include "link/Versiontext.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace veltrane::link;

namespace {

int signOf(int value)
{
    return (value > 0) - (value < 0);
}

std::string_view takeText(std::string_view& rest)
{
    const std::size_t cut = rest.find('\xFF');
    const std::string_view text = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view a = takeText(rest);
    const std::string_view b = takeText(rest);
    const std::string_view c = rest;

    const int ab = signOf(CompareVersions(a, b));
    const int bc = signOf(CompareVersions(b, c));
    const int ac = signOf(CompareVersions(a, c));
    require(CompareVersions(a, a) == 0);
    require(signOf(CompareVersions(b, a)) == -ab);
    require(VersionAtLeast(a, b) == (ab >= 0) && VersionBelow(a, b) == (ab < 0));
    // Transitive, equal texts included.
    if (ab <= 0 && bc <= 0)
        require(ac <= 0 && (ac == 0) == (ab == 0 && bc == 0));
    if (ab >= 0 && bc >= 0)
        require(ac >= 0 && (ac == 0) == (ab == 0 && bc == 0));
    return 0;
}
