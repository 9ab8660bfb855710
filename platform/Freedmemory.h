#pragma once
// Memory that the program freed, given back to the system. The C library keeps a freed
// block of a thread's heap for the next allocation there, and does so for blocks as large
// as a scanned page; after a batch's page buffers are freed they are given back here, so
// that a window left open after a scan does not go on holding a page it no longer uses.
//
// No Qt here.

namespace veltrane::platform {

// Gives the freed memory of every heap of the process back to the system, as far as the C
// library can (whole pages).
void ReturnFreedMemory();

} // namespace veltrane::platform
