#pragma once
// The files of a group of scanned pictures: names, the free name of a new group, and the
// conversion of the received pages (.bmp) into the group's format once the scan is over.
//
// A group is folder + name [+ number] + "." + extension; its page N (from 1) is the base
// (the full name less its final extension) with no suffix for page 1 and "_" + N after.
// A PDF group's pages are pictures in a private temporary folder, named from PdfTempBase
// in the same way; the pages of a PDF group that could not be saved are moved from there
// to where the user's pictures go, since the system may empty its temporary folder.
//
// No Qt here.

#include <functional>
#include <optional>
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

// The conversion of a finished scan.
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
    std::vector<std::string> kept; // page bitmaps kept because their conversion failed
    bool keptInTemporaryFolder = false; // no keep folder took them: they are still in the temporary folder
    std::string error; // the first failure's reason
};

// BMP: writes the resolution into every page and flushes it to the disk. JPG: every
// page's .bmp to its .jpg at quality 75 with the resolution; a .bmp is removed only once
// its .jpg is written. PDF: every page to a .jpg beside its .bmp, then the document; the
// .bmp files are removed only once the document is written, else moved to the first keep
// folder that takes them all. progress(page) runs before each page.
// The pages are read one at a time into memory (a page's memory before, when given).
GroupResult ConvertGroup(const GroupJob& job, const std::function<void(int page)>& progress = {},
    std::vector<uint8_t> memory = {});

// Moves files to the targets' names, each taken only while it is free and on the disk
// before the files go: all of them, or none (the targets made are removed again). A
// target on the same file system is a link, else a copy. The errno of the first failure.
int MoveFilesWhole(const std::vector<std::string>& files, const std::vector<std::string>& targets);

// The system's temporary folder: TMPDIR, else /tmp.
std::string TemporaryFolder();
// A private folder for a PDF group's pages (mode 0700) in the system's temporary folder;
// nothing when it cannot be made (errno tells why).
std::optional<std::string> MakePrivateFolder();
// Removes a private folder and what is in it (one level).
void RemovePrivateFolder(const std::string& folder);

} // namespace veltrane::scanner
