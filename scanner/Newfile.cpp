/*
 * Turns each CreateMode into the platform writer's options and hands the write to it. Only
 * Exclusive refuses a taken name, and only Scratch skips flushing.
 */
#include "scanner/Newfile.h"

namespace veltrane::scanner {

platform::WholeFileOptions NewFileOptions(CreateMode mode)
{
    platform::WholeFileOptions how;
    how.naming
        = mode == CreateMode::Exclusive ? platform::FileNaming::Exclusive : platform::FileNaming::Replace;
    how.flush = mode != CreateMode::Scratch;
    return how;
}

NewFileResult WriteNewFile(const std::string& target, CreateMode mode, const FileWriter& write)
{
    return platform::WriteWholeFile(target, NewFileOptions(mode), write);
}

} // namespace veltrane::scanner
