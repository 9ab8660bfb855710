#include "scanner/Scanfiles.h"

#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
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
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::scanner {

namespace {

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

std::string ExtensionOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

std::string GroupBase(const std::string& path)
{
    return path.substr(0, path.size() - ExtensionOf(path).size());
}

std::string PageFileName(const std::string& base, int page, const std::string& ext)
{
    if (page <= 1)
        return base + ext;
    return base + "_" + std::to_string(page) + ext;
}

std::optional<int> FreeGroupNumber(const std::string& folder, const std::string& name, const std::string& ext,
    const std::function<std::string(int)>& numberText)
{
    for (int i = 0; i <= 1000; ++i) {
        const std::string stem = JoinPath(folder, name + (i == 0 ? std::string() : numberText(i)));
        if (!Exists(stem + "." + ext) && !Exists(stem + ".bmp") && !Exists(stem + ".jpg"))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> FreeGroupName(const std::string& folder, const std::string& name, const std::string& ext)
{
    const auto decimal = [](int i) { return std::to_string(i); };
    const auto number = FreeGroupNumber(folder, name, ext, decimal);
    if (!number)
        return std::nullopt;
    return JoinPath(folder, name + (*number == 0 ? std::string() : decimal(*number))) + "." + ext;
}

GroupResult ConvertGroup(
    const GroupJob& job, const std::function<void(int page)>& progress, std::vector<uint8_t> memory)
{
    GroupResult result;
    const std::string ext = ExtensionOf(job.scanFileName);
    const std::string upper = Upper(ext);
    const std::string base = GroupBase(job.scanFileName);
    const CreateMode mode = job.replace ? CreateMode::Replace : CreateMode::Exclusive;
    auto fail = [&result](const std::string& file, const std::string& why) {
        result.ok = false;
        result.failed.push_back(file);
        if (result.error.empty())
            result.error = why;
    };

    if (upper == ".BMP") {
        for (int page = 1; page <= job.pageCount; ++page) {
            if (progress)
                progress(page);
            // The resolution is a detail of the file; a page that cannot take it stays.
            // The page was written in place: it is saved once it is on the disk.
            const std::string file = PageFileName(base, page, ".bmp");
            PatchBmpResolution(file, job.dpi);
            if (const int error = platform::FlushFileToDisk(file); error != 0)
                fail(file, std::strerror(error));
        }
        if (result.ok) {
            if (const int error = platform::FlushFolderToDisk(platform::PathFolder(base)); error != 0)
                fail(job.scanFileName, std::strerror(error));
        }
        return result;
    }
    // One page's memory serves every page of the group.
    std::vector<uint8_t> buffer = std::move(memory);
    if (upper == ".JPG") {
        for (int page = 1; page <= job.pageCount; ++page) {
            if (progress)
                progress(page);
            const std::string source = PageFileName(base, page, ".bmp");
            const std::string target = PageFileName(base, page, ".jpg");
            std::string why;
            auto dib = LoadDibFromBmp(source, &why, std::move(buffer));
            if (dib)
                buffer = std::move(*dib);
            if (dib && EncodeDibToJpeg(buffer, target, kJpegQuality, job.dpi, mode, &why)) {
                ::unlink(source.c_str());
            } else {
                fail(target, why);
                result.kept.push_back(source);
            }
        }
        return result;
    }
    if (upper == ".PDF") {
        std::vector<PdfPage> pages;
        std::vector<std::string> sources;
        for (int page = 1; page <= job.pageCount; ++page) {
            if (progress)
                progress(page);
            const std::string source = PageFileName(job.pdfTempBase, page, ".bmp");
            const std::string picture = PageFileName(job.pdfTempBase, page, ".jpg");
            sources.push_back(source);
            std::string why;
            auto dib = LoadDibFromBmp(source, &why, std::move(buffer));
            if (dib)
                buffer = std::move(*dib);
            // The page pictures are read once, while the document is written, and then
            // thrown away: they are not flushed to the disk.
            if (dib && EncodeDibToJpeg(buffer, picture, kJpegQuality, job.dpi, CreateMode::Scratch, &why))
                pages.push_back(PdfPage { picture, job.dpi });
            else
                fail(picture, why);
        }
        if (result.ok) {
            const PdfResult written = WriteJpegPdf(pages, job.scanFileName, job.replace);
            if (!written.ok)
                fail(job.scanFileName, written.error);
        }
        if (result.ok) {
            for (const std::string& source : sources)
                ::unlink(source.c_str());
            return result;
        }
        // The system may empty its temporary folder at its next start: the pages go to
        // where the user's pictures go, under the group's page names.
        result.kept = sources;
        result.keptInTemporaryFolder = true;
        const std::string name = platform::PathBaseName(base);
        for (const std::string& folder : job.keepFolders) {
            std::vector<std::string> targets;
            for (int page = 1; page <= job.pageCount; ++page)
                targets.push_back(PageFileName(JoinPath(folder, name), page, ".bmp"));
            if (!folder.empty() && MoveFilesWhole(sources, targets) == 0) {
                result.kept = targets;
                result.keptInTemporaryFolder = false;
                break;
            }
        }
        return result;
    }
    fail(job.scanFileName, "unknown format");
    return result;
}

int MoveFilesWhole(const std::vector<std::string>& files, const std::vector<std::string>& targets)
{
    if (files.size() != targets.size())
        return EINVAL;
    std::vector<std::string> made;
    std::vector<std::string> folders;
    int error = 0;
    for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
        const std::string& target = targets[i];
        if (::link(files[i].c_str(), target.c_str()) == 0) {
            made.push_back(target);
            // The file was written in place, never flushed: it is, now that it is kept.
            error = platform::FlushFileToDisk(target);
            if (std::find(folders.begin(), folders.end(), platform::PathFolder(target)) == folders.end())
                folders.push_back(platform::PathFolder(target));
            continue;
        }
        if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
            error = errno;
            break;
        }
        const int source = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (source < 0) {
            error = errno;
            break;
        }
        const NewFileResult copied = WriteNewFile(target, CreateMode::Exclusive,
            [source](int fd, std::string&) { return platform::CopyAll(source, fd); });
        ::close(source);
        if (!copied.ok)
            error = copied.ErrorNumber();
        else
            made.push_back(target);
    }
    for (const std::string& folder : folders) {
        if (error == 0)
            error = platform::FlushFolderToDisk(folder);
    }
    if (error != 0) {
        for (const std::string& target : made)
            ::unlink(target.c_str());
        return error;
    }
    for (const std::string& file : files)
        ::unlink(file.c_str());
    return 0;
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

std::optional<std::string> MakePrivateFolder()
{
    std::string folder = TemporaryFolder() + "/veltrane-scan-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return std::nullopt;
    return folder;
}

void RemovePrivateFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            ::unlink(JoinPath(folder, name).c_str());
    }
    ::rmdir(folder.c_str());
}

} // namespace veltrane::scanner
