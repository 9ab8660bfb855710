#pragma once
// Files written whole or not at all: the settings files and the user's pictures and
// documents alike. The bytes go to a temporary file beside the target (the same folder,
// so the same file system), are flushed to the disk, and only then does the temporary
// file take the target's name; the folder is flushed after it, so that the new name
// outlives a power cut too. A failure at any step up to the name (a full disk, a
// read-only folder, a write cut short, permissions that cannot be set) leaves the target
// as it was, a file it was to replace among it, removes the temporary file, and is
// reported with the system's reason. A folder flush that fails once the file has its name
// does not undo the write: the file is there, and the result says it was written, with
// the flush's failure beside it for a warning.
//
// A writer holds an exclusive lock (flock) on its temporary file until the file has its
// name. A temporary file that a crashed writer left behind is therefore one that nobody
// holds: the next write into the same folder removes those of its name pattern, once
// they have been unchanged for a while (another machine's writer on a shared folder may
// not see this machine's locks). Only regular files of this user whose names follow the
// pattern exactly are ever removed.
//
// The caller decides what happens with a symbolic link at the target's name: the file
// is written at the name given (the settings writer resolves its links first).
//
// No Qt here.

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::platform {

// How the finished file takes its name: only while the name is free (EEXIST when it is
// taken by the time the file is whole), or replacing what is there.
enum class FileNaming { Exclusive, Replace };

struct WholeFileResult {
    bool ok = false;
    int error = 0; // the failed call's errno; 0 when the writer refused without one
    std::string why; // for a message: the system's reason, or the writer's
    // Written (ok), but the folder's flush after the rename failed with this errno: the
    // file has its name, which a power cut may still take away.
    int unflushedFolder = 0;

    // The failure as an errno: error, or EIO when the writer refused without one; 0 when
    // the file was written.
    int ErrorNumber() const { return ok ? 0 : error != 0 ? error : EIO; }
    explicit operator bool() const { return ok; }
};
// A failed write with the errno and its reason (the system's words for the errno when why
// is empty).
WholeFileResult WriteFailure(int error, std::string why = {});

// Writes the file's bytes into fd; false on failure, with why set or errno telling it.
using FileFiller = std::function<bool(int fd, std::string& why)>;

// The temporary files of the program's pictures and documents: ".veltrane-" and six
// letters or digits.
inline constexpr std::string_view kWholeFileTempPrefix = ".veltrane-";
// A temporary file that nobody holds is taken for abandoned once it has been unchanged
// this long.
inline constexpr std::chrono::seconds kAbandonedTemporaryAge = std::chrono::hours(1);

struct WholeFileOptions {
    FileNaming naming = FileNaming::Replace;
    // The finished file's permissions. Nothing: those of the regular file it replaces,
    // less the set-user-ID and set-group-ID bits, or for a new file what open() with 0644
    // gives it (the process's file mode mask applied).
    std::optional<mode_t> mode;
    // False for a working file that is thrown away after use: neither it nor its folder
    // is flushed to the disk.
    bool flush = true;
    // The temporary file is the target's folder + prefix + six random letters or digits.
    std::string tempPrefix { kWholeFileTempPrefix };
    // Before the write, abandoned temporary files of the prefix in the folder are removed
    // once unchanged this long; nothing: the caller clears them itself (the settings
    // writer does, under its own lock).
    std::optional<std::chrono::seconds> clearAbandonedAfter = kAbandonedTemporaryAge;
    // For tests: the write stops as a crash would, after the temporary file is written
    // and before it takes the target's name; the temporary file stays and the write fails.
    bool stopBeforeRename = false;
};

WholeFileResult WriteWholeFile(
    const std::string& target, const WholeFileOptions& options, const FileFiller& fill);

// The same for a file whose bytes come a part at a time: the held temporary file beside
// the target is made at once and open for the caller's writes (Fd), and takes the
// target's name at Commit. One that is not committed is removed when the writer goes.
class WholeFileWriter {
public:
    WholeFileWriter(const std::string& target, WholeFileOptions options);
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;
    ~WholeFileWriter();

    // The temporary file; -1 when it could not be made (Commit then says why).
    int Fd() const { return fd_; }
    // The caller's writes failed (an errno, or 0 with the writer's own reason): Commit
    // then fails with the first such failure and leaves nothing.
    void Fail(int error, std::string why = {});
    // Flushes the file, gives it the target's name and flushes the folder, once.
    WholeFileResult Commit();

private:
    std::string target_;
    std::string folder_;
    WholeFileOptions options_;
    std::string temp_;
    int fd_ = -1;
    int holder_ = -1;
    WholeFileResult result_ { true, 0, {} };
    bool done_ = false;
};

// Removes the files in folder named prefix + six letters or digits that are regular
// files of this user, held by no writer, and unchanged for at least minimumAge.
void ClearAbandonedTemporaries(
    const std::string& folder, std::string_view prefix, std::chrono::seconds minimumAge);

// Flushes a file written in place, or a folder's entries, to the disk: 0 or the errno. A
// file system that cannot flush a folder counts as done.
int FlushFileToDisk(const std::string& path);
int FlushFolderToDisk(const std::string& folder);
// For tests: every folder flush fails with this errno from now on (0: they run again). No
// file system at hand fails a folder's flush on demand.
void FailFolderFlushesForTests(int error);

// The folder of a path without its final separator ("." for a bare name, "/" at the
// root), and the name after it.
std::string PathFolder(const std::string& path);
std::string PathBaseName(const std::string& path);

// The process's file mode mask, read without changing it (umask() would, for a moment,
// for every thread); 022 where the system does not tell it.
mode_t CurrentUmask();

} // namespace veltrane::platform
