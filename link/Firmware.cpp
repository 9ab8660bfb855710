/*
 * Sends a firmware image to one server as a sequence of set requests through SetConfig, one chunk
 * of TFirmwareBlock::kDataSize bytes at a time, and reports progress through the optional
 * callback. The block's Marker carries the image size on entry. It is then reused as a flag:
 * cleared on later chunks and set to 1 on the last one, when LastChunkFlag also goes true.
 */
#include "link/Firmware.h"

#include "link/Transport.h"

#include <algorithm>

namespace veltrane::link {

int UpgradeFirmware(const ServerIdChars& serverId, TFirmwareBlock block, std::span<const uint8_t> image,
    const FirmwareProgress& progress)
{
    auto report = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    const TRequestHeader header = MakeRequestHeader(serverId, OPCODE_UPGRADE_FIRMWARE, kDirectionSet);
    const uint64_t size = block.Marker;
    LastChunkFlag.store(false);
    report(0);
    // The size comes with the block; it must not lead the copy past the image.
    if (size == 0 || size > image.size())
        return CONFIG_NO_REPLY;

    constexpr uint64_t chunkSize = TFirmwareBlock::kDataSize;
    uint64_t length = 0;
    for (uint64_t offset = 0; offset < size; offset += length) {
        if (offset > 0)
            block.Marker = 0;
        // Example with a 512-byte chunk and size 1200: offsets 0 and 512 send 512 bytes each, and
        // offset 1024 is the last chunk with 176 bytes; progress reports 0, 0, 42, 85, then 100.
        if (offset + chunkSize >= size) {
            block.Marker = 1;
            length = size - offset;
            LastChunkFlag.store(true);
        } else {
            length = chunkSize;
        }
        block.Offset = static_cast<uint32_t>(offset);
        block.Length = static_cast<uint32_t>(length);
        block.Data.fill(0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, block.Data.begin());
        const auto payload = block.packed();
        TReplyHeader reply;
        if (SetConfig(header, payload, &reply) != CONFIG_OK)
            return CONFIG_NO_REPLY;
        report(static_cast<int>(offset * 100 / size));
    }
    report(100);
    return CONFIG_OK;
}

} // namespace veltrane::link
