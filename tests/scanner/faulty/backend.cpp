// A SANE backend for the tests, "faulty": scanners that misbehave as real ones do, each
// device for one fault. Their pages are grey, 16 pixels by 8 lines.
// - "endless": its reads give SANE_STATUS_GOOD with no byte, for ever.
// - "slow-start", "slow-cancel": sane_start, or sane_cancel, takes its time (below).
// - "stuck-cancel": sane_cancel never returns.
// - "jam-second", "cover-second", "busy-second": a feeder of three sheets whose second
//   jams, finds the cover open, or finds the device taken, as it starts.
// - "short-page": its page announces 8 lines and ends after 5.
// - "depth-4": its page has 4-bit samples.
// The feeders have one source, "Automatic Document Feeder", the others "Flatbed".
//
// A slow call takes VELTRANE_FAULTY_SLOW_MS milliseconds when that is set. Otherwise,
// with VELTRANE_FAULTY_DIR set, it makes the file <call>-entered in that folder and waits
// until <call>-release is there (at most 30 seconds), then makes <call>-left, so that a
// test knows the call is running while it looks at the program. Every slow call adds a
// line to <call>-count.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const SANE_Device kEndless = { "endless", "Noname", "Endless", "flatbed scanner" };
const SANE_Device kSlowStart = { "slow-start", "Noname", "Slow start", "flatbed scanner" };
const SANE_Device kSlowCancel = { "slow-cancel", "Noname", "Slow cancel", "flatbed scanner" };
const SANE_Device kStuckCancel = { "stuck-cancel", "Noname", "Stuck cancel", "flatbed scanner" };
const SANE_Device kJamSecond = { "jam-second", "Noname", "Jam", "sheetfed scanner" };
const SANE_Device kCoverSecond = { "cover-second", "Noname", "Cover", "sheetfed scanner" };
const SANE_Device kBusySecond = { "busy-second", "Noname", "Busy", "sheetfed scanner" };
const SANE_Device kShortPage = { "short-page", "Noname", "Short page", "flatbed scanner" };
const SANE_Device kDepth4 = { "depth-4", "Noname", "Depth four", "flatbed scanner" };
const SANE_Device* kDevices[] = { &kEndless, &kSlowStart, &kSlowCancel, &kStuckCancel, &kJamSecond,
    &kCoverSecond, &kBusySecond, &kShortPage, &kDepth4, nullptr };

constexpr int kWidth = 16;
constexpr int kLines = 8;

struct Handle {
    const SANE_Device* device = nullptr;
    int starts = 0;
    int sent = 0;
};
Handle gHandles[sizeof kDevices / sizeof kDevices[0] - 1];

bool Feeder(const SANE_Device* device)
{
    return device == &kJamSecond || device == &kCoverSecond || device == &kBusySecond;
}

std::string InFolder(const char* name)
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
void Slow(const char* call)
{
    const std::string name(call);
    Touch(InFolder((name + "-count").c_str()), true);
    if (const char* ms = std::getenv("VELTRANE_FAULTY_SLOW_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
        return;
    }
    const std::string release = InFolder((name + "-release").c_str());
    if (release.empty())
        return;
    Touch(InFolder((name + "-entered").c_str()), false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Touch(InFolder((name + "-left").c_str()), false);
}

SANE_String_Const kFeederSources[] = { "Automatic Document Feeder", nullptr };
SANE_String_Const kFlatbedSources[] = { "Flatbed", nullptr };

SANE_Option_Descriptor Option(int index, bool feeder)
{
    SANE_Option_Descriptor d {};
    if (index == 0) {
        d.name = SANE_NAME_NUM_OPTIONS;
        d.title = SANE_TITLE_NUM_OPTIONS;
        d.desc = SANE_DESC_NUM_OPTIONS;
        d.type = SANE_TYPE_INT;
        d.size = sizeof(SANE_Word);
        d.cap = SANE_CAP_SOFT_DETECT;
        return d;
    }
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
const SANE_Option_Descriptor kFeederOptions[] = { Option(0, true), Option(1, true) };
const SANE_Option_Descriptor kFlatbedOptions[] = { Option(0, false), Option(1, false) };

SANE_Parameters Parameters(const Handle& h)
{
    SANE_Parameters p {};
    p.format = SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.depth = h.device == &kDepth4 ? 4 : 8;
    p.pixels_per_line = kWidth;
    p.bytes_per_line = h.device == &kDepth4 ? kWidth / 2 : kWidth;
    p.lines = kLines;
    return p;
}

} // namespace

extern "C" {

SANE_Status sane_faulty_init(SANE_Int* version, SANE_Auth_Callback)
{
    if (version)
        *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_faulty_exit() { }

SANE_Status sane_faulty_get_devices(const SANE_Device*** list, SANE_Bool)
{
    *list = kDevices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_faulty_open(SANE_String_Const name, SANE_Handle* handle)
{
    for (int i = 0; kDevices[i]; ++i) {
        if (name && *name && std::strcmp(name, kDevices[i]->name) != 0)
            continue;
        gHandles[i] = Handle { kDevices[i] };
        *handle = &gHandles[i];
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_INVAL;
}

void sane_faulty_close(SANE_Handle) { }

const SANE_Option_Descriptor* sane_faulty_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
    if (option < 0 || option > 1)
        return nullptr;
    return Feeder(static_cast<Handle*>(handle)->device) ? &kFeederOptions[option] : &kFlatbedOptions[option];
}

SANE_Status sane_faulty_control_option(
    SANE_Handle handle, SANE_Int option, SANE_Action action, void* value, SANE_Int* info)
{
    if (info)
        *info = 0;
    if (!value)
        return SANE_STATUS_INVAL;
    const char* source = Feeder(static_cast<Handle*>(handle)->device) ? kFeederSources[0] : kFlatbedSources[0];
    if (option == 0 && action == SANE_ACTION_GET_VALUE) {
        *static_cast<SANE_Word*>(value) = 2;
        return SANE_STATUS_GOOD;
    }
    if (option == 1 && action == SANE_ACTION_GET_VALUE) {
        std::strcpy(static_cast<char*>(value), source);
        return SANE_STATUS_GOOD;
    }
    if (option == 1 && action == SANE_ACTION_SET_VALUE)
        return std::strcmp(static_cast<const char*>(value), source) == 0 ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
    return SANE_STATUS_INVAL;
}

SANE_Status sane_faulty_get_parameters(SANE_Handle handle, SANE_Parameters* p)
{
    *p = Parameters(*static_cast<Handle*>(handle));
    return SANE_STATUS_GOOD;
}

SANE_Status sane_faulty_start(SANE_Handle handle)
{
    Handle& h = *static_cast<Handle*>(handle);
    if (h.device == &kSlowStart)
        Slow("start");
    h.sent = 0;
    ++h.starts;
    if (Feeder(h.device)) {
        if (h.starts == 2)
            return h.device == &kJamSecond ? SANE_STATUS_JAMMED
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
    const SANE_Parameters p = Parameters(h);
    const int bytes = p.bytes_per_line * (h.device == &kShortPage ? 5 : kLines);
    if (h.sent >= bytes)
        return SANE_STATUS_EOF;
    const int n = bytes - h.sent < max ? bytes - h.sent : max;
    std::memset(data, 0x80, static_cast<std::size_t>(n));
    h.sent += n;
    *length = n;
    return SANE_STATUS_GOOD;
}

void sane_faulty_cancel(SANE_Handle handle)
{
    Handle& h = *static_cast<Handle*>(handle);
    if (h.device == &kSlowCancel)
        Slow("cancel");
    if (h.device == &kStuckCancel) {
        Touch(InFolder("cancel-entered"), false);
        for (;;)
            ::pause();
    }
}

SANE_Status sane_faulty_set_io_mode(SANE_Handle, SANE_Bool)
{
    return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_faulty_get_select_fd(SANE_Handle, SANE_Int*)
{
    return SANE_STATUS_UNSUPPORTED;
}

} // extern "C"
