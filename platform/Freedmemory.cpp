/*
 * Hands the freed heap memory back to the system through malloc_trim, keeping no padding.
 */
#include "platform/Freedmemory.h"

#include <malloc.h>

namespace veltrane::platform {

void ReturnFreedMemory()
{
    ::malloc_trim(0);
}

} // namespace veltrane::platform
