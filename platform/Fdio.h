#pragma once
// Whole transfers on a file descriptor: the loops every file writer and reader here
// needs around write(2) and read(2), which may move fewer bytes than asked or be
// interrupted by a signal.

#include <cstddef>

namespace veltrane::platform {

// Writes all `size` bytes; false when a write fails or moves nothing.
bool WriteAll(int fd, const void* data, std::size_t size);
// Sends all `size` bytes on a connected socket; false when the peer has gone (never a
// SIGPIPE), the socket fails, or it is full (a non-blocking one at once, one with a send
// time-out once that has passed).
bool SendAll(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes at the file's position; false at an error or an early end.
bool ReadAll(int fd, void* data, std::size_t size);
// Copies what is left of `in` from its position to `out`; false when a read or a write fails.
bool CopyAll(int in, int out);

} // namespace veltrane::platform
