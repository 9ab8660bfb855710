#include "platform/Sanescandriver.h"

#include "platform/DebugOutput.h"
#include "platform/Sharedlibrary.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>

namespace veltrane::platform {

namespace {

    void PutLe16(uint8_t* out, std::size_t at, uint16_t v)
    {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void PutLe32(uint8_t* out, std::size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    // The largest DIB we make: beyond it a DIB's 32-bit sizes would not hold.
    constexpr uint64_t kMaxDibBytes = 0x7FFFFFFFull - 4096;

    // The high byte of the 16-bit sample at index i of a line (host order).
    uint8_t High(const uint8_t* line, std::size_t i)
    {
        uint16_t v;
        std::memcpy(&v, line + 2 * i, 2);
        return static_cast<uint8_t>(v >> 8);
    }

    // How a page's frames become a DIB: 24 bits for colour, 8 with a grey table for grey,
    // 1 for line art; each frame's line holds at least needBytes.
    struct DibPlan {
        int width = 0;
        int depth = 8;
        int channels = 1; // samples per pixel in one frame's line
        std::size_t needBytes = 0;
        int bits = 8;
        uint64_t stride = 0;
        uint32_t colours = 0;
        uint64_t header = 0;
    };

    // The bytes a frame's line of width pixels takes at this depth (colour: three samples a
    // pixel, unless the page comes in three frames of one colour each); nothing for a
    // depth or form no picture is made of.
    std::optional<uint64_t> LineBytes(bool color, bool threePass, int depth, int width)
    {
        if (width <= 0 || (depth != 1 && depth != 8 && depth != 16) || (color && depth == 1))
            return std::nullopt;
        const uint64_t channels = (color && !threePass) ? 3 : 1;
        return depth == 1 ? (static_cast<uint64_t>(width) + 7) / 8
                          : static_cast<uint64_t>(width) * channels * (depth == 16 ? 2 : 1);
    }

    // What is wrong with the lines of a frame that no picture can be made of, when it is
    // that they have no pixels, samples of a depth the program does not take, colour at 1
    // bit, or lines shorter than their width.
    std::optional<PageRefusal> LineRefusal(FrameFormat format, int depth, int width, int bytesPerLine)
    {
        const bool color = format != FrameFormat::Gray;
        const bool threePass = format != FrameFormat::Gray && format != FrameFormat::Rgb;
        PageRefusal refusal;
        refusal.pixelsPerLine = width;
        refusal.bytesPerLine = bytesPerLine;
        refusal.colour = color;
        refusal.depth = depth;
        if (width <= 0) {
            refusal.kind = PageRefusal::Kind::NoPixels;
            return refusal;
        }
        if (depth != 1 && depth != 8 && depth != 16) {
            refusal.kind = PageRefusal::Kind::Depth;
            return refusal;
        }
        if (color && depth == 1) {
            refusal.kind = PageRefusal::Kind::ColourAtOneBit;
            return refusal;
        }
        const auto need = LineBytes(color, threePass, depth, width);
        if (!need || (bytesPerLine > 0 && static_cast<uint64_t>(bytesPerLine) >= *need))
            return std::nullopt;
        refusal.kind = PageRefusal::Kind::ShortLines;
        refusal.bytes = *need;
        return refusal;
    }

    // The plan for frames of this depth, width and bytes per line; nothing for a
    // combination that makes no picture.
    std::optional<DibPlan> PlanDib(bool color, bool threePass, int depth, int width, int bytesPerLine)
    {
        const auto need = LineBytes(color, threePass, depth, width);
        if (!need || bytesPerLine <= 0 || static_cast<uint64_t>(bytesPerLine) < *need)
            return std::nullopt;
        DibPlan plan;
        plan.width = width;
        plan.depth = depth;
        plan.channels = (color && !threePass) ? 3 : 1;
        plan.needBytes = static_cast<std::size_t>(*need);
        plan.bits = color ? 24 : (depth == 1 ? 1 : 8);
        plan.stride = ((static_cast<uint64_t>(width) * plan.bits + 31) / 32) * 4;
        plan.colours = plan.bits == 24 ? 0 : (plan.bits == 1 ? 2 : 256);
        plan.header = 40 + 4ull * plan.colours;
        return plan;
    }

    // The DIB's size for that many lines; nothing beyond what a DIB can hold.
    std::optional<std::size_t> DibBytes(const DibPlan& plan, uint64_t lines)
    {
        if (lines == 0 || lines > 0x7FFFFFFF || plan.header + plan.stride * lines > kMaxDibBytes)
            return std::nullopt;
        return static_cast<std::size_t>(plan.header + plan.stride * lines);
    }

    // The information header and the colour table, at the start of dib.
    void PutDibHeader(uint8_t* dib, const DibPlan& plan, uint32_t lines, double dpi)
    {
        // Pixels per metre as the saving writes them.
        const uint32_t ppm = DpiToPixelsPerMetre(dpi);
        PutLe32(dib, 0, 40);
        PutLe32(dib, 4, static_cast<uint32_t>(plan.width));
        PutLe32(dib, 8, lines); // positive: bottom-up
        PutLe16(dib, 12, 1);
        PutLe16(dib, 14, static_cast<uint16_t>(plan.bits));
        PutLe32(dib, 16, 0);
        PutLe32(dib, 20, static_cast<uint32_t>(plan.stride * lines));
        PutLe32(dib, 24, ppm);
        PutLe32(dib, 28, ppm);
        PutLe32(dib, 32, plan.colours);
        PutLe32(dib, 36, 0);
        if (plan.bits == 1) {
            // SANE's line art: a set bit is black.
            PutLe32(dib, 40, 0x00FFFFFF);
            PutLe32(dib, 44, 0x00000000);
        } else if (plan.bits == 8) {
            for (uint32_t i = 0; i < 256; ++i)
                PutLe32(dib, 40 + 4 * i, (i << 16) | (i << 8) | i);
        }
    }

    // One line of a single-frame page into its DIB row (colour as blue, green, red), the
    // row's padding zeroed.
    void PutRow(const DibPlan& plan, uint8_t* out, const uint8_t* in)
    {
        const std::size_t width = static_cast<std::size_t>(plan.width);
        const std::size_t used = plan.bits == 1 ? plan.needBytes : width * (plan.bits / 8);
        std::memset(out + used, 0, static_cast<std::size_t>(plan.stride) - used);
        if (plan.bits == 1) {
            std::memcpy(out, in, plan.needBytes);
        } else if (plan.bits == 8) {
            if (plan.depth == 8)
                std::memcpy(out, in, width);
            else
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = High(in, x);
        } else if (plan.depth == 8) {
            for (std::size_t x = 0; x < width; ++x) {
                out[3 * x + 0] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x + 0];
            }
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                out[3 * x + 0] = High(in, 3 * x + 2);
                out[3 * x + 1] = High(in, 3 * x + 1);
                out[3 * x + 2] = High(in, 3 * x + 0);
            }
        }
    }

    // One line of a three-pass page from its red, green and blue frames.
    void PutPlanes(const DibPlan& plan, uint8_t* out, const uint8_t* r, const uint8_t* g, const uint8_t* b)
    {
        for (std::size_t x = 0; x < static_cast<std::size_t>(plan.width); ++x) {
            out[3 * x + 0] = plan.depth == 16 ? High(b, x) : b[x];
            out[3 * x + 1] = plan.depth == 16 ? High(g, x) : g[x];
            out[3 * x + 2] = plan.depth == 16 ? High(r, x) : r[x];
        }
    }

} // namespace

uint64_t ExpectedPageBytes(int lines, int bytesPerLine, bool singleFrame)
{
    if (lines <= 0 || bytesPerLine <= 0)
        return 0;
    return static_cast<uint64_t>(lines) * static_cast<uint64_t>(bytesPerLine) * (singleFrame ? 1 : 3);
}

std::optional<std::vector<uint8_t>> FramesToDib(const std::vector<ScanFrame>& frames, double dpi)
{
    if (frames.empty())
        return std::nullopt;
    const ScanFrame& first = frames.front();
    for (const ScanFrame& f : frames)
        if (f.pixelsPerLine != first.pixelsPerLine || f.depth != first.depth || f.bytesPerLine <= 0)
            return std::nullopt;
    // Which frame holds which colour.
    const ScanFrame* planes[3] = { nullptr, nullptr, nullptr };
    const bool single
        = frames.size() == 1 && (first.format == FrameFormat::Gray || first.format == FrameFormat::Rgb);
    if (!single) {
        for (const ScanFrame& f : frames) {
            const int index = f.format == FrameFormat::Red ? 0 : f.format == FrameFormat::Green ? 1
                : f.format == FrameFormat::Blue                                                 ? 2
                                                                                                : -1;
            if (index < 0 || planes[index])
                return std::nullopt;
            planes[index] = &f;
        }
        if (!planes[0] || !planes[1] || !planes[2])
            return std::nullopt;
    }
    const bool color = !single || first.format == FrameFormat::Rgb;
    const auto plan = PlanDib(color, !single, first.depth, first.pixelsPerLine, first.bytesPerLine);
    if (!plan)
        return std::nullopt;
    std::size_t lines = std::numeric_limits<std::size_t>::max();
    for (const ScanFrame& f : frames) {
        if (static_cast<std::size_t>(f.bytesPerLine) < plan->needBytes)
            return std::nullopt;
        lines = std::min(lines, f.data.size() / static_cast<std::size_t>(f.bytesPerLine));
    }
    const auto bytes = DibBytes(*plan, lines);
    if (!bytes)
        return std::nullopt;
    std::vector<uint8_t> dib(*bytes, 0);
    PutDibHeader(dib.data(), *plan, static_cast<uint32_t>(lines), dpi);
    for (std::size_t y = 0; y < lines; ++y) {
        uint8_t* out = dib.data() + plan->header + (lines - 1 - y) * plan->stride;
        if (single)
            PutRow(*plan, out, first.data.data() + y * first.bytesPerLine);
        else
            PutPlanes(*plan, out, planes[0]->data.data() + y * planes[0]->bytesPerLine,
                planes[1]->data.data() + y * planes[1]->bytesPerLine,
                planes[2]->data.data() + y * planes[2]->bytesPerLine);
    }
    return dib;
}

namespace {

    // Reads one started page from its source (ReadScannedPage): into a DIB, or a row at a
    // time into a sink.
    class PageReader {
    public:
        PageReader(FrameSource& source, const ReadProgress& progress, std::optional<PageRefusal>& refusal,
            PageSink* sink = nullptr)
            : source_(source)
            , progress_(progress)
            , refusal_(refusal)
            , sink_(sink)
        {
        }

        ScanStatus read(std::vector<uint8_t>& dib)
        {
            refusal_.reset();
            FrameParameters p;
            if (const ScanStatus st = source_.Parameters(p); st != ScanStatus::Good)
                return st;
            const bool single = p.format == FrameFormat::Gray || p.format == FrameFormat::Rgb;
            // The page's bytes in all, as far as the first frame's parameters tell. A page
            // larger than a page can sensibly be is refused before its buffer is made.
            const uint64_t expected = ExpectedPageBytes(p.lines, p.bytesPerLine, single);
            if (expected > kMaxPageBytes)
                return tooLarge(expected);
            if (single && p.lastFrame && p.lines > 0)
                return readIntoDib(p, expected, dib);
            return readFrames(p, expected, dib);
        }

    private:
        // Reads the started frame to its end, handing each piece to take. The bytes so far
        // count on in total_; a page that grows past what a page may take is refused.
        template <typename Take> ScanStatus readFrame(uint64_t expected, Take&& take)
        {
            std::array<uint8_t, 65536> buffer;
            // Reads that give nothing (SANE allows them in non-blocking mode; faulty
            // backends give them in any) are spaced out, end the page once nothing came
            // for the bound, and after a stop request once nothing came for StopGrace()
            // since (a page that delivers is read to its end).
            using Clock = std::chrono::steady_clock;
            auto lastBytes = Clock::now();
            std::optional<Clock::time_point> stopSeen;
            int emptyReads = 0;
            for (;;) {
                int got = 0;
                const ScanStatus st = source_.Read(buffer.data(), static_cast<int>(buffer.size()), got);
                if (st == ScanStatus::Eof)
                    return ScanStatus::Good;
                if (st != ScanStatus::Good)
                    return st;
                if (got < 0 || got > static_cast<int>(buffer.size()))
                    return ScanStatus::IoError;
                if (got == 0) {
                    const auto now = Clock::now();
                    if (!stopSeen && source_.StopRequested())
                        stopSeen = now;
                    if (stopSeen && now - std::max(lastBytes, *stopSeen) > StopGrace()) {
                        source_.Cancel();
                        return ScanStatus::Cancelled;
                    }
                    if (now - lastBytes > NoProgressBound())
                        return noProgress();
                    // 1 ms, doubling to 50 ms: a backend that delivers soon is not slowed,
                    // one that never does takes no core.
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, 1 << std::min(emptyReads++, 6))));
                    continue;
                }
                emptyReads = 0;
                lastBytes = Clock::now();
                total_ += static_cast<uint64_t>(got);
                // A source that never ends its page is stopped before memory runs out.
                if (total_ > kMaxPageBytes)
                    return tooLarge(total_);
                take(buffer.data(), static_cast<std::size_t>(got));
                if (progress_ && !progress_(total_, std::max(expected, total_))) {
                    source_.Cancel();
                    return ScanStatus::Cancelled;
                }
            }
        }

        // A frame that no picture can be made of is read to its end all the same, never
        // left with its reader running, and refused.
        ScanStatus refuseWhole(const FrameParameters& p, uint64_t expected)
        {
            const ScanStatus read = readFrame(expected, [](const uint8_t*, std::size_t) {});
            if (read != ScanStatus::Good)
                return read;
            refuse(LineRefusal(p.format, p.depth, p.pixelsPerLine, p.bytesPerLine));
            return ScanStatus::Unsupported;
        }

        // A page of one frame whose length is known, turned into the DIB line by line as
        // it arrives: no copy of the page besides the DIB, whose memory (dib's) is reused;
        // or, for a sink, each line handed over as a DIB row as it arrives, the page never
        // held.
        ScanStatus readIntoDib(const FrameParameters& p, uint64_t expected, std::vector<uint8_t>& dib)
        {
            const auto plan
                = PlanDib(p.format == FrameFormat::Rgb, false, p.depth, p.pixelsPerLine, p.bytesPerLine);
            const uint64_t lines = static_cast<uint64_t>(p.lines);
            const auto bytes = plan ? DibBytes(*plan, lines) : std::nullopt;
            if (!bytes)
                return refuseWhole(p, expected);
            const std::size_t perLine = static_cast<std::size_t>(p.bytesPerLine);
            std::vector<uint8_t> sinkRow;
            if (sink_) {
                std::vector<uint8_t> header(static_cast<std::size_t>(plan->header));
                PutDibHeader(header.data(), *plan, static_cast<uint32_t>(lines), source_.Resolution());
                sink_->Begin(header);
                sinkRow.resize(static_cast<std::size_t>(plan->stride));
            } else {
                dib.resize(*bytes);
            }
            uint8_t* const pixels = sink_ ? nullptr : dib.data() + plan->header;
            auto row = [&](uint64_t y) { return sink_ ? sinkRow.data() : pixels + (lines - 1 - y) * plan->stride; };
            std::vector<uint8_t> line(perLine);
            std::size_t filled = 0;
            uint64_t y = 0;
            auto put = [&](const uint8_t* in) {
                PutRow(*plan, row(y), in);
                if (sink_)
                    sink_->Row(sinkRow.data());
                ++y;
            };
            const ScanStatus read = readFrame(expected, [&](const uint8_t* data, std::size_t n) {
                while (n > 0 && y < lines) {
                    if (filled == 0 && n >= perLine) {
                        put(data);
                        data += perLine;
                        n -= perLine;
                        continue;
                    }
                    const std::size_t take = std::min(perLine - filled, n);
                    std::memcpy(line.data() + filled, data, take);
                    filled += take;
                    data += take;
                    n -= take;
                    if (filled == perLine) {
                        put(line.data());
                        filled = 0;
                    }
                }
                // Bytes past the lines the page said it has are not its own.
            });
            if (read != ScanStatus::Good)
                return read;
            // Not one whole line: a page that came back empty, not one in a form the
            // program cannot take.
            if (y == 0)
                return ScanStatus::EmptyPage;
            // A page that ended early is kept with its lines so far, and the user is told.
            if (y < lines)
                cutShort(static_cast<int64_t>(y), static_cast<int64_t>(lines));
            if (sink_) {
                sink_->End(static_cast<uint32_t>(y));
                return ScanStatus::Good;
            }
            if (y < lines) {
                // The DIB's lines so far, bottom-up.
                std::memmove(pixels, row(y - 1), static_cast<std::size_t>(y * plan->stride));
                dib.resize(static_cast<std::size_t>(plan->header + y * plan->stride));
            }
            PutDibHeader(dib.data(), *plan, static_cast<uint32_t>(y), source_.Resolution());
            return ScanStatus::Good;
        }

        // Any other page (three frames, or a length not known before): the frames whole,
        // then the DIB.
        ScanStatus readFrames(FrameParameters p, uint64_t expected, std::vector<uint8_t>& dib)
        {
            std::vector<ScanFrame> frames;
            // What is wrong with the first frame whose lines make no picture.
            std::optional<PageRefusal> lines;
            // The most lines a frame announced.
            int announced = 0;
            for (;;) {
                announced = std::max(announced, p.lines);
                ScanFrame frame;
                frame.format = p.format;
                frame.depth = p.depth;
                frame.pixelsPerLine = p.pixelsPerLine;
                frame.bytesPerLine = p.bytesPerLine;
                if (!lines)
                    lines = LineRefusal(p.format, p.depth, p.pixelsPerLine, p.bytesPerLine);
                const uint64_t frameBytes = p.lines > 0 && p.bytesPerLine > 0
                    ? static_cast<uint64_t>(p.lines) * static_cast<uint64_t>(p.bytesPerLine)
                    : 0;
                if (!frames.empty()) {
                    // A later frame tells its own length: with the frames still to come (a
                    // three-pass page has three), it counts against what the page may take
                    // before a buffer is made for it.
                    const uint64_t left = frames.size() < 3 ? 3 - frames.size() : 1;
                    const uint64_t page = total_ + frameBytes * left;
                    if (page > kMaxPageBytes)
                        return tooLarge(page);
                    expected = std::max(expected, page);
                }
                if (frameBytes > 0)
                    frame.data.reserve(static_cast<std::size_t>(frameBytes));
                const ScanStatus read = readFrame(expected, [&frame](const uint8_t* data, std::size_t n) {
                    frame.data.insert(frame.data.end(), data, data + n);
                });
                if (read != ScanStatus::Good)
                    return read;
                const bool last = p.lastFrame;
                frames.push_back(std::move(frame));
                if (last)
                    break;
                if (frames.size() >= 3) {
                    PageRefusal endless;
                    endless.kind = PageRefusal::Kind::NoLastFrame;
                    refuse(endless);
                    return ScanStatus::Unsupported;
                }
                if (const ScanStatus st = source_.StartFrame(); st != ScanStatus::Good)
                    return st;
                if (const ScanStatus st = source_.Parameters(p); st != ScanStatus::Good)
                    return st;
            }
            auto built = FramesToDib(frames, source_.Resolution());
            if (!built) {
                // A frame without a whole line is a page that came back empty, not one
                // in a form the program cannot take.
                const bool empty = std::any_of(frames.begin(), frames.end(), [](const ScanFrame& f) {
                    return f.data.size() < static_cast<std::size_t>(std::max(f.bytesPerLine, 1));
                });
                if (empty)
                    return ScanStatus::EmptyPage;
                refuse(lines ? lines : FramesRefusal(frames));
                return ScanStatus::Unsupported;
            }
            // Frames of different lengths, or fewer lines than the frames announced: the
            // page is kept with the lines that all frames have, and the user told.
            uint64_t most = 0;
            for (const ScanFrame& f : frames)
                most = std::max<uint64_t>(most, f.data.size() / static_cast<std::size_t>(f.bytesPerLine));
            most = std::max<uint64_t>(most, static_cast<uint64_t>(std::max(announced, 0)));
            int32_t kept = 0;
            std::memcpy(&kept, built->data() + 8, sizeof kept);
            if (static_cast<uint64_t>(kept) < most)
                cutShort(kept, static_cast<int64_t>(most));
            if (sink_)
                FeedDibRows(*built, *sink_);
            else
                dib = std::move(*built);
            return ScanStatus::Good;
        }

        // What is wrong with frames that each make lines but no picture together.
        static std::optional<PageRefusal> FramesRefusal(const std::vector<ScanFrame>& frames)
        {
            PageRefusal refusal;
            refusal.kind = PageRefusal::Kind::FrameColours;
            for (const ScanFrame& f : frames)
                if (f.pixelsPerLine != frames.front().pixelsPerLine || f.depth != frames.front().depth)
                    refusal.kind = PageRefusal::Kind::FramesDisagree;
            return refusal;
        }

        void cutShort(int64_t kept, int64_t announced)
        {
            PageRefusal note;
            note.kind = PageRefusal::Kind::CutShort;
            note.lines = kept;
            note.announced = announced;
            refusal_ = note;
            OutputDebugLine("VL:scanner: the page ended early: " + std::to_string(kept) + " of "
                + std::to_string(announced) + " lines");
        }

        void refuse(const std::optional<PageRefusal>& refusal)
        {
            refusal_ = refusal;
            if (refusal)
                OutputDebugLine("VL:scanner: page refused: " + std::to_string(refusal->pixelsPerLine)
                    + " pixels per line in " + std::to_string(refusal->bytesPerLine) + " bytes");
        }

        ScanStatus noProgress()
        {
            refusal_ = NoProgressRefusal();
            OutputDebugLine("VL:scanner: the page delivered nothing for " + std::to_string(refusal_->seconds) + " s");
            return ScanStatus::IoError;
        }

        ScanStatus tooLarge(uint64_t bytes)
        {
            PageRefusal refusal;
            refusal.kind = PageRefusal::Kind::TooLarge;
            refusal.bytes = bytes;
            refusal_ = refusal;
            OutputDebugLine("VL:scanner: page refused: it would take " + std::to_string(bytes) + " bytes");
            return ScanStatus::NoMem;
        }

        FrameSource& source_;
        const ReadProgress& progress_;
        std::optional<PageRefusal>& refusal_;
        PageSink* sink_;
        uint64_t total_ = 0;
    };

} // namespace

ScanStatus ReadScannedPage(FrameSource& source, std::vector<uint8_t>& dib, const ReadProgress& progress,
    std::optional<PageRefusal>& refusal)
{
    return PageReader(source, progress, refusal).read(dib);
}

ScanStatus ReadScannedPage(
    FrameSource& source, PageSink& sink, const ReadProgress& progress, std::optional<PageRefusal>& refusal)
{
    std::vector<uint8_t> unused;
    return PageReader(source, progress, refusal, &sink).read(unused);
}

namespace {

    ScanStatus FromSane(SANE_Status status)
    {
        switch (status) {
        case SANE_STATUS_GOOD: return ScanStatus::Good;
        case SANE_STATUS_UNSUPPORTED: return ScanStatus::Unsupported;
        case SANE_STATUS_CANCELLED: return ScanStatus::Cancelled;
        case SANE_STATUS_DEVICE_BUSY: return ScanStatus::DeviceBusy;
        case SANE_STATUS_INVAL: return ScanStatus::Inval;
        case SANE_STATUS_EOF: return ScanStatus::Eof;
        case SANE_STATUS_JAMMED: return ScanStatus::Jammed;
        case SANE_STATUS_NO_DOCS: return ScanStatus::NoDocs;
        case SANE_STATUS_COVER_OPEN: return ScanStatus::CoverOpen;
        case SANE_STATUS_IO_ERROR: return ScanStatus::IoError;
        case SANE_STATUS_NO_MEM: return ScanStatus::NoMem;
        case SANE_STATUS_ACCESS_DENIED: return ScanStatus::AccessDenied;
        }
        return ScanStatus::Other;
    }

    SANE_Status ToSane(ScanStatus status)
    {
        switch (status) {
        case ScanStatus::Good: return SANE_STATUS_GOOD;
        case ScanStatus::Unsupported: return SANE_STATUS_UNSUPPORTED;
        case ScanStatus::Cancelled: return SANE_STATUS_CANCELLED;
        case ScanStatus::DeviceBusy: return SANE_STATUS_DEVICE_BUSY;
        case ScanStatus::Inval: return SANE_STATUS_INVAL;
        case ScanStatus::Eof: return SANE_STATUS_EOF;
        case ScanStatus::Jammed: return SANE_STATUS_JAMMED;
        case ScanStatus::NoDocs: return SANE_STATUS_NO_DOCS;
        case ScanStatus::CoverOpen: return SANE_STATUS_COVER_OPEN;
        case ScanStatus::IoError: return SANE_STATUS_IO_ERROR;
        case ScanStatus::NoMem: return SANE_STATUS_NO_MEM;
        case ScanStatus::AccessDenied: return SANE_STATUS_ACCESS_DENIED;
        case ScanStatus::Other:
        case ScanStatus::EmptyPage: break;
        }
        return SANE_STATUS_INVAL;
    }

// clang-format off
// The functions of libsane the driver calls. The library is opened when SANE is started, at
// the first listing or opening of a source (platform/Sharedlibrary.h), not with the program.
#define VELTRANE_SANE_CALLS(X)                                                                               \
    X(sane_cancel) X(sane_close) X(sane_control_option) X(sane_get_devices) X(sane_get_option_descriptor)   \
    X(sane_get_parameters) X(sane_get_select_fd) X(sane_init) X(sane_open) X(sane_read) X(sane_start)        \
    X(sane_strstatus)
    // clang-format on

    struct SaneCalls {
#define VELTRANE_SANE_POINTER(name) decltype(&::name) name = nullptr;
        VELTRANE_SANE_CALLS(VELTRANE_SANE_POINTER)
#undef VELTRANE_SANE_POINTER
    };
    // Filled by StartSane under its mutex; nothing reads it before SANE has started.
    SaneCalls sane;

    // The soname of the SANE 1 library the driver is built against.
    constexpr const char* kSaneLibrary = "libsane.so.1";

    // The library is opened and started once, at its first use; a library that is
    // missing or lacks a function leaves SANE unstarted, as a failed sane_init does.
    std::mutex g_saneMutex;
    bool g_saneStarted = false;
    bool g_saneLoaded = false;

    bool LoadSaneLocked()
    {
        if (g_saneLoaded)
            return true;
        std::string error;
#define VELTRANE_SANE_SLOT(name) FunctionSlot(#name, sane.name),
        g_saneLoaded = SharedLibrary::OpenSystemFunctions(
            kSaneLibrary, { VELTRANE_SANE_CALLS(VELTRANE_SANE_SLOT) }, error);
#undef VELTRANE_SANE_SLOT
        if (!g_saneLoaded)
            OutputDebugLine("VL:scanner: " + error + ": scanning is not available");
        return g_saneLoaded;
    }

    // Backends that read a page in a thread of their own (sanei_thread on pthreads, as
    // SANE's test backend and many others run) end that reader with an asynchronous
    // pthread_cancel from sane_read once the page's bytes are in, while the reader may be
    // ending itself in pthread_exit. Both calls load glibc's unwinder (libgcc_s) through
    // the dynamic loader the first time either runs in the process. A reader cancelled
    // while it is inside the loader dies holding the loader's locks, and the next thread
    // the program starts (pthread_create takes one of them) waits for them for ever. A
    // thread of ours that ends through pthread_exit loads the unwinder once, before any
    // backend runs, so that neither call enters the loader again.
    void LoadThreadUnwinder()
    {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, [](void*) -> void* { ::pthread_exit(nullptr); }, nullptr) == 0)
            ::pthread_join(thread, nullptr);
    }

    bool StartSane()
    {
        std::lock_guard lock(g_saneMutex);
        if (g_saneStarted)
            return true;
        if (!LoadSaneLocked())
            return false;
        LoadThreadUnwinder();
        SANE_Int version = 0;
        if (sane.sane_init(&version, nullptr) != SANE_STATUS_GOOD) {
            OutputDebugLine("VL:scanner: sane_init failed");
            return false;
        }
        g_saneStarted = true;
        return true;
    }

    // SANE's words for a status, and the driver's own for the page without a line,
    // which SANE has none for (its "Operation not supported" would blame the scanner).
    std::string SaneStatusText(ScanStatus status)
    {
        if (status == ScanStatus::EmptyPage)
            return "The scanner sent an empty page";
        if (!sane.sane_strstatus)
            return ScanStatusName(status);
        return sane.sane_strstatus(ToSane(status));
    }

    class SaneDevice : public ScanDevice {
    public:
        explicit SaneDevice(SANE_Handle handle)
            : handle_(handle)
        {
        }
        ~SaneDevice() override
        {
            Cancel();
            sane.sane_close(handle_);
        }

        ScanStatus SetOptions(const ScanOptions& options) override
        {
            if (!options.Source.empty()) {
                if (const ScanStatus s = setString(SANE_NAME_SCAN_SOURCE, options.Source); s != ScanStatus::Good)
                    return s;
            }
            if (!options.Mode.empty()) {
                if (const ScanStatus s = setString(SANE_NAME_SCAN_MODE, options.Mode); s != ScanStatus::Good)
                    return s;
            }
            if (options.Depth > 0) {
                if (const ScanStatus s = setNumber(SANE_NAME_BIT_DEPTH, options.Depth); s != ScanStatus::Good)
                    return s;
            }
            if (options.Resolution > 0) {
                if (const ScanStatus s = SetResolution(options.Resolution); s != ScanStatus::Good)
                    return s;
            }
            if (options.Area && hasArea()) {
                const ScanArea& a = *options.Area;
                for (const auto& [name, value] : { std::pair { SANE_NAME_SCAN_TL_X, a.Left },
                         std::pair { SANE_NAME_SCAN_TL_Y, a.Top }, std::pair { SANE_NAME_SCAN_BR_X, a.Right },
                         std::pair { SANE_NAME_SCAN_BR_Y, a.Bottom } })
                    if (const ScanStatus s = setNumber(name, value); s != ScanStatus::Good)
                        return s;
            }
            for (const auto& [name, value] : options.Extra) {
                const int index = find(name);
                if (index < 0)
                    continue;
                const SANE_Option_Descriptor* d = sane.sane_get_option_descriptor(handle_, index);
                ScanStatus s = ScanStatus::Good;
                if (d->type == SANE_TYPE_STRING)
                    s = setString(name.c_str(), value);
                else if (d->type == SANE_TYPE_BOOL)
                    s = setWord(index, (value == "yes" || value == "true" || value == "1") ? SANE_TRUE : SANE_FALSE);
                else
                    s = setNumber(name.c_str(), std::strtod(value.c_str(), nullptr));
                if (s != ScanStatus::Good)
                    return s;
            }
            return ScanStatus::Good;
        }

        double Resolution() override
        {
            const int index = find(SANE_NAME_SCAN_RESOLUTION);
            if (index < 0)
                return resolution_;
            const SANE_Option_Descriptor* d = sane.sane_get_option_descriptor(handle_, index);
            SANE_Word word = 0;
            // While a page is being scanned a backend may refuse to tell: the value it
            // last told stands.
            if (!d || d->size < static_cast<SANE_Int>(sizeof word)
                || sane.sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, &word, nullptr)
                    != SANE_STATUS_GOOD)
                return resolution_;
            resolution_ = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : word;
            return resolution_;
        }

        ScanStatus SetResolution(double dpi) override { return setNumber(SANE_NAME_SCAN_RESOLUTION, dpi); }

        int BitsPerPixel() override
        {
            SANE_Parameters p {};
            if (sane.sane_get_parameters(handle_, &p) != SANE_STATUS_GOOD)
                return 24;
            if (p.format != SANE_FRAME_GRAY)
                return 24;
            return p.depth == 1 ? 1 : 8;
        }
        int PixelsPerLine() override
        {
            SANE_Parameters p {};
            return sane.sane_get_parameters(handle_, &p) == SANE_STATUS_GOOD ? p.pixels_per_line : -1;
        }
        int Lines() override
        {
            SANE_Parameters p {};
            return sane.sane_get_parameters(handle_, &p) == SANE_STATUS_GOOD ? p.lines : -1;
        }

        bool IsFeeder() override
        {
            std::string source;
            stringList(SANE_NAME_SCAN_SOURCE, source);
            return IsFeederSource(source);
        }

        ScanStatus Start() override
        {
            // A start that failed is cancelled too: backends reset their state there.
            started_ = true;
            const SANE_Status status = sane.sane_start(handle_);
            pageUnread_ = status == SANE_STATUS_GOOD;
            return FromSane(status);
        }

        ScanStatus ReadPage(std::vector<uint8_t>& dib) override { return ReadPageWithProgress(dib, {}); }

        ScanStatus ReadPageWithProgress(std::vector<uint8_t>& dib, const ReadProgress& progress) override
        {
            awaitReader();
            SaneFrames frames(*this);
            return ReadScannedPage(frames, dib, progress, refusal_);
        }

        ScanStatus ReadPageInto(PageSink& sink, const ReadProgress& progress) override
        {
            awaitReader();
            SaneFrames frames(*this);
            return ReadScannedPage(frames, sink, progress, refusal_);
        }

        std::optional<PageRefusal> LastRefusal() const override { return refusal_; }

        ScanChoices Choices() override
        {
            ScanChoices choices;
            choices.Sources = stringList(SANE_NAME_SCAN_SOURCE, choices.Source);
            choices.Modes = stringList(SANE_NAME_SCAN_MODE, choices.Mode);
            choices.Resolution = Resolution();
            const int index = find(SANE_NAME_SCAN_RESOLUTION);
            const SANE_Option_Descriptor* d
                = index < 0 ? nullptr : sane.sane_get_option_descriptor(handle_, index);
            if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
                return choices;
            const bool fixed = d->type == SANE_TYPE_FIXED;
            auto dpi = [fixed](SANE_Word w) { return static_cast<int>(std::lround(fixed ? SANE_UNFIX(w) : w)); };
            if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
                for (SANE_Word i = 1; i <= d->constraint.word_list[0]; ++i)
                    choices.Resolutions.push_back(dpi(d->constraint.word_list[i]));
            } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
                choices.MinResolution = dpi(d->constraint.range->min);
                choices.MaxResolution = dpi(d->constraint.range->max);
            }
            area(choices);
            return choices;
        }

        // Once for every page or batch started: a backend's cancel may take seconds, and
        // a second one is of no use.
        void Cancel() override
        {
            if (!started_)
                return;
            started_ = false;
            awaitReader();
            sane.sane_cancel(handle_);
        }

        void StopIfIdle() override { stopIdle_ = true; }

        std::string StatusText(ScanStatus status) override { return SaneStatusText(status); }

    private:
        // The device's page as ReadScannedPage reads it.
        class SaneFrames : public FrameSource {
        public:
            explicit SaneFrames(SaneDevice& device)
                : device_(device)
            {
            }
            ScanStatus Parameters(FrameParameters& parameters) override
            {
                SANE_Parameters p {};
                const SANE_Status st = sane.sane_get_parameters(device_.handle_, &p);
                if (st != SANE_STATUS_GOOD)
                    return FromSane(st);
                parameters.format = p.format == SANE_FRAME_GRAY ? FrameFormat::Gray
                    : p.format == SANE_FRAME_RGB                ? FrameFormat::Rgb
                    : p.format == SANE_FRAME_RED                ? FrameFormat::Red
                    : p.format == SANE_FRAME_GREEN              ? FrameFormat::Green
                    : p.format == SANE_FRAME_BLUE               ? FrameFormat::Blue
                                                                : FrameFormat::Other;
                parameters.lastFrame = p.last_frame == SANE_TRUE;
                parameters.bytesPerLine = p.bytes_per_line;
                parameters.pixelsPerLine = p.pixels_per_line;
                parameters.lines = p.lines;
                parameters.depth = p.depth;
                return ScanStatus::Good;
            }
            ScanStatus StartFrame() override { return FromSane(sane.sane_start(device_.handle_)); }
            ScanStatus Read(uint8_t* data, int size, int& got) override
            {
                SANE_Int length = 0;
                const SANE_Status st = sane.sane_read(device_.handle_, data, size, &length);
                got = length;
                return FromSane(st);
            }
            void Cancel() override { device_.Cancel(); }
            bool StopRequested() override { return device_.stopIdle_.load(); }
            double Resolution() override { return device_.Resolution(); }

        private:
            SaneDevice& device_;
        };

        int find(const char* name)
        {
            SANE_Int count = 0;
            if (sane.sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr)
                != SANE_STATUS_GOOD)
                return -1;
            for (SANE_Int i = 1; i < count; ++i) {
                const SANE_Option_Descriptor* d = sane.sane_get_option_descriptor(handle_, i);
                if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)
                    && SANE_OPTION_IS_SETTABLE(d->cap))
                    return i;
            }
            return -1;
        }
        int find(const std::string& name) { return find(name.c_str()); }

        // A string option's listed values, and its value now in current.
        std::vector<std::string> stringList(const char* name, std::string& current)
        {
            std::vector<std::string> values;
            const int index = find(name);
            const SANE_Option_Descriptor* d
                = index < 0 ? nullptr : sane.sane_get_option_descriptor(handle_, index);
            if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
                return values;
            if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
                for (const SANE_String_Const* v = d->constraint.string_list; *v; ++v)
                    values.emplace_back(*v);
            std::vector<char> text(static_cast<std::size_t>(d->size) + 1, 0);
            if (sane.sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, text.data(), nullptr)
                == SANE_STATUS_GOOD)
                current = text.data();
            return values;
        }

        // A number option in millimetres: its value now and its range.
        struct Millimetres {
            double value = 0;
            double min = 0;
            double max = 0;
        };
        std::optional<Millimetres> millimetres(const char* name)
        {
            const int index = find(name);
            const SANE_Option_Descriptor* d
                = index < 0 ? nullptr : sane.sane_get_option_descriptor(handle_, index);
            if (!d || d->unit != SANE_UNIT_MM || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)
                || d->size < static_cast<SANE_Int>(sizeof(SANE_Word))
                || d->constraint_type != SANE_CONSTRAINT_RANGE || !d->constraint.range)
                return std::nullopt;
            const bool fixed = d->type == SANE_TYPE_FIXED;
            auto mm = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
            SANE_Word word = 0;
            if (sane.sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, &word, nullptr)
                != SANE_STATUS_GOOD)
                return std::nullopt;
            return Millimetres { mm(word), mm(d->constraint.range->min), mm(d->constraint.range->max) };
        }
        bool hasArea()
        {
            for (const char* name :
                { SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y })
                if (!millimetres(name))
                    return false;
            return true;
        }
        // The scan area, when the device has all four edges in millimetres.
        void area(ScanChoices& choices)
        {
            const auto left = millimetres(SANE_NAME_SCAN_TL_X);
            const auto top = millimetres(SANE_NAME_SCAN_TL_Y);
            const auto right = millimetres(SANE_NAME_SCAN_BR_X);
            const auto bottom = millimetres(SANE_NAME_SCAN_BR_Y);
            if (!left || !top || !right || !bottom)
                return;
            choices.Area = ScanArea { left->value, top->value, right->value, bottom->value };
            choices.Bed = ScanArea { std::min(left->min, right->min), std::min(top->min, bottom->min),
                std::max(left->max, right->max), std::max(top->max, bottom->max) };
        }

        ScanStatus setWord(int index, SANE_Word word)
        {
            return FromSane(sane.sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, &word, nullptr));
        }

        ScanStatus setString(const char* name, const std::string& value)
        {
            const int index = find(name);
            if (index < 0)
                return ScanStatus::Good;
            const SANE_Option_Descriptor* d = sane.sane_get_option_descriptor(handle_, index);
            if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
                return ScanStatus::Inval;
            if (value.size() + 1 > static_cast<std::size_t>(d->size))
                return ScanStatus::Inval;
            std::vector<char> text(static_cast<std::size_t>(d->size), 0);
            std::memcpy(text.data(), value.data(), value.size());
            return FromSane(
                sane.sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, text.data(), nullptr));
        }

        // A number into an INT or FIXED option, brought into its range or onto its
        // nearest listed value; the device may still adjust it (read it back).
        ScanStatus setNumber(const char* name, double value)
        {
            const int index = find(name);
            if (index < 0)
                return ScanStatus::Good;
            const SANE_Option_Descriptor* d = sane.sane_get_option_descriptor(handle_, index);
            if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
                return ScanStatus::Inval;
            const bool fixed = d->type == SANE_TYPE_FIXED;
            auto toWord = [fixed](double v) {
                return fixed ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
            };
            auto toValue = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
            SANE_Word word = toWord(value);
            if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
                const SANE_Range& r = *d->constraint.range;
                word = std::clamp(word, r.min, r.max);
            } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
                const SANE_Word count = d->constraint.word_list[0];
                SANE_Word best = word;
                double bestDistance = -1;
                for (SANE_Word i = 1; i <= count; ++i) {
                    const double distance = std::fabs(toValue(d->constraint.word_list[i]) - value);
                    if (bestDistance < 0 || distance < bestDistance) {
                        bestDistance = distance;
                        best = d->constraint.word_list[i];
                    }
                }
                word = best;
            }
            return setWord(index, word);
        }

        // A backend that offers a descriptor to wait on (select-fd) may run a reader of its
        // own for a started page; the page is not touched before that reader has begun to
        // deliver. SANE's test backend cancels its reader asynchronously, and a reader
        // cancelled while it is still setting itself up hangs the backend for good. The
        // same holds for a reader cancelled as it winds down after its last bytes, which
        // no wait here can see: a page that ends early (a failed read, a cancel) can
        // still leave sane_cancel waiting for ever on such a backend.
        void awaitReader()
        {
            if (!pageUnread_)
                return;
            pageUnread_ = false;
            SANE_Int fd = -1;
            if (sane.sane_get_select_fd(handle_, &fd) != SANE_STATUS_GOOD || fd < 0)
                return;
            pollfd wait { fd, POLLIN, 0 };
            // Bounded: a reader that delivers nothing at all leaves the page to sane_read.
            while (::poll(&wait, 1, 10000) < 0 && errno == EINTR) { }
        }

        SANE_Handle handle_;
        double resolution_ = 0;
        // Why the last page was refused by the program itself.
        std::optional<PageRefusal> refusal_;
        bool pageUnread_ = false;
        // A page or batch was started since the last cancel.
        bool started_ = false;
        std::atomic<bool> stopIdle_ { false };
    };

    class SaneScanDriver : public ScanDriverApi {
    public:
        bool Available() override { return true; }

        std::vector<TW_IDENTITY> Sources() override
        {
            std::vector<TW_IDENTITY> sources;
            if (!StartSane())
                return sources;
            const SANE_Device** list = nullptr;
            if (sane.sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
                return sources;
            for (std::size_t i = 0; list[i]; ++i) {
                const SANE_Device& d = *list[i];
                TW_IDENTITY id;
                id.Manufacturer = d.vendor ? d.vendor : "";
                id.ProductFamily = d.type ? d.type : "";
                std::string caption = id.Manufacturer;
                if (d.model && *d.model)
                    caption += (caption.empty() ? "" : " ") + std::string(d.model);
                // The caption field of the standard holds 33 bytes and its terminator.
                id.ProductName = CaptionWithin(caption);
                id.DeviceName = d.name ? d.name : "";
                sources.push_back(std::move(id));
            }
            // A picker lists sources by caption: two alike devices must not look the same.
            MakeCaptionsUnique(sources);
            return sources;
        }

        std::unique_ptr<ScanDevice> Open(const std::string& deviceName, ScanStatus& status) override
        {
            if (!StartSane()) {
                status = ScanStatus::Other;
                return nullptr;
            }
            SANE_Handle handle = nullptr;
            const SANE_Status st = sane.sane_open(deviceName.c_str(), &handle);
            status = FromSane(st);
            if (st != SANE_STATUS_GOOD || !handle)
                return nullptr;
            return std::make_unique<SaneDevice>(handle);
        }

        std::string StatusText(ScanStatus status) override { return SaneStatusText(status); }
    };

} // namespace

ScanDriverApi& HostScanDriver()
{
    static SaneScanDriver driver;
    return driver;
}

} // namespace veltrane::platform
