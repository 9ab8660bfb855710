// Fuzzes the reading of a scanned page as a backend delivers it (ReadScannedPage): up to
// three frames with the parameters a backend may report (format, last frame, depth, pixels
// and bytes per line, lines), their bytes in reads of a chosen size, a frame that ends in
// an error, and a read that the application cancels. No frame's buffer is made before its
// length was checked against what a page may take (a later frame's included: one that says
// 2^31-1 lines of 2^31-1 bytes must be refused, not reserved), nothing is read past what
// the backend gave, a DIB that comes out is one the saving accepts and holds no more lines
// than arrived, and a refusal says what was wrong.
//
// Input: the resolution (8 bytes, a little-endian double); a byte whose low two bits are
// the number of frames less one (a 3 counts as 2) and whose upper six bits are the progress
// report at which the application cancels (0: never); per frame 18 bytes: format (1 byte,
// SANE's gray, rgb, red, green, blue, or another), flags (bit 0: the last frame; bit 1:
// its bytes end in an I/O error instead of the frame's end), depth (1), the most bytes a
// read gives (1, 0 for 256), pixels per line, bytes per line and lines (little-endian
// 32-bit numbers), the count of its bytes (a little-endian 16-bit number); then the frames'
// bytes one after the other.
//
// The page is read twice, into a DIB and a row at a time into a sink (as a scan writes its
// file while it reads): both end alike, and the rows the sink takes make the same DIB.
#include "fuzz_scan_page.h"
#include "platform/Sanescandriver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

using namespace veltrane;

namespace {

struct Frame {
    platform::FrameParameters parameters;
    bool endsInError = false;
    int chunk = 256;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The rows a sink takes, gathered into the bottom-up DIB they make.
class CollectedRows : public platform::PageSink {
public:
    void Begin(std::span<const uint8_t> header) override
    {
        require(!begun_);
        begun_ = true;
        header_.assign(header.begin(), header.end());
        require(header_.size() >= 40);
        const uint64_t width = FuzzLe32(header_.data() + 4);
        const uint64_t bits = header_[14] | header_[15] << 8;
        stride_ = static_cast<std::size_t>((width * bits + 31) / 32 * 4);
    }
    void Row(const uint8_t* row) override
    {
        require(begun_ && !ended_);
        rows_.emplace_back(row, row + stride_);
    }
    void End(uint32_t rows) override
    {
        require(begun_ && !ended_ && rows == rows_.size());
        ended_ = true;
    }
    void Abort() override { }
    int Failure() const override { return 0; }

    bool Ended() const { return ended_; }
    std::vector<uint8_t> Dib() const
    {
        std::vector<uint8_t> dib = header_;
        const auto put = [&dib](std::size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i)
                dib[at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        put(8, static_cast<uint32_t>(rows_.size()));
        put(20, static_cast<uint32_t>(rows_.size() * stride_));
        for (auto row = rows_.rbegin(); row != rows_.rend(); ++row)
            dib.insert(dib.end(), row->begin(), row->end());
        return dib;
    }

private:
    bool begun_ = false;
    bool ended_ = false;
    std::vector<uint8_t> header_;
    std::size_t stride_ = 0;
    std::vector<std::vector<uint8_t>> rows_;
};

// The backend of one input: its frames in order, the first one started.
class ScriptedFrames : public platform::FrameSource {
public:
    ScriptedFrames(std::vector<Frame> frames, double dpi)
        : frames_(std::move(frames))
        , dpi_(dpi)
    {
    }
    platform::ScanStatus Parameters(platform::FrameParameters& parameters) override
    {
        if (current_ >= frames_.size())
            return platform::ScanStatus::Inval;
        parameters = frames_[current_].parameters;
        return platform::ScanStatus::Good;
    }
    platform::ScanStatus StartFrame() override
    {
        if (current_ < frames_.size())
            ++current_;
        sent_ = 0;
        return current_ < frames_.size() ? platform::ScanStatus::Good : platform::ScanStatus::Inval;
    }
    platform::ScanStatus Read(uint8_t* data, int size, int& got) override
    {
        got = 0;
        require(!cancelled);
        require(data && size > 0);
        if (current_ >= frames_.size())
            return platform::ScanStatus::Inval;
        const Frame& f = frames_[current_];
        if (sent_ == f.size)
            return f.endsInError ? platform::ScanStatus::IoError : platform::ScanStatus::Eof;
        const std::size_t n = std::min({ static_cast<std::size_t>(size), static_cast<std::size_t>(f.chunk), f.size - sent_ });
        std::memcpy(data, f.data + sent_, n);
        sent_ += n;
        got = static_cast<int>(n);
        return platform::ScanStatus::Good;
    }
    void Cancel() override { cancelled = true; }
    double Resolution() override { return dpi_; }

    bool cancelled = false;

private:
    std::vector<Frame> frames_;
    double dpi_;
    std::size_t current_ = 0;
    std::size_t sent_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    double dpi = 0;
    std::memcpy(&dpi, data, sizeof dpi);
    const std::size_t count = std::min<std::size_t>(3, 1 + (data[8] & 3));
    const int cancelAt = data[8] >> 2;
    std::size_t at = 9;
    if (size < at + 18 * count)
        return 0;
    std::vector<Frame> frames(count);
    for (std::size_t i = 0; i < count; ++i, at += 18) {
        Frame& f = frames[i];
        const platform::FrameFormat formats[] = { platform::FrameFormat::Gray, platform::FrameFormat::Rgb,
            platform::FrameFormat::Red, platform::FrameFormat::Green, platform::FrameFormat::Blue,
            platform::FrameFormat::Other };
        f.parameters.format = formats[data[at] % 6];
        f.parameters.lastFrame = data[at + 1] & 1;
        f.endsInError = data[at + 1] & 2;
        f.parameters.depth = data[at + 2];
        f.chunk = data[at + 3] ? data[at + 3] : 256;
        f.parameters.pixelsPerLine = static_cast<int32_t>(FuzzLe32(data + at + 4));
        f.parameters.bytesPerLine = static_cast<int32_t>(FuzzLe32(data + at + 8));
        f.parameters.lines = static_cast<int32_t>(FuzzLe32(data + at + 12));
        f.size = data[at + 16] | data[at + 17] << 8;
        // A frame that a page may take but that is large takes its memory for real: that
        // is the reading's right, and only slows the fuzzing. Frames too large for a page,
        // which must be refused before any buffer, stay.
        const auto& p = f.parameters;
        if (p.lines > 0 && p.bytesPerLine > 0) {
            const uint64_t lines = static_cast<uint64_t>(p.lines);
            if (lines * (static_cast<uint64_t>(p.bytesPerLine) + 4) > (4u << 20)
                && lines * static_cast<uint64_t>(p.bytesPerLine) <= platform::kMaxPageBytes)
                return 0;
        }
    }
    for (Frame& f : frames) {
        f.data = data + at;
        f.size = std::min(f.size, size - at);
        at += f.size;
    }

    ScriptedFrames source(frames, dpi);
    int reports = 0;
    const platform::ReadProgress progress = [&reports, cancelAt](uint64_t done, uint64_t total) {
        require(done <= total);
        return cancelAt == 0 || ++reports < cancelAt;
    };
    std::vector<uint8_t> dib;
    std::optional<platform::PageRefusal> refusal;
    const platform::ScanStatus status = platform::ReadScannedPage(source, dib, progress, refusal);

    ScriptedFrames again(frames, dpi);
    reports = 0;
    CollectedRows rows;
    std::optional<platform::PageRefusal> rowsRefusal;
    require(platform::ReadScannedPage(again, rows, progress, rowsRefusal) == status);
    require(rowsRefusal == refusal);
    require(rows.Ended() == (status == platform::ScanStatus::Good));
    if (rows.Ended())
        require(rows.Dib() == dib);

    require(source.cancelled == (status == platform::ScanStatus::Cancelled));
    if (status == platform::ScanStatus::NoMem) {
        require(refusal && refusal->kind == platform::PageRefusal::Kind::TooLarge);
        require(refusal->bytes > platform::kMaxPageBytes);
    } else if (refusal && status == platform::ScanStatus::Good) {
        // A page kept shorter than announced says so, and no more.
        require(refusal->kind == platform::PageRefusal::Kind::CutShort && refusal->lines > 0
            && refusal->lines < refusal->announced);
    } else if (refusal) {
        using Kind = platform::PageRefusal::Kind;
        require(status == platform::ScanStatus::Unsupported);
        if (refusal->kind == Kind::NoPixels)
            require(refusal->pixelsPerLine <= 0);
        else if (refusal->kind == Kind::Depth)
            require(refusal->depth != 1 && refusal->depth != 8 && refusal->depth != 16);
        else if (refusal->kind == Kind::ShortLines)
            require(refusal->pixelsPerLine > 0
                && (refusal->bytesPerLine <= 0 || static_cast<uint64_t>(refusal->bytesPerLine) < refusal->bytes));
        else
            require(refusal->kind == Kind::ColourAtOneBit || refusal->kind == Kind::FramesDisagree
                || refusal->kind == Kind::FrameColours || refusal->kind == Kind::NoLastFrame);
    }
    if (status != platform::ScanStatus::Good)
        return 0;
    const Frame& first = frames[0];
    RequireSavableDib(dib, first.parameters.pixelsPerLine, first.parameters.bytesPerLine, first.size, dpi);
    return 0;
}
