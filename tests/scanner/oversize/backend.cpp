// A SANE backend for the tests, "oversize": one flatbed device whose page, as its
// parameters tell, would take 1.8 GB (30000 lines of 20000 colour pixels). Its reads fail,
// so a page that is read at all shows as an I/O error rather than as the refusal the
// driver owes before it makes a buffer for such a page.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstring>

namespace {

const SANE_Device kDevice = { "page", "Noname", "Oversize", "flatbed scanner" };
const SANE_Device* kDevices[] = { &kDevice, nullptr };
int gHandle = 0;

SANE_Option_Descriptor OptionCount()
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
const SANE_Option_Descriptor kOptionCount = OptionCount();

} // namespace

extern "C" {

SANE_Status sane_oversize_init(SANE_Int* version, SANE_Auth_Callback)
{
    if (version)
        *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_oversize_exit() { }

SANE_Status sane_oversize_get_devices(const SANE_Device*** list, SANE_Bool)
{
    *list = kDevices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_oversize_open(SANE_String_Const name, SANE_Handle* handle)
{
    if (name && *name && std::strcmp(name, kDevice.name) != 0)
        return SANE_STATUS_INVAL;
    *handle = &gHandle;
    return SANE_STATUS_GOOD;
}

void sane_oversize_close(SANE_Handle) { }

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

SANE_Status sane_oversize_get_parameters(SANE_Handle, SANE_Parameters* p)
{
    p->format = SANE_FRAME_RGB;
    p->last_frame = SANE_TRUE;
    p->depth = 8;
    p->pixels_per_line = 20000;
    p->bytes_per_line = 3 * p->pixels_per_line;
    p->lines = 30000;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_oversize_start(SANE_Handle)
{
    return SANE_STATUS_GOOD;
}

SANE_Status sane_oversize_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int* length)
{
    *length = 0;
    return SANE_STATUS_IO_ERROR;
}

void sane_oversize_cancel(SANE_Handle) { }

SANE_Status sane_oversize_set_io_mode(SANE_Handle, SANE_Bool)
{
    return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_oversize_get_select_fd(SANE_Handle, SANE_Int*)
{
    return SANE_STATUS_UNSUPPORTED;
}

} // extern "C"
