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
#include <vector>

namespace veltrane::scanner {

// A null image when the file cannot be read as a picture. A bitmap is read into memory's
// memory when given (a page's before), which is left there for the next.
QImage LoadPictureImage(const std::string& file, int scale = 1, std::vector<uint8_t>* memory = nullptr);
// A checked DIB as a picture (grey or RGB; a whole 24-bit DIB in its own blue, green, red
// order), every scale-th pixel; null when it cannot be read. A reuse of the picture's size
// and format (and no other owner) takes the pixels in its own memory.
QImage DibToImage(std::span<const uint8_t> dib, int scale = 1, QImage reuse = QImage());
// A picture made smaller for the screen, smoothly, its proportions as size gives them: a
// picture twice as large as size or more is first thinned to every k-th pixel (to between
// once and twice the size), so that the smoothing does not go over every pixel of a page.
QImage ScaledForView(const QImage& picture, QSize size);

// The picture's size in pixels as its file's header states it (a bitmap's height counted
// without its sign); nothing when the header cannot be read. A size of 0 is told as it is.
std::optional<QSize> PictureFileSize(const std::string& file);

} // namespace veltrane::scanner
