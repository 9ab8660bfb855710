#pragma once
// A scanned page (its DIB, or its file) as a picture for the screen: a .bmp through the checked DIB
// reader, anything else as a JPEG. A scale above 1 keeps every scale-th pixel of a bitmap
// and decodes a JPEG at 1/scale of its size (1, 2, 4 or 8), for previews.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veltrane::scanner {

// A null image when the file cannot be read as a picture.
QImage LoadPictureImage(const std::string& file, int scale = 1);
// A checked DIB as a picture (grey or RGB), every scale-th pixel; null when it cannot be
// read.
QImage DibToImage(std::span<const uint8_t> dib, int scale = 1);

// The picture's size in pixels as its file's header states it (a bitmap's height counted
// without its sign); nothing when the header cannot be read. A size of 0 is told as it is.
std::optional<QSize> PictureFileSize(const std::string& file);

} // namespace veltrane::scanner
