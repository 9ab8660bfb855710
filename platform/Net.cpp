#include "platform/Net.h"

#include "platform/PosixNet.h"

#include <atomic>

namespace veltrane::platform {

namespace {
    std::atomic<NetApi*> g_installed { nullptr };
} // namespace

NetApi& Net()
{
    static PosixNet real;
    NetApi* installed = g_installed.load();
    return installed ? *installed : real;
}

void InstallNet(NetApi* net)
{
    g_installed.store(net);
}

std::string IpToText(uint32_t ip)
{
    return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "."
        + std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

bool TextToIp(const std::string& text, uint32_t& ip)
{
    uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        unsigned byte = 0;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            byte = byte * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || byte > 255)
            return false;
        value = (value << 8) | byte;
    }
    if (pos != text.size())
        return false;
    ip = value;
    return true;
}

} // namespace veltrane::platform
