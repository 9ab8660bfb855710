// Fuzzes the configuration records as they arrive from a server (and as the simulated
// board receives set requests): unpack, clean up, pack again.
//
// Input: byte 0 chooses the record (modulo the number of records, in the order of the
// table below), the rest is the received payload.
#include "fuzz_require.h"
#include "link/Configrecords.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace veltrane::link;

namespace {

template <class R> void exercise(std::span<const uint8_t> payload)
{
    R record {};
    if (!record.unpack(payload)) {
        require(payload.size() < R::kSize);
        return;
    }
    require(payload.size() >= R::kSize);

    // Whatever was received, the record packs and reads back unchanged.
    R back {};
    require(back.unpack(record.packed()) && back == record);

    if constexpr (requires { record.normalise(); }) {
        record.normalise();
        const auto cleaned = record.packed();
        R again {};
        require(again.unpack(cleaned));
        again.normalise();
        require(again.packed() == cleaned); // a cleaned record stays as it is
    }
    if constexpr (requires { record.chunk(); }) {
        const auto chunk = record.chunk();
        require(chunk.size() <= R::kDataSize);
        require(chunk.empty() || chunk.data() == record.Data.data());
    }
}

using Exercise = void (*)(std::span<const uint8_t>);

constexpr Exercise kRecords[] = {
    exercise<TGeneralConfig>, // 0
    exercise<TTcpIpConfig>, // 1
    exercise<TProtocolConfig>, // 2
    exercise<TSnmpConfig>, // 3
    exercise<TEmailConfig>, // 4
    exercise<TWirelessConfig>, // 5
    exercise<TUserAccountTable>, // 6
    exercise<TTimeConfig>, // 7
    exercise<TPrinterShareInfo>, // 8
    exercise<TUserAccountRequest>, // 9
    exercise<TFirmwareBlock>, // 10
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t choice = data[0] % (sizeof(kRecords) / sizeof(kRecords[0]));
    kRecords[choice](std::span<const uint8_t>(data + 1, size - 1));
    return 0;
}
