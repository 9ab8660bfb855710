// A SANE backend for the tests, "faulty": scanners that misbehave as real ones do, each
// device for one fault. Their pages are 16 pixels by 8 lines, grey unless said otherwise.
// - "endless": its reads give SANE_STATUS_GOOD with no byte, for ever.
// - "stuck-read": its read does not come back (below), then fails.
// - "stuck-option": reading its source option does not come back (below).
// - "slow-start", "slow-cancel": sane_start, or sane_cancel, takes its time (below);
//   "slow" both.
// - "stuck-cancel": sane_cancel never returns.
// - "jam-second", "cover-second", "busy-second": a feeder of three sheets whose second
//   jams, finds the cover open, or finds the device taken, as it starts.
// - "denied": the user may not open it.
// Pages the program keeps cut short or refuses:
// - "short-page": its page announces 8 lines and ends after 5.
// - "frames-lengths": a three-pass page (red, green, blue frames) whose blue frame ends
//   after 5 of its 8 lines.
// - "depth-4": its page has 4-bit samples.
// - "colour-1bit": an RGB page of 1 bit per sample.
// - "frames-width": a three-pass page whose blue frame is 12 pixels wide.
// - "frames-colours": a three-pass page of a red, a red and a blue frame.
// - "no-last-frame": a three-pass page none of whose frames says it is the last.
// The feeders have one source, "Automatic Document Feeder", the others "Flatbed".
//
// A slow call takes VELTRANE_FAULTY_SLOW_MS milliseconds when that is set. Otherwise,
// with VELTRANE_FAULTY_DIR set, it makes the file <call>-entered in that folder and waits
// until <call>-release is there (at most 30 seconds), then makes <call>-left, so that a
// test knows the call is running while it looks at the program. Every slow call adds a
// line to <call>-count. The calls: start, cancel, read, option.
#include "../sane_test_backend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using sanetest::Frame;

const SANE_Device kEndless = { "endless", "Noname", "Endless", "flatbed scanner" };
const SANE_Device kStuckRead = { "stuck-read", "Noname", "Stuck read", "flatbed scanner" };
const SANE_Device kStuckOption = { "stuck-option", "Noname", "Stuck option", "flatbed scanner" };
const SANE_Device kSlowStart = { "slow-start", "Noname", "Slow start", "flatbed scanner" };
const SANE_Device kSlowCancel = { "slow-cancel", "Noname", "Slow cancel", "flatbed scanner" };
const SANE_Device kSlow = { "slow", "Noname", "Slow", "flatbed scanner" };
const SANE_Device kStuckCancel = { "stuck-cancel", "Noname", "Stuck cancel", "flatbed scanner" };
const SANE_Device kJamSecond = { "jam-second", "Noname", "Jam", "sheetfed scanner" };
const SANE_Device kCoverSecond = { "cover-second", "Noname", "Cover", "sheetfed scanner" };
const SANE_Device kBusySecond = { "busy-second", "Noname", "Busy", "sheetfed scanner" };
const SANE_Device kDenied = { "denied", "Noname", "Denied", "flatbed scanner" };
const SANE_Device kShortPage = { "short-page", "Noname", "Short page", "flatbed scanner" };
const SANE_Device kFramesLengths = { "frames-lengths", "Noname", "Frames lengths", "flatbed scanner" };
const SANE_Device kDepth4 = { "depth-4", "Noname", "Depth four", "flatbed scanner" };
const SANE_Device kColour1Bit = { "colour-1bit", "Noname", "Colour 1 bit", "flatbed scanner" };
const SANE_Device kFramesWidth = { "frames-width", "Noname", "Frames width", "flatbed scanner" };
const SANE_Device kFramesColours = { "frames-colours", "Noname", "Frames colours", "flatbed scanner" };
const SANE_Device kNoLastFrame = { "no-last-frame", "Noname", "No last frame", "flatbed scanner" };
const SANE_Device* kDevices[] = { &kEndless, &kStuckRead, &kStuckOption, &kSlowStart, &kSlowCancel, &kSlow,
    &kStuckCancel, &kJamSecond, &kCoverSecond, &kBusySecond, &kDenied, &kShortPage, &kFramesLengths, &kDepth4,
    &kColour1Bit, &kFramesWidth, &kFramesColours, &kNoLastFrame, nullptr };

constexpr int kWidth = 16;
constexpr int kLines = 8;
// The lines a page or frame cut short sends.
constexpr int kCutLines = 5;

// One opened device: the starts so far, its page's frame being scanned (a three-pass
// page's), and the bytes sent of it.
struct Handle {
    const SANE_Device* device = nullptr;
    int starts = 0;
    bool scanning = false;
    int frame = 0;
    int64_t sent = 0;
};

SANE_Status OpenStatus(const SANE_Device* device)
{
    return device == &kDenied ? SANE_STATUS_ACCESS_DENIED : SANE_STATUS_GOOD;
}

bool Feeder(const SANE_Device* device)
{
    return device == &kJamSecond || device == &kCoverSecond || device == &kBusySecond;
}

bool ThreePass(const SANE_Device* device)
{
    return device == &kFramesLengths || device == &kFramesWidth || device == &kFramesColours
        || device == &kNoLastFrame;
}

std::string InFolder(const std::string& name)
{
    const char* dir = std::getenv("VELTRANE_FAULTY_DIR");
    return dir ? std::string(dir) + "/" + name : std::string();
}

void Touch(const std::string& file, bool append)
{
    if (file.empty())
        return;
    if (FILE* f = std::fopen(file.c_str(), append ? "a" : "w")) {
        std::fputs("1\n", f);
        std::fclose(f);
    }
}

// A slow call: its time, or until the test lets it go.
void Slow(const std::string& call)
{
    Touch(InFolder(call + "-count"), true);
    if (const char* ms = std::getenv("VELTRANE_FAULTY_SLOW_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
        return;
    }
    const std::string release = InFolder(call + "-release");
    if (release.empty())
        return;
    Touch(InFolder(call + "-entered"), false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Touch(InFolder(call + "-left"), false);
}

// The listing of the devices is slow while the control folder holds "list-slow".
const bool kSlowListing = (sanetest::onListing = [] {
    if (::access(InFolder("list-slow").c_str(), F_OK) == 0)
        Slow("list");
}, true);

SANE_String_Const kFeederSources[] = { "Automatic Document Feeder", nullptr };
SANE_String_Const kFlatbedSources[] = { "Flatbed", nullptr };

SANE_Option_Descriptor SourceOption(bool feeder)
{
    SANE_Option_Descriptor d {};
    d.name = SANE_NAME_SCAN_SOURCE;
    d.title = SANE_TITLE_SCAN_SOURCE;
    d.desc = SANE_DESC_SCAN_SOURCE;
    d.type = SANE_TYPE_STRING;
    d.size = 32;
    d.cap = SANE_CAP_SOFT_DETECT | SANE_CAP_SOFT_SELECT;
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = feeder ? kFeederSources : kFlatbedSources;
    return d;
}
const SANE_Option_Descriptor kFeederOptions[] = { sanetest::OptionCount(), SourceOption(true) };
const SANE_Option_Descriptor kFlatbedOptions[] = { sanetest::OptionCount(), SourceOption(false) };

// The parameters of the handle's frame now.
SANE_Parameters Parameters(const Handle& h)
{
    if (ThreePass(h.device)) {
        const SANE_Frame planes[] = { SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE };
        const int plane = h.frame < 3 ? h.frame : 2;
        const SANE_Frame format = h.device == &kFramesColours && plane == 1 ? SANE_FRAME_RED : planes[plane];
        const bool last = plane == 2 && h.device != &kNoLastFrame;
        const int width = h.device == &kFramesWidth && plane == 2 ? 12 : kWidth;
        return Frame(format, last, 8, width, width, kLines);
    }
    if (h.device == &kDepth4)
        return Frame(SANE_FRAME_GRAY, true, 4, kWidth, kWidth / 2, kLines);
    if (h.device == &kColour1Bit)
        return Frame(SANE_FRAME_RGB, true, 1, kWidth, kWidth * 3 / 8, kLines);
    return Frame(SANE_FRAME_GRAY, true, 8, kWidth, kWidth, kLines);
}

} // namespace

VELTRANE_SANE_TEST_BACKEND(faulty)

extern "C" {

const SANE_Option_Descriptor* sane_faulty_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
    if (option < 0 || option > 1)
        return nullptr;
    return Feeder(static_cast<Handle*>(handle)->device) ? &kFeederOptions[option] : &kFlatbedOptions[option];
}

SANE_Status sane_faulty_control_option(
    SANE_Handle handle, SANE_Int option, SANE_Action action, void* value, SANE_Int* info)
{
    const Handle& h = *static_cast<Handle*>(handle);
    if (info)
        *info = 0;
    if (!value)
        return SANE_STATUS_INVAL;
    const char* source = Feeder(h.device) ? kFeederSources[0] : kFlatbedSources[0];
    if (option == 0 && action == SANE_ACTION_GET_VALUE) {
        *static_cast<SANE_Word*>(value) = 2;
        return SANE_STATUS_GOOD;
    }
    if (option == 1 && action == SANE_ACTION_GET_VALUE) {
        if (h.device == &kStuckOption)
            Slow("option");
        std::strcpy(static_cast<char*>(value), source);
        return SANE_STATUS_GOOD;
    }
    if (option == 1 && action == SANE_ACTION_SET_VALUE)
        return std::strcmp(static_cast<const char*>(value), source) == 0 ? SANE_STATUS_GOOD
                                                                         : SANE_STATUS_INVAL;
    return SANE_STATUS_INVAL;
}

SANE_Status sane_faulty_get_parameters(SANE_Handle handle, SANE_Parameters* p)
{
    *p = Parameters(*static_cast<Handle*>(handle));
    return SANE_STATUS_GOOD;
}

// A three-pass page's first start begins it, each further one its next frame.
SANE_Status sane_faulty_start(SANE_Handle handle)
{
    Handle& h = *static_cast<Handle*>(handle);
    if (h.device == &kSlowStart || h.device == &kSlow)
        Slow("start");
    h.frame = h.scanning ? h.frame + 1 : 0;
    h.scanning = ThreePass(h.device);
    h.sent = 0;
    ++h.starts;
    if (Feeder(h.device)) {
        if (h.starts == 2)
            return h.device == &kJamSecond  ? SANE_STATUS_JAMMED
                : h.device == &kCoverSecond ? SANE_STATUS_COVER_OPEN
                                            : SANE_STATUS_DEVICE_BUSY;
        if (h.starts > 3)
            return SANE_STATUS_NO_DOCS;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status sane_faulty_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max, SANE_Int* length)
{
    Handle& h = *static_cast<Handle*>(handle);
    *length = 0;
    if (h.device == &kEndless)
        return SANE_STATUS_GOOD;
    if (h.device == &kStuckRead) {
        Slow("read");
        return SANE_STATUS_IO_ERROR;
    }
    const SANE_Parameters p = Parameters(h);
    const bool cut = h.device == &kShortPage || (h.device == &kFramesLengths && h.frame == 2);
    return sanetest::SendFrameBytes(
        static_cast<int64_t>(p.bytes_per_line) * (cut ? kCutLines : p.lines), h.sent, data, max, length);
}

void sane_faulty_cancel(SANE_Handle handle)
{
    Handle& h = *static_cast<Handle*>(handle);
    h.scanning = false;
    if (h.device == &kSlowCancel || h.device == &kSlow)
        Slow("cancel");
    if (h.device == &kStuckCancel) {
        Touch(InFolder("cancel-entered"), false);
        for (;;)
            ::pause();
    }
}

} // extern "C"
