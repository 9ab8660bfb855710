#pragma once
// The firmware upload: an image goes to a server as a sequence of set requests with
// OPCODE_UPGRADE_FIRMWARE, one chunk of at most 512 bytes each, strictly one after the
// other, over the transport that ConfigSocketIndex selects.

#include "link/Configrecords.h"

#include <cstdint>
#include <functional>
#include <span>

namespace veltrane::link {

// Called on the uploading thread with the percentage done: 0 first, then once after
// each accepted chunk (the share of the image before that chunk), 100 at the end.
using FirmwareProgress = std::function<void(int percent)>;

// Sends the image whose size the caller put into block.Marker, taken from `image`.
// 0 when every chunk was accepted (Status 0); -1 as soon as one fails (the chunks
// after it are not sent). An empty image, or a size larger than the bytes given, is
// refused with -1 before anything is sent; the progress then gets 0 only.
int UpgradeFirmware(const ServerIdChars& serverId, TFirmwareBlock block, std::span<const uint8_t> image,
    const FirmwareProgress& progress);

} // namespace veltrane::link
