#pragma once
// What the tests' SANE backends (tests/scanner/oversize, tests/scanner/faulty) share: the
// option count's descriptor, a frame's parameters, a frame's bytes sent read by read, and
// the entry points that list, open and close the devices and refuse non-blocking reads.
// VELTRANE_SANE_TEST_BACKEND(backend) makes those entry points (sane_<backend>_init and so
// on)
// for a backend that defines, at file scope before it,
// - kDevices: its devices, then a null;
// - Handle: what an opening holds, an aggregate whose first member is the device; each
//   opening has one of its own (a call of an earlier opening that never came back keeps
//   using its own), given back at the close;
// - OpenStatus(device): what an opening of the device answers (GOOD opens it).
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstdint>
#include <cstring>

namespace sanetest {

// Called as the backend lists its devices, when a backend sets it (a slow listing).
inline void (*onListing)() = nullptr;

inline SANE_Option_Descriptor OptionCount()
{
    SANE_Option_Descriptor d {};
    d.name = SANE_NAME_NUM_OPTIONS;
    d.title = SANE_TITLE_NUM_OPTIONS;
    d.desc = SANE_DESC_NUM_OPTIONS;
    d.type = SANE_TYPE_INT;
    d.unit = SANE_UNIT_NONE;
    d.size = sizeof(SANE_Word);
    d.cap = SANE_CAP_SOFT_DETECT;
    d.constraint_type = SANE_CONSTRAINT_NONE;
    return d;
}

inline SANE_Parameters Frame(SANE_Frame format, bool last, int depth, int pixels, int bytesPerLine, int lines)
{
    SANE_Parameters p {};
    p.format = format;
    p.last_frame = last ? SANE_TRUE : SANE_FALSE;
    p.depth = depth;
    p.pixels_per_line = pixels;
    p.bytes_per_line = bytesPerLine;
    p.lines = lines;
    return p;
}

// The next bytes (0x80 each) of a frame of bytes bytes of which sent are gone; EOF once
// all are.
inline SANE_Status SendFrameBytes(
    int64_t bytes, int64_t& sent, SANE_Byte* data, SANE_Int max, SANE_Int* length)
{
    *length = 0;
    if (sent >= bytes)
        return SANE_STATUS_EOF;
    const int64_t n = bytes - sent < max ? bytes - sent : max;
    std::memset(data, 0x80, static_cast<std::size_t>(n));
    sent += n;
    *length = static_cast<SANE_Int>(n);
    return SANE_STATUS_GOOD;
}

} // namespace sanetest

#define VELTRANE_SANE_TEST_BACKEND(backend)                                                                  \
    extern "C" {                                                                                             \
    SANE_Status sane_##backend##_init(SANE_Int* version, SANE_Auth_Callback)                                 \
    {                                                                                                        \
        if (version)                                                                                         \
            *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 0);                                          \
        return SANE_STATUS_GOOD;                                                                             \
    }                                                                                                        \
    void sane_##backend##_exit() { }                                                                         \
    SANE_Status sane_##backend##_get_devices(const SANE_Device*** list, SANE_Bool)                           \
    {                                                                                                        \
        if (sanetest::onListing)                                                                             \
            sanetest::onListing();                                                                           \
        *list = kDevices;                                                                                    \
        return SANE_STATUS_GOOD;                                                                             \
    }                                                                                                        \
    SANE_Status sane_##backend##_open(SANE_String_Const device, SANE_Handle* handle)                         \
    {                                                                                                        \
        for (int i = 0; kDevices[i]; ++i) {                                                                  \
            if (device && *device && std::strcmp(device, kDevices[i]->name) != 0)                            \
                continue;                                                                                    \
            if (const SANE_Status status = OpenStatus(kDevices[i]); status != SANE_STATUS_GOOD)              \
                return status;                                                                               \
            *handle = new Handle { kDevices[i] };                                                            \
            return SANE_STATUS_GOOD;                                                                         \
        }                                                                                                    \
        return SANE_STATUS_INVAL;                                                                            \
    }                                                                                                        \
    void sane_##backend##_close(SANE_Handle handle)                                                          \
    {                                                                                                        \
        delete static_cast<Handle*>(handle);                                                                 \
    }                                                                                                        \
    SANE_Status sane_##backend##_set_io_mode(SANE_Handle, SANE_Bool)                                         \
    {                                                                                                        \
        return SANE_STATUS_UNSUPPORTED;                                                                      \
    }                                                                                                        \
    SANE_Status sane_##backend##_get_select_fd(SANE_Handle, SANE_Int*)                                       \
    {                                                                                                        \
        return SANE_STATUS_UNSUPPORTED;                                                                      \
    }                                                                                                        \
    }
