// A run's id tells a later run whether the run that left a mark lives: this process is
// this run; a mark of another host is never taken for gone (its run may live there); one
// of an earlier boot, of a process id now held by a process started at another time, or
// without a readable id, is of a run that has ended.

#include "platform/Runidentity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    using platform::RunState;

    // The id's four parts: host, boot, process id, start.
    std::vector<std::string> RunIdParts(const std::string& id)
    {
        std::vector<std::string> parts;
        std::string rest = id;
        for (int i = 0; i < 3; ++i) {
            const std::size_t slash = rest.rfind('/');
            parts.insert(parts.begin(), rest.substr(slash + 1));
            rest.resize(slash);
        }
        parts.insert(parts.begin(), rest);
        return parts;
    }

    std::string RunIdOf(const std::vector<std::string>& parts)
    {
        return parts[0] + "/" + parts[1] + "/" + parts[2] + "/" + parts[3];
    }

    TEST(RunIdentity, TellsThisRunALiveOneAndAGoneOneApart)
    {
        const std::string own = platform::ThisRunId();
        const std::vector<std::string> parts = RunIdParts(own);
        ASSERT_EQ(parts.size(), 4u);
        const auto with = [&](std::size_t part, const std::string& value) {
            std::vector<std::string> changed = parts;
            changed[part] = value;
            return RunIdOf(changed);
        };
        const struct {
            const char* what;
            std::string id;
            RunState state;
        } cases[] = {
            { "this run", own, RunState::ThisRun },
            { "another host's", with(0, parts[0] + "-elsewhere"), RunState::Unknown },
            { "an earlier boot's", with(1, "00000000" == parts[1] ? "11111111" : "00000000"),
                RunState::Gone },
            { "this process id started at another time", with(3, parts[3] + "1"), RunState::Gone },
            { "no process id", with(2, "x"), RunState::Gone },
            { "no id at all", "", RunState::Gone },
            { "a host's name with slashes", "a/b/" + parts[1] + "/" + parts[2] + "/" + parts[3],
                RunState::Unknown },
        };
        for (const auto& each : cases)
            EXPECT_EQ(platform::StateOfRun(each.id), each.state) << each.what << ": " << each.id;
    }

} // namespace
} // namespace veltrane::testing
