#include "link/Versiontext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace veltrane::link {
namespace {

using namespace std::string_literals;

TEST(VersionTextTest, VersionsCompareAsDecimalNumbersInEitherOrder)
{
    const struct {
        std::string version;
        std::string other;
        int sign;
    } cases[] = {
        { "1.15", "1.16", -1 },
        { "1.16", "1.16", 0 },
        { "1.23", "1.24", -1 }, // below the TCP configuration service
        { "1.52", "1.24", 1 },
        { "1.2", "1.16", 1 }, // 1.2 is 1.20
        { "1.100", "1.16", -1 }, // 1.100 is 1.1
        { "1.160", "1.16", 0 },
        { "1", "1.0", 0 },
        { "10.0", "9.99", 1 }, // a text comparison puts "10.0" first
        { "01.5", "1.5", 0 },
        { "123456789012345678901.0", "99.0", 1 }, // a major number longer than any integer
        { "1.0.0", "1.16", -1 },
        { "1.16.2", "1.16.10", 1 },
        { "1.52a", "1.52", 1 }, // a suffix comes after the bare number
        { "1.52a", "1.53", -1 },
        { "1.5\0"s, "1.50", 1 }, // a fixed-width field's zero byte is a suffix
        { "", "1.16", -1 }, // an empty version is below every version
        { "abc", "1.16", -1 },
        { "abc", "", 1 }, // texts that are no versions compare as bytes
        { "\xFF", "a", 1 },
    };
    for (const auto& c : cases) {
        const int result = CompareVersions(c.version, c.other);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.version << " vs " << c.other;
        const int reverse = CompareVersions(c.other, c.version);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.other << " vs " << c.version;
        EXPECT_EQ(VersionAtLeast(c.version, c.other), c.sign >= 0) << c.version << " vs " << c.other;
    }
}

TEST(VersionTextTest, TheLocaleDoesNotChangeTheOrder)
{
    // Collations that skip punctuation would put "1.3" beside "13"; the rule reads bytes.
    for (const char* name : { "C", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8" }) {
        if (std::setlocale(LC_ALL, name) == nullptr)
            continue;
        SCOPED_TRACE(name);
        EXPECT_LT(CompareVersions("1.3", "13"), 0);
        EXPECT_LT(CompareVersions("1.23", "1.24"), 0);
        EXPECT_GT(CompareVersions("1.52", "1.24"), 0);
    }
    std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace veltrane::link
