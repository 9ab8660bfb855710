#pragma once
// The files of a group of scanned pictures: names, the free name of a new group, each page
// saved as it arrives, and a PDF group's document once the scan is over.
//
// A group is folder + name [+ number] + "." + extension; its page N (from 1) is the base
// (the full name less its final extension) with no suffix for page 1 and "_" + N after.
// Every file under a name the user sees is written whole before it takes the name
// (Newfile.h): a program killed while it writes leaves at most a temporary file that a
// later save clears, never a torn picture. A page goes from memory straight into its
// format: a BMP group's page as its bitmap, a JPG group's as its JPEG (no bitmap on the
// way), a PDF group's as its page picture in a private temporary folder, named from
// PdfTempBase in the same way, from which the document is made at the end. The pages of a
// PDF group that could not be saved are moved from there to where the user's pictures go,
// since the system may empty its temporary folder.
//
// No Qt here.

#include "platform/Acquisition.h"
#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Newfile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::scanner {

// folder and name joined by one separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// A name the user typed for a group: not empty, no separator, not "." or "..", no NUL.
bool IsPlainName(const std::string& name);
// ".jpg" of "/a/b.c/Name.jpg": the final suffix only, with its dot; empty when none.
std::string ExtensionOf(const std::string& path);
// The path less its final suffix.
std::string GroupBase(const std::string& path);
// base + ext for page 1, base + "_" + page + ext after.
std::string PageFileName(const std::string& base, int page, const std::string& ext);

// The group's free name: folder + name + "." + ext unless it, or the same with ".bmp" or
// ".jpg", exists; then name + 1, 2, ... 1000. Nothing when all are taken.
std::optional<std::string> FreeGroupName(
    const std::string& folder, const std::string& name, const std::string& ext);
// The number that makes a group's name free, its text made by numberText: 0 when the
// plain name is free (as FreeGroupName tells it), else 1 to 1000; nothing when all are
// taken.
std::optional<int> FreeGroupNumber(const std::string& folder, const std::string& name, const std::string& ext,
    const std::function<std::string(int)>& numberText);

// How a page is saved as it arrives.
struct PagePlan {
    enum class Form {
        Bitmap, // the page's .bmp
        Jpeg, // the page's .jpg at quality 75; its .bmp (fallback) when another file has the name
        PdfPage, // the page's picture in the group's private folder, read once for the document
    };
    Form form = Form::Bitmap;
    std::string file;
    std::string fallback;
    bool replace = false; // the user agreed to overwrite the group's files
    int dpi = 0; // the JPEG's density, and the bitmap's when stampBitmap
    bool stampBitmap = false; // the bitmap states dpi (trunc(dpi x 39.37 + 0.5)), not the source's own
};

// What became of a page.
struct SavedPage {
    bool ok = false; // a file holds the page
    std::string file; // that file: the plan's, or its fallback
    // The picture that could not be written (the fallback holds the page), or when no
    // file holds it, the plan's file; and why.
    std::string failed;
    std::string why;
    int error = 0; // the picture's failure as an errno (EIO when the writer refused without one)
    int unflushedFolder = 0; // saved, but its folder's flush failed with this errno
};

// A page saved by its plan as its rows are read (platform::PageSink): the file is written
// a row at a time beside its name, whole, and takes the name once the page has ended; a
// page that does not end (its read failed) leaves nothing. The page is never held whole.
class ScannedPageFile : public platform::PageSink {
public:
    explicit ScannedPageFile(PagePlan plan);
    ~ScannedPageFile() override;
    void Begin(std::span<const uint8_t> header) override;
    void Row(const uint8_t* row) override;
    void End(uint32_t rows) override;
    void Abort() override;
    int Failure() const override;
    // What became of the page once it ended (before: no file, with why).
    const SavedPage& Saved() const { return saved_; }
    const PagePlan& Plan() const { return plan_; }

private:
    PagePlan plan_;
    SavedPage saved_;
    std::string writing_; // the file being written
    std::unique_ptr<BitmapRowWriter> bitmap_;
    std::unique_ptr<JpegRowWriter> jpeg_;
};

// The end of a finished scan.
struct GroupJob {
    std::string scanFileName; // the group's full name, with its extension
    std::string pdfTempBase; // PDF groups: the pages' base in the private folder
    int pageCount = 0;
    int dpi = 0;
    bool replace = false; // the user agreed to overwrite the group's files
    // PDF groups: where the pages go when the document cannot be written, the first folder
    // that takes them all (under the group's page names).
    std::vector<std::string> keepFolders;
};

struct GroupResult {
    bool ok = true;
    std::vector<std::string> failed; // files that could not be written
    std::vector<std::string> kept; // pages kept in another form or place because of that
    bool keptInTemporaryFolder = false; // no keep folder took them: they are still in the temporary folder
    std::string error; // the first failure's reason
    // Files written whose folder could not be flushed afterwards, and the first errno.
    std::vector<std::string> unflushed;
    int unflushedError = 0;

    // Adds what a saved page tells: a picture that could not be written (its page kept
    // in another form), a folder that could not be flushed. A page no file holds adds
    // nothing (it was told as it arrived).
    void Add(const SavedPage& page);
    void Fail(const std::string& file, const std::string& why);
    void Unflushed(const std::string& file, int error);
};

// PDF: the document from the page pictures; it is written whole, and when it cannot be,
// the pictures are moved to the first keep folder that takes them all, or, when none
// does, their private folder is kept out of the clearing of abandoned ones (the result's
// kept tells where). BMP and JPG groups have nothing left to do: their pages were saved as
// they arrived. progress(page) runs before each page.
GroupResult FinishGroup(const GroupJob& job, const std::function<void(int page)>& progress = {});

// Moves files to the targets' names, each taken only while it is free and on the disk
// before the files go: all of them, or none (the targets made are removed again). A
// target on the same file system is a link, else a copy. The errno of the first failure;
// a folder that could not be flushed once its files were there is no failure, and is told
// in unflushed (its errno).
int MoveFilesWhole(
    const std::vector<std::string>& files, const std::vector<std::string>& targets, int* unflushed = nullptr);

// The system's temporary folder: TMPDIR, else /tmp.
std::string TemporaryFolder();

// A private folder (mode 0700) in the system's temporary folder for a group's working
// files, named veltrane-scan- and six letters or digits, held for as long as the object
// lives (a lock on the folder): a folder of that name that nobody holds is one a program
// left when it was killed, and ClearAbandonedPrivateFolders removes it.
class PrivateFolder {
public:
    // Nothing when it cannot be made (errno tells why). Abandoned folders go first.
    static std::optional<PrivateFolder> Make();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Removes the folder and what is in it.
    ~PrivateFolder();

    const std::string& Path() const { return path_; }
    // Lets the folder go without removing it (its files were kept for the user).
    void Release();

private:
    PrivateFolder(std::string path, int fd);
    void drop();
    std::string path_;
    int fd_ = -1;
};

// Removes the private folders of this user in the system's temporary folder that no
// program holds, and what is in them.
void ClearAbandonedPrivateFolders();
// Renames a private folder out of the names ClearAbandonedPrivateFolders clears (to
// veltrane-kept- and the same six letters or digits): its new path, or nothing when it
// could not be renamed.
std::optional<std::string> KeepPrivateFolder(const std::string& folder);

} // namespace veltrane::scanner
