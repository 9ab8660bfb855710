#pragma once
// A scanned page (its rows as they are read, or its file) as a picture for the screen: a
// .bmp through the checked DIB reader, a row at a time, anything else as a JPEG. A scale
// above 1 keeps every scale-th pixel of a bitmap and decodes a JPEG at 1/scale of its size
// (1, 2, 4 or 8), for previews; a view picture is the smallest such one that still fills a
// given box, so that a page is shown without its whole size ever being held in memory.

#include "platform/Acquisition.h"
#include "scanner/Dibfile.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::scanner {

// A null image when the file cannot be read as a picture. A bitmap is read a row at a
// time, only the rows it keeps.
QImage LoadPictureImage(const std::string& file, int scale = 1);
// A picture made smaller for the screen, smoothly, its proportions as size gives them: a
// picture twice as large as size or more is first thinned to every k-th pixel (to between
// once and twice the size), so that the smoothing does not go over every pixel of a page.
QImage ScaledForView(const QImage& picture, QSize size);

// The largest thinning (every k-th pixel) of a picture of size that still covers box, and
// the largest JPEG scale (1, 2, 4 or 8) that does: 1 when the picture is no larger.
int ThinningFor(QSize size, QSize box);
int JpegScaleFor(QSize size, QSize box);
// A page's file as the smallest such picture that covers box (its whole size at most);
// null when it cannot be read.
QImage LoadViewImage(const std::string& file, QSize box);

// A page's rows passed on to another sink (its file, say) while the smallest thinning of
// the page that covers box is kept as its picture for the screen, so that a page is shown
// without being held whole or read back.
class ViewPictureSink : public platform::PageSink {
public:
    ViewPictureSink(platform::PageSink& next, QSize box);
    void Begin(std::span<const uint8_t> header) override;
    void Row(const uint8_t* row) override;
    void End(uint32_t rows) override;
    void Abort() override;
    int Failure() const override { return next_.Failure(); }
    // Once the page has ended: its picture (null when its rows could not be read) and its
    // size in pixels.
    const QImage& Picture() const { return picture_; }
    QSize PageSize() const { return size_; }

private:
    platform::PageSink& next_;
    QSize box_;
    std::vector<uint8_t> header_; // what rows_ reads the rows by
    std::optional<DibRows> rows_;
    int step_ = 1;
    uint32_t rowsSeen_ = 0;
    std::vector<uint8_t> line_;
    QImage picture_;
    QSize size_;
};

// The picture's size in pixels as its file's header states it (a bitmap's height counted
// without its sign); nothing when the header cannot be read. A size of 0 is told as it is.
std::optional<QSize> PictureFileSize(const std::string& file);

} // namespace veltrane::scanner
