#include "platform/Sanescandriver.h"

#include "platform/DebugOutput.h"
#include "platform/Sharedlibrary.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <poll.h>

namespace veltrane::platform {

namespace {

    void PutLe16(std::vector<uint8_t>& out, std::size_t at, uint16_t v)
    {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void PutLe32(std::vector<uint8_t>& out, std::size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    // The largest page we take: beyond it a DIB's 32-bit sizes would not hold.
    constexpr uint64_t kMaxDibBytes = 0x7FFFFFFFull - 4096;

    std::size_t SampleBytes(int depth) { return depth == 16 ? 2 : 1; }

    // The sample at pixel x (channel c of channels) of a line, as 8 bits.
    uint8_t Sample(const uint8_t* line, int depth, std::size_t x, int channels, int c)
    {
        if (depth == 16) {
            uint16_t v;
            std::memcpy(&v, line + 2 * (x * channels + c), 2);
            return static_cast<uint8_t>(v >> 8);
        }
        return line[x * channels + c];
    }

} // namespace

std::optional<std::vector<uint8_t>> FramesToDib(const std::vector<ScanFrame>& frames, double dpi)
{
    if (frames.empty())
        return std::nullopt;
    const ScanFrame& first = frames.front();
    const int width = first.pixelsPerLine;
    if (width <= 0 || first.bytesPerLine <= 0)
        return std::nullopt;
    for (const ScanFrame& f : frames) {
        if (f.pixelsPerLine != width || f.depth != first.depth || f.bytesPerLine <= 0)
            return std::nullopt;
        if (f.depth != 1 && f.depth != 8 && f.depth != 16)
            return std::nullopt;
    }
    const int depth = first.depth;
    // Which frame holds which colour.
    const ScanFrame* planes[3] = { nullptr, nullptr, nullptr };
    bool color = false;
    if (frames.size() == 1 && first.format == FrameFormat::Gray) {
        color = false;
    } else if (frames.size() == 1 && first.format == FrameFormat::Rgb) {
        color = true;
        if (depth == 1)
            return std::nullopt;
    } else {
        color = true;
        if (depth == 1)
            return std::nullopt;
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
    const bool threePass = planes[0] != nullptr;
    const int channels = (color && !threePass) ? 3 : 1;
    const std::size_t needBytes = depth == 1 ? (static_cast<std::size_t>(width) + 7) / 8
                                             : static_cast<std::size_t>(width) * channels * SampleBytes(depth);
    std::size_t lines = std::numeric_limits<std::size_t>::max();
    for (const ScanFrame& f : frames) {
        if (static_cast<std::size_t>(f.bytesPerLine) < needBytes)
            return std::nullopt;
        lines = std::min(lines, f.data.size() / static_cast<std::size_t>(f.bytesPerLine));
    }
    if (lines == 0 || lines > 0x7FFFFFFF)
        return std::nullopt;

    const int bits = color ? 24 : (depth == 1 ? 1 : 8);
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint32_t colours = bits == 24 ? 0 : (bits == 1 ? 2 : 256);
    const uint64_t header = 40 + 4ull * colours;
    const uint64_t imageSize = stride * lines;
    if (header + imageSize > kMaxDibBytes)
        return std::nullopt;
    std::vector<uint8_t> dib(static_cast<std::size_t>(header + imageSize), 0);
    // Pixels per metre as the saving writes them (39.37 taken in extended precision).
    const uint32_t ppm = dpi > 0 ? static_cast<uint32_t>(std::trunc(static_cast<long double>(dpi) * 39.37 + 0.5L)) : 0;
    PutLe32(dib, 0, 40);
    PutLe32(dib, 4, static_cast<uint32_t>(width));
    PutLe32(dib, 8, static_cast<uint32_t>(lines)); // positive: bottom-up
    PutLe16(dib, 12, 1);
    PutLe16(dib, 14, static_cast<uint16_t>(bits));
    PutLe32(dib, 16, 0);
    PutLe32(dib, 20, static_cast<uint32_t>(imageSize));
    PutLe32(dib, 24, ppm);
    PutLe32(dib, 28, ppm);
    PutLe32(dib, 32, colours);
    PutLe32(dib, 36, 0);
    if (bits == 1) {
        // SANE's line art: a set bit is black.
        PutLe32(dib, 40, 0x00FFFFFF);
        PutLe32(dib, 44, 0x00000000);
    } else if (bits == 8) {
        for (uint32_t i = 0; i < 256; ++i)
            PutLe32(dib, 40 + 4 * i, (i << 16) | (i << 8) | i);
    }
    for (std::size_t y = 0; y < lines; ++y) {
        uint8_t* out = dib.data() + header + (lines - 1 - y) * stride;
        if (bits == 1) {
            std::memcpy(out, first.data.data() + y * first.bytesPerLine, needBytes);
        } else if (bits == 8) {
            const uint8_t* in = first.data.data() + y * first.bytesPerLine;
            for (int x = 0; x < width; ++x)
                out[x] = Sample(in, depth, x, 1, 0);
        } else if (!threePass) {
            const uint8_t* in = first.data.data() + y * first.bytesPerLine;
            for (int x = 0; x < width; ++x) {
                out[3 * x + 0] = Sample(in, depth, x, 3, 2);
                out[3 * x + 1] = Sample(in, depth, x, 3, 1);
                out[3 * x + 2] = Sample(in, depth, x, 3, 0);
            }
        } else {
            const uint8_t* r = planes[0]->data.data() + y * planes[0]->bytesPerLine;
            const uint8_t* g = planes[1]->data.data() + y * planes[1]->bytesPerLine;
            const uint8_t* b = planes[2]->data.data() + y * planes[2]->bytesPerLine;
            for (int x = 0; x < width; ++x) {
                out[3 * x + 0] = Sample(b, depth, x, 1, 0);
                out[3 * x + 1] = Sample(g, depth, x, 1, 0);
                out[3 * x + 2] = Sample(r, depth, x, 1, 0);
            }
        }
    }
    return dib;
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

    bool StartSane()
    {
        std::lock_guard lock(g_saneMutex);
        if (g_saneStarted)
            return true;
        if (!LoadSaneLocked())
            return false;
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
            sane.sane_cancel(handle_);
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
            const SANE_Status status = sane.sane_start(handle_);
            pageUnread_ = status == SANE_STATUS_GOOD;
            return FromSane(status);
        }

        ScanStatus ReadPage(std::vector<uint8_t>& dib) override { return ReadPageWithProgress(dib, {}); }

        ScanStatus ReadPageWithProgress(std::vector<uint8_t>& dib, const ReadProgress& progress) override
        {
            awaitReader();
            std::vector<ScanFrame> frames;
            uint64_t total = 0;
            // The page's bytes in all, as far as the first frame's parameters tell.
            uint64_t expected = 0;
            for (;;) {
                SANE_Parameters p {};
                SANE_Status st = sane.sane_get_parameters(handle_, &p);
                if (st != SANE_STATUS_GOOD)
                    return FromSane(st);
                ScanFrame frame;
                frame.format = p.format == SANE_FRAME_GRAY ? FrameFormat::Gray
                    : p.format == SANE_FRAME_RGB           ? FrameFormat::Rgb
                    : p.format == SANE_FRAME_RED           ? FrameFormat::Red
                    : p.format == SANE_FRAME_GREEN         ? FrameFormat::Green
                                                           : FrameFormat::Blue;
                frame.depth = p.depth;
                frame.pixelsPerLine = p.pixels_per_line;
                frame.bytesPerLine = p.bytes_per_line;
                if (frames.empty() && p.lines > 0 && p.bytes_per_line > 0)
                    expected = static_cast<uint64_t>(p.lines) * p.bytes_per_line
                        * ((p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) ? 1 : 3);
                if (p.lines > 0 && p.bytes_per_line > 0)
                    frame.data.reserve(static_cast<std::size_t>(
                        std::min<uint64_t>(kMaxDibBytes, static_cast<uint64_t>(p.lines) * p.bytes_per_line)));
                std::array<SANE_Byte, 65536> buffer;
                for (;;) {
                    SANE_Int got = 0;
                    st = sane.sane_read(handle_, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
                    if (st == SANE_STATUS_EOF)
                        break;
                    if (st != SANE_STATUS_GOOD)
                        return FromSane(st);
                    if (got < 0 || got > static_cast<SANE_Int>(buffer.size()))
                        return ScanStatus::IoError;
                    total += static_cast<uint64_t>(got);
                    // A source that never ends its page is stopped before memory runs out.
                    if (total > kMaxDibBytes)
                        return ScanStatus::NoMem;
                    frame.data.insert(frame.data.end(), buffer.data(), buffer.data() + got);
                    if (progress && !progress(total, std::max(expected, total))) {
                        sane.sane_cancel(handle_);
                        return ScanStatus::Cancelled;
                    }
                }
                const bool last = p.last_frame == SANE_TRUE;
                frames.push_back(std::move(frame));
                if (last)
                    break;
                if (frames.size() >= 3)
                    return ScanStatus::Unsupported;
                st = sane.sane_start(handle_);
                if (st != SANE_STATUS_GOOD)
                    return FromSane(st);
            }
            auto built = FramesToDib(frames, Resolution());
            if (!built) {
                // A frame without a whole line is a page that came back empty, not one
                // in a form the program cannot take.
                const bool empty = std::any_of(frames.begin(), frames.end(), [](const ScanFrame& f) {
                    return f.data.size() < static_cast<std::size_t>(std::max(f.bytesPerLine, 1));
                });
                return empty ? ScanStatus::EmptyPage : ScanStatus::Unsupported;
            }
            dib = std::move(*built);
            return ScanStatus::Good;
        }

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
            return choices;
        }

        void Cancel() override
        {
            awaitReader();
            sane.sane_cancel(handle_);
        }

        std::string StatusText(ScanStatus status) override { return SaneStatusText(status); }

    private:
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
        bool pageUnread_ = false;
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
