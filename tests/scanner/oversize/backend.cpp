// A SANE backend for the tests, "oversize": flatbed devices whose pages the program must
// refuse, each for a reason of its own, as their parameters tell.
// - "page": 30000 lines of 20000 colour pixels (1.8 GB); its reads fail, so a page that is
//   read at all shows as an I/O error rather than as the refusal the driver owes before it
//   makes a buffer for such a page.
// - "second-frame", "third-frame": a three-pass page (red, green, blue frames) whose first
//   frames are small and whose second frame is 2^31-1 lines of 2^31-1 bytes, or whose
//   third is 200 000 lines of 200 000 bytes, more than any machine's memory; the frames
//   too large fail their reads.
// - "no-pixels": a grey page whose lines have 0 pixels.
// - "short-lines": a colour page of 100 pixels a line in lines of 50 bytes.
// The small frames deliver their bytes and then the end of the frame.
#include "../sane_test_backend.h"

#include <climits>
#include <cstdint>

namespace {

using sanetest::Frame;

const SANE_Device kPage = { "page", "Noname", "Oversize", "flatbed scanner" };
const SANE_Device kSecondFrame = { "second-frame", "Noname", "Second frame", "flatbed scanner" };
const SANE_Device kThirdFrame = { "third-frame", "Noname", "Third frame", "flatbed scanner" };
const SANE_Device kNoPixels = { "no-pixels", "Noname", "No pixels", "flatbed scanner" };
const SANE_Device kShortLines = { "short-lines", "Noname", "Short lines", "flatbed scanner" };
const SANE_Device* kDevices[] = { &kPage, &kSecondFrame, &kThirdFrame, &kNoPixels, &kShortLines, nullptr };

// One opened device: its page's frame being scanned and the bytes sent of it.
struct Handle {
    const SANE_Device* device = nullptr;
    bool scanning = false;
    int frame = 0;
    int64_t sent = 0;
};

SANE_Status OpenStatus(const SANE_Device*)
{
    return SANE_STATUS_GOOD;
}

const SANE_Option_Descriptor kOptionCount = sanetest::OptionCount();

// The parameters of the handle's frame now.
SANE_Parameters Parameters(const Handle& h)
{
    const SANE_Frame planes[] = { SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE };
    const int plane = h.frame < 3 ? h.frame : 2;
    if (h.device == &kSecondFrame)
        return plane == 1 ? Frame(planes[plane], false, 8, 4, INT_MAX, INT_MAX)
                          : Frame(planes[plane], plane == 2, 8, 4, 4, 4);
    if (h.device == &kThirdFrame)
        return plane == 2 ? Frame(planes[plane], true, 8, 4, 200000, 200000)
                          : Frame(planes[plane], false, 8, 4, 4, 4);
    if (h.device == &kNoPixels)
        return Frame(SANE_FRAME_GRAY, true, 8, 0, 8, 4);
    if (h.device == &kShortLines)
        return Frame(SANE_FRAME_RGB, true, 8, 100, 50, 4);
    return Frame(SANE_FRAME_RGB, true, 8, 20000, 60000, 30000);
}

} // namespace

VELTRANE_SANE_TEST_BACKEND(oversize)

extern "C" {

const SANE_Option_Descriptor* sane_oversize_get_option_descriptor(SANE_Handle, SANE_Int option)
{
    return option == 0 ? &kOptionCount : nullptr;
}

SANE_Status sane_oversize_control_option(
    SANE_Handle, SANE_Int option, SANE_Action action, void* value, SANE_Int* info)
{
    if (info)
        *info = 0;
    if (option != 0 || action != SANE_ACTION_GET_VALUE || !value)
        return SANE_STATUS_INVAL;
    *static_cast<SANE_Word*>(value) = 1;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_oversize_get_parameters(SANE_Handle handle, SANE_Parameters* p)
{
    *p = Parameters(*static_cast<Handle*>(handle));
    return SANE_STATUS_GOOD;
}

// The first start begins a page, each further one its next frame.
SANE_Status sane_oversize_start(SANE_Handle handle)
{
    Handle& h = *static_cast<Handle*>(handle);
    h.frame = h.scanning ? h.frame + 1 : 0;
    h.scanning = true;
    h.sent = 0;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_oversize_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max, SANE_Int* length)
{
    Handle& h = *static_cast<Handle*>(handle);
    *length = 0;
    const SANE_Parameters p = Parameters(h);
    const int64_t bytes = static_cast<int64_t>(p.bytes_per_line) * p.lines;
    // A frame larger than a small one is not sent.
    if (bytes > 1 << 20)
        return SANE_STATUS_IO_ERROR;
    return sanetest::SendFrameBytes(bytes, h.sent, data, max, length);
}

void sane_oversize_cancel(SANE_Handle handle)
{
    static_cast<Handle*>(handle)->scanning = false;
}

} // extern "C"
