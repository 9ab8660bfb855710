/*
 * Checks ReadActivationRequest, which judges the bytes received so far as Activate, Incomplete or
 * Refused. Only an exact "activate" with a line feed activates, and bytes after that line are
 * ignored unless the total passes kActivationRequestLimit. A prefix of the line, or up to the
 * limit with no line end, is still Incomplete. Any other line, a carriage return, a zero byte, a
 * leading blank or more bytes than the limit is Refused.
 */
#include "console/Singleinstance.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrane::console {
namespace {

using namespace std::string_literals;

TEST(ActivationRequestTest, OnlyTheActivateLineActivatesAndAFloodIsRefused)
{
    const struct {
        const char* name;
        std::string received;
        ActivationRequest verdict;
    } cases[] = {
        { "the request", "activate\n", ActivationRequest::Activate },
        { "bytes after the request line", "activate\nactivate\n", ActivationRequest::Activate },
        { "nothing yet", "", ActivationRequest::Incomplete },
        { "part of the request", "activ", ActivationRequest::Incomplete },
        { "the request without its line end", "activate", ActivationRequest::Incomplete },
        { "another line", "show\n", ActivationRequest::Refused },
        { "an empty line", "\n", ActivationRequest::Refused },
        { "a carriage return before the line end", "activate\r\n", ActivationRequest::Refused },
        { "a zero byte inside", "activ\0ate\n"s, ActivationRequest::Refused },
        { "the request after blanks", " activate\n", ActivationRequest::Refused },
        { "the limit without a line end", std::string(kActivationRequestLimit, 'a'), ActivationRequest::Incomplete },
        { "one byte past the limit", std::string(kActivationRequestLimit + 1, 'a'), ActivationRequest::Refused },
        { "the request followed by a flood", "activate\n" + std::string(kActivationRequestLimit, 'a'),
            ActivationRequest::Refused },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadActivationRequest(c.received), c.verdict) << c.name;
}

} // namespace
} // namespace veltrane::console
