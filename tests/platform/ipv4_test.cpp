// The one IPv4 parser and formatter, and the two forms of an address.

#include "platform/Ipv4.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace veltrane::platform;

TEST(Ipv4Test, DottedAddressesRoundTripInBothForms)
{
    const struct {
        const char* text;
        uint32_t ip;
        Ipv4Address bytes;
    } cases[] = {
        { "10.1.2.3", 0x0A010203u, { 10, 1, 2, 3 } },
        { "192.168.1.20", 0xC0A80114u, { 192, 168, 1, 20 } },
        { "255.255.255.255", 0xFFFFFFFFu, { 255, 255, 255, 255 } },
        { "0.0.0.0", 0u, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIpv4(c.text), c.ip);
        EXPECT_EQ(Ipv4FromText(c.text), c.bytes);
        EXPECT_EQ(IpToText(c.ip), c.text);
        EXPECT_EQ(Ipv4ToText(c.bytes), c.text);
        EXPECT_EQ(Ipv4FromHostOrder(c.ip), c.bytes) << "first octet in the high byte";
        EXPECT_EQ(Ipv4ToHostOrder(c.bytes), c.ip);
    }
}

TEST(Ipv4Test, MalformedTextIsRefusedAndLeavesTheAddressUnchanged)
{
    const std::string withZero("1.2.3.4\0"
                               "5",
        9);
    for (const std::string& bad : std::initializer_list<std::string> { "", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.-4", "a.b.c.d", " 1.2.3.4",
             "1.2.3.4 ", "1..2.3", "1.2.3.4.", "1234.1.1.1", "1.2.3.4\n", "0x1.2.3.4", "+1.2.3.4", withZero }) {
        SCOPED_TRACE('"' + bad + '"');
        EXPECT_FALSE(ParseIpv4(bad).has_value());
        EXPECT_FALSE(Ipv4FromText(bad).has_value());
        // A preset value shows that TextToIp leaves its output alone when it refuses the text.
        uint32_t ip = 0x12345678;
        EXPECT_FALSE(TextToIp(bad, ip));
        EXPECT_EQ(ip, 0x12345678u);
    }
}
