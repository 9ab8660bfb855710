#pragma once
// Files of scanned pictures written whole or not at all, through the platform's writer
// (platform/Wholefile.h): the bytes go to a temporary file beside the target, are flushed
// to the disk, and only then does the temporary file take the target's name: a failure
// at any step (a full disk, a read-only folder, a write cut short) leaves the target as
// it was, a user's file it was to replace among it, and removes the temporary file. The
// result says why in the system's words.
//
// No Qt here.

#include "platform/Wholefile.h"

#include <string>

namespace veltrane::scanner {

// How a new file takes its name: only while the name is free, replacing what is there,
// or as a working file that is thrown away after use (replacing, and not flushed to the
// disk: a PDF group's page pictures, read once while the document is written).
enum class CreateMode { Exclusive, Replace, Scratch };

using NewFileResult = platform::WholeFileResult;
using FileWriter = platform::FileFiller;

// The file made by write under target's name. A replaced file's permissions carry over
// to its successor, less the set-user-ID and set-group-ID bits; a new file is made as
// open() with 0644 makes it (readable by all unless the user's mask says otherwise). An
// exclusive create fails with EEXIST when the name is taken by the time the file is whole.
// A folder that cannot be flushed once the file has its name leaves it written
// (NewFileResult's unflushedFolder).
NewFileResult WriteNewFile(const std::string& target, CreateMode mode, const FileWriter& write);
// How the platform's writer makes a file by mode, for a file written a part at a time
// (platform::WholeFileWriter).
platform::WholeFileOptions NewFileOptions(CreateMode mode);

} // namespace veltrane::scanner
