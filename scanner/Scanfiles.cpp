/*
 * Names the files of a scanned group and saves them: path helpers and free group names, each page
 * streamed into its own file by ScannedPageFile, and FinishGroup, which makes a PDF group's
 * document at the end. ScannedPageFile picks its writer in Begin, passes rows to it, and in End
 * records in saved_ which file holds the page; GroupResult::Add gathers those records. When the
 * document cannot be written, MoveFilesWhole moves the page pictures to a keep folder, all of them
 * or none. If no keep folder takes them, KeepPrivateFolder renames their folder so that
 * ClearAbandonedPrivateFolders passes it by. A PrivateFolder holds an exclusive flock on its
 * folder for as long as it lives, and that lock is what tells a live folder from an abandoned one.
 */
#include "scanner/Scanfiles.h"

#include "scanner/Pdfwriter.h"

#include "platform/Fdio.h"
#include "platform/Wholefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace veltrane::scanner {

namespace {

    // lstat, not stat: a dangling symbolic link still counts as a taken name.
    bool Exists(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    std::string Upper(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

} // namespace

// ("a/", "b") gives "a/b", ("a", "b") gives "a/b", and ("", "b") gives "b".
std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// A dot before the last slash belongs to a folder name: "/a/b.c/Name" has no extension and gives
// "".
std::string ExtensionOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

// "x/Scan.pdf" gives "x/Scan"; a path with no extension comes back whole.
std::string GroupBase(const std::string& path)
{
    return path.substr(0, path.size() - ExtensionOf(path).size());
}

// Page 0 and negative pages are named as page 1. For example ("Scan", 3, ".jpg") gives
// "Scan_3.jpg".
std::string PageFileName(const std::string& base, int page, const std::string& ext)
{
    if (page <= 1)
        return base + ext;
    return base + "_" + std::to_string(page) + ext;
}

std::optional<int> FreeGroupNumber(const std::string& folder, const std::string& name, const std::string& ext,
    const std::function<std::string(int)>& numberText)
{
    // Tries 1001 stems, 0 to 1000. Here ext has no dot. A stem is free only when none of its ext,
    // .bmp or .jpg files exists: with Scan.pdf and Scan1.bmp present, "Scan" gives 2.
    for (int i = 0; i <= 1000; ++i) {
        const std::string stem = JoinPath(folder, name + (i == 0 ? std::string() : numberText(i)));
        if (!Exists(stem + "." + ext) && !Exists(stem + ".bmp") && !Exists(stem + ".jpg"))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> FreeGroupName(const std::string& folder, const std::string& name, const std::string& ext)
{
    // The same text maker is used for the probe and for the returned name, so the two agree.
    const auto decimal = [](int i) { return std::to_string(i); };
    const auto number = FreeGroupNumber(folder, name, ext, decimal);
    if (!number)
        return std::nullopt;
    return JoinPath(folder, name + (*number == 0 ? std::string() : decimal(*number))) + "." + ext;
}

namespace {
    constexpr const char* kNoPage = "the scanner's page is no bitmap that can be written";
} // namespace

// saved_ reports a failure on plan_.file with EIO until End succeeds, so a page that never begins,
// or is aborted, still reports its file.
ScannedPageFile::ScannedPageFile(PagePlan plan)
    : plan_(std::move(plan))
{
    // Until the page has ended, no file holds it.
    saved_.failed = plan_.file;
    saved_.why = kNoPage;
    saved_.error = EIO;
}

ScannedPageFile::~ScannedPageFile() = default;

void ScannedPageFile::Begin(std::span<const uint8_t> header)
{
    // Replace when the user agreed to overwrite, else Exclusive. Both writers and the fallback get
    // the same mode.
    const CreateMode mode = plan_.replace ? CreateMode::Replace : CreateMode::Exclusive;
    writing_ = plan_.file;
    PagePlan::Form form = plan_.form;
    // A JPG group's page whose picture's name another file has is kept as its bitmap:
    // the picture is said to be unsaved, the page is not lost.
    struct stat taken;
    // This check runs only when overwriting was not agreed and a fallback exists. saved_.failed
    // keeps plan_.file from the constructor and now carries EEXIST, so a fallback that succeeds
    // still reports the JPEG as unsaved.
    if (form == PagePlan::Form::Jpeg && !plan_.replace && !plan_.fallback.empty()
        && ::lstat(plan_.file.c_str(), &taken) == 0) {
        saved_.why = std::strerror(EEXIST);
        saved_.error = EEXIST;
        writing_ = plan_.fallback;
        form = PagePlan::Form::Bitmap;
    }
    if (form == PagePlan::Form::Bitmap) {
        // Without stampBitmap the resolution is left empty, and the bitmap keeps what the source
        // header says.
        const std::optional<uint32_t> resolution
            = plan_.stampBitmap ? std::optional<uint32_t>(DpiToPixelsPerMetre(plan_.dpi)) : std::nullopt;
        bitmap_ = std::make_unique<BitmapRowWriter>(writing_, mode, header, resolution);
    } else {
        // A PDF group's page picture is read once, while the document is written, and
        // then thrown away: it is not flushed to the disk.
        jpeg_ = std::make_unique<JpegRowWriter>(writing_, form == PagePlan::Form::PdfPage ? CreateMode::Scratch : mode,
            header, kJpegQuality, plan_.dpi);
    }
}

void ScannedPageFile::Row(const uint8_t* row)
{
    // Rows that come before Begin, after End or after Abort are dropped, because both writers are
    // null then.
    if (bitmap_)
        bitmap_->Row(row);
    else if (jpeg_)
        jpeg_->Row(row);
}

void ScannedPageFile::End(uint32_t rows)
{
    // End without Begin, or after Abort, leaves saved_ with its failure.
    if (!bitmap_ && !jpeg_)
        return;
    const NewFileResult written = bitmap_ ? bitmap_->Finish(rows) : jpeg_->Finish(rows);
    bitmap_.reset();
    jpeg_.reset();
    // ok stays false. On the fallback path this replaces the EEXIST reason with the bitmap's own
    // failure and names the fallback.
    if (!written.ok) {
        // The file that could not be written is the one said, with its own reason.
        saved_.failed = writing_;
        saved_.why = written.why;
        saved_.error = written.ErrorNumber();
        return;
    }
    saved_.ok = true;
    saved_.file = writing_;
    saved_.unflushedFolder = written.unflushedFolder;
    // The failure is cleared only when the planned file itself was written. A fallback keeps
    // failed and EEXIST, which GroupResult::Add turns into a failed file plus a kept page.
    if (writing_ == plan_.file) {
        saved_.failed.clear();
        saved_.why.clear();
        saved_.error = 0;
    }
}

void ScannedPageFile::Abort()
{
    // The file being written goes with its writer.
    bitmap_.reset();
    jpeg_.reset();
}

int ScannedPageFile::Failure() const
{
    // 0 also when only the fallback holds the page.
    return saved_.ok ? 0 : saved_.error;
}

void GroupResult::Fail(const std::string& file, const std::string& why)
{
    ok = false;
    failed.push_back(file);
    // Only the first failure's reason is kept; every file is still listed.
    if (error.empty())
        error = why;
}

void GroupResult::Unflushed(const std::string& file, int errorNumber)
{
    unflushed.push_back(file);
    if (unflushedError == 0)
        unflushedError = errorNumber;
}

void GroupResult::Add(const SavedPage& page)
{
    // A page that no file holds is skipped here. An ok page with failed set is a fallback: the
    // picture is failed and the fallback is kept.
    if (!page.ok)
        return;
    if (!page.failed.empty()) {
        Fail(page.failed, page.why);
        kept.push_back(page.file);
    }
    if (page.unflushedFolder != 0)
        Unflushed(page.file, page.unflushedFolder);
}

GroupResult FinishGroup(const GroupJob& job, const std::function<void(int page)>& progress)
{
    GroupResult result;
    // Compared upper-cased, so ".pdf" and ".Pdf" both match. Other groups return an empty ok
    // result.
    if (Upper(ExtensionOf(job.scanFileName)) != ".PDF")
        return result;
    std::vector<PdfPage> pages;
    std::vector<std::string> pictures;
    // Page pictures are named from pdfTempBase: page 1 is base.jpg, page 2 is base_2.jpg. progress
    // runs as each page is listed, before the document is written.
    for (int page = 1; page <= job.pageCount; ++page) {
        if (progress)
            progress(page);
        pictures.push_back(PageFileName(job.pdfTempBase, page, ".jpg"));
        pages.push_back(PdfPage { pictures.back(), job.dpi });
    }
    const PdfResult written = WriteJpegPdf(pages, job.scanFileName, job.replace);
    if (written.ok) {
        if (written.unflushedFolder != 0)
            result.Unflushed(job.scanFileName, written.unflushedFolder);
        return result;
    }
    // From here the pictures count as kept in the temporary folder, until a keep folder takes
    // them.
    result.Fail(job.scanFileName, written.error);
    // The system may empty its temporary folder at its next start: the pages go to where
    // the user's pictures go, under the group's page names.
    result.kept = pictures;
    result.keptInTemporaryFolder = true;
    const std::string name = platform::PathBaseName(GroupBase(job.scanFileName));
    // Keep folders are tried in order and empty entries are skipped. A failed move removes the
    // targets it made and leaves the pictures, so the next folder starts from the same files.
    for (const std::string& folder : job.keepFolders) {
        std::vector<std::string> targets;
        for (int page = 1; page <= job.pageCount; ++page)
            targets.push_back(PageFileName(JoinPath(folder, name), page, ".jpg"));
        int unflushed = 0;
        if (!folder.empty() && MoveFilesWhole(pictures, targets, &unflushed) == 0) {
            result.kept = targets;
            result.keptInTemporaryFolder = false;
            for (const std::string& target : targets) {
                // MoveFilesWhole reports one errno per call, so every target is listed as
                // unflushed with that errno.
                if (unflushed != 0)
                    result.Unflushed(target, unflushed);
            }
            break;
        }
    }
    // Pages left in the temporary folder are the user's now: the clearing of abandoned
    // folders must not take them.
    if (result.keptInTemporaryFolder) {
        // When the rename fails, kept still names the pages under their veltrane-scan- folder.
        if (const auto moved = KeepPrivateFolder(platform::PathFolder(job.pdfTempBase))) {
            for (std::string& page : result.kept)
                page = JoinPath(*moved, platform::PathBaseName(page));
        }
    }
    return result;
}

int MoveFilesWhole(const std::vector<std::string>& files, const std::vector<std::string>& targets, int* unflushed)
{
    // Mismatched lists move nothing.
    if (files.size() != targets.size())
        return EINVAL;
    std::vector<std::string> made;
    std::vector<std::string> folders;
    int error = 0;
    int notFlushed = 0;
    for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
        const std::string& target = targets[i];
        // link never replaces an existing target. EEXIST is not among the copy cases below, so a
        // taken name ends the move.
        if (::link(files[i].c_str(), target.c_str()) == 0) {
            made.push_back(target);
            // The file was written in place, never flushed: it is, now that it is kept.
            error = platform::FlushFileToDisk(target);
            if (std::find(folders.begin(), folders.end(), platform::PathFolder(target)) == folders.end())
                folders.push_back(platform::PathFolder(target));
            continue;
        }
        // Only these errnos mean a link cannot be made here; for them the file is copied instead.
        if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
            error = errno;
            break;
        }
        const int source = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (source < 0) {
            error = errno;
            break;
        }
        // The copy is exclusive too. Its folder's flush result comes back in unflushedFolder, and
        // the first one is kept.
        const NewFileResult copied = WriteNewFile(target, CreateMode::Exclusive,
            [source](int fd, std::string&) { return platform::CopyAll(source, fd); });
        ::close(source);
        if (!copied.ok) {
            error = copied.ErrorNumber();
        } else {
            made.push_back(target);
            if (notFlushed == 0)
                notFlushed = copied.unflushedFolder;
        }
    }
    // Rollback: every target made is unlinked, and the source files are left as they were.
    if (error != 0) {
        for (const std::string& target : made)
            ::unlink(target.c_str());
        return error;
    }
    // The targets have their names: a folder that cannot be flushed keeps them all the same.
    for (const std::string& folder : folders) {
        if (const int flushed = platform::FlushFolderToDisk(folder); flushed != 0 && notFlushed == 0)
            notFlushed = flushed;
    }
    if (unflushed)
        *unflushed = notFlushed;
    // Sources are unlinked only once every target exists; errors from unlink are not checked.
    for (const std::string& file : files)
        ::unlink(file.c_str());
    return 0;
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

namespace {

    constexpr std::string_view kPrivatePrefix = "veltrane-scan-";
    constexpr std::string_view kKeptPrefix = "veltrane-kept-";
    constexpr std::size_t kRandomLetters = 6; // mkdtemp's XXXXXX

    bool IsPrivateFolderName(std::string_view name)
    {
        // Exactly the prefix and six letters or digits. veltrane-kept- names never match, so kept
        // folders are never cleared.
        if (!name.starts_with(kPrivatePrefix) || name.size() != kPrivatePrefix.size() + kRandomLetters)
            return false;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrivatePrefix.size()), name.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    }

    // Takes the folder's lock: false when another holds it (or the file system has no
    // locks, where nothing is ever taken for abandoned).
    bool Hold(int fd, int operation)
    {
        // Retried on EINTR. With LOCK_NB, a lock held by another fails at once and gives false.
        while (::flock(fd, operation) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }

    // Removes what is in the open folder (one level: the program makes no folder in it).
    void EmptyFolder(int fd)
    {
        // fdopendir takes the duplicate, and closedir closes it, which leaves fd open for
        // unlinkat. The duplicate shares fd's position, hence rewinddir.
        const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!dir) {
            if (listed >= 0)
                ::close(listed);
            return;
        }
        ::rewinddir(dir);
        // Names are gathered first and removed after the listing is closed. Failures, such as a
        // folder inside, are ignored.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            ::unlinkat(fd, name.c_str(), 0);
    }

    // Removes the open folder fd, named name in parent (at AT_FDCWD a path), while the
    // name is still that folder's.
    void RemoveHeldFolder(int fd, int parent, const char* name)
    {
        EmptyFolder(fd);
        struct stat held;
        struct stat named;
        // The folder is removed only while the name still refers to the held folder (same device
        // and inode). A folder that took the name since is left.
        if (::fstat(fd, &held) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlinkat(parent, name, AT_REMOVEDIR);
    }

} // namespace

PrivateFolder::PrivateFolder(std::string path, int fd)
    : path_(std::move(path))
    , fd_(fd)
{
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(std::exchange(other.fd_, -1))
{
    other.path_.clear();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept
{
    if (this != &other) {
        // The folder this object held is removed before it takes the other's.
        drop();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        other.path_.clear();
    }
    return *this;
}

PrivateFolder::~PrivateFolder()
{
    drop();
}

void PrivateFolder::drop()
{
    if (fd_ >= 0) {
        // Closing fd releases the lock, after the folder is gone.
        RemoveHeldFolder(fd_, AT_FDCWD, path_.c_str());
        ::close(fd_);
    }
    fd_ = -1;
}

void PrivateFolder::Release()
{
    // Closing releases the lock, but the folder keeps its veltrane-scan- name, which a later
    // clearing may remove unless it was renamed.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<PrivateFolder> PrivateFolder::Make()
{
    ClearAbandonedPrivateFolders();
    // A clearer may have locked the folder between its making and this lock, and removed
    // it: that folder is given up for another.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string folder = TemporaryFolder() + "/" + std::string(kPrivatePrefix) + "XXXXXX";
        // mkdtemp fills in the XXXXXX in place; on failure errno is left as it set it.
        if (!::mkdtemp(folder.data()))
            return std::nullopt;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int error = errno;
            ::rmdir(folder.c_str());
            errno = error;
            return std::nullopt;
        }
        // A blocking lock, which waits out a clearer that holds the folder. st_nlink 0 means that
        // clearer removed it, so another name is made.
        Hold(fd, LOCK_EX);
        struct stat made;
        if (::fstat(fd, &made) == 0 && made.st_nlink > 0)
            return PrivateFolder(std::move(folder), fd);
        ::close(fd);
    }
    // All 8 attempts lost their folder to a clearer.
    errno = EAGAIN;
    return std::nullopt;
}

void ClearAbandonedPrivateFolders()
{
    DIR* dir = ::opendir(TemporaryFolder().c_str());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    // Only folders of the effective user are cleared.
    const uid_t us = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!IsPrivateFolderName(name))
            continue;
        // Looked at before it is opened: only a folder of this user's, never a link.
        struct stat seen;
        if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != us)
            continue;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat opened;
        // Held by nobody, and still the folder that was looked at.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino
            && Hold(fd, LOCK_EX | LOCK_NB))
            RemoveHeldFolder(fd, dirFd, name);
        ::close(fd);
    }
    ::closedir(dir);
}

std::optional<std::string> KeepPrivateFolder(const std::string& folder)
{
    const std::string name = platform::PathBaseName(folder);
    // Only a veltrane-scan- folder can be kept. For example, /tmp/veltrane-scan-ab12CD becomes
    // /tmp/veltrane-kept-ab12CD.
    if (!IsPrivateFolderName(name))
        return std::nullopt;
    const std::string kept
        = JoinPath(platform::PathFolder(folder), std::string(kKeptPrefix) + name.substr(kPrivatePrefix.size()));
    // RENAME_NOREPLACE: an existing kept folder of that name is not overwritten, and the rename
    // fails instead.
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0)
        return std::nullopt;
    return kept;
}

} // namespace veltrane::scanner
