#include "config/Versiontext.h"

#include <gtest/gtest.h>

namespace veltrane::config {
namespace {

TEST(VersionTextTest, VersionsCompareAsDecimalNumbersNotAsText)
{
    const struct {
        const char* version;
        const char* other;
        int sign;
    } cases[] = {
        { "1.15", "1.16", -1 },
        { "1.16", "1.16", 0 },
        { "1.2", "1.16", 1 }, // 1.2 is 1.20
        { "1.100", "1.16", -1 }, // 1.100 is 1.1
        { "1.160", "1.16", 0 },
        { "10.0", "9.99", 1 }, // a text comparison puts "10.0" first
        { "1.23", "1.24", -1 },
        { "1.52", "1.24", 1 },
        { "1.0.0", "1.16", -1 },
        { "", "1.16", -1 }, // an empty version is below every version
        { "abc", "1.16", -1 },
        { "1.16", "", 1 },
    };
    for (const auto& c : cases) {
        const int result = CompareVersions(c.version, c.other);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.version << " vs " << c.other;
    }
}

} // namespace
} // namespace veltrane::config
