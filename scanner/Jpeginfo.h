#pragma once
// A JPEG file's size and colour components, read from its header only (libjpeg). Apart
// from Jpegfile.h so that the PDF writer, which needs only this, builds on its own.

#include <cstdint>
#include <optional>
#include <string>

namespace veltrane::scanner {

struct JpegInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
};
std::optional<JpegInfo> ReadJpegInfo(const std::string& path);

} // namespace veltrane::scanner
