#include "scanner/Pdfwriter.h"

#include "platform/Sharedlibrary.h"
#include "scanner/Jpeginfo.h"
#include "scanner/Pdfdocument.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::scanner {

namespace {

    std::string FolderOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

} // namespace

double PdfPoints(uint32_t pixels, int dpi)
{
    if (dpi <= 0)
        return pixels;
    return pixels * 72.0 / dpi;
}

PdfResult WriteJpegPdf(const std::vector<PdfPage>& pages, const std::string& target, bool replace)
{
    PdfResult result;
    if (pages.empty()) {
        result.error = "no page";
        return result;
    }
    std::string temp = FolderOf(target) + "/.veltrane-pdf-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // mkstemp's file is private; the document is an ordinary file of the user's.
    ::fchmod(fd, 0644);
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        result.error = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return result;
    }
    bool written = false;
    std::vector<VeltranePdfPage> document;
    for (const PdfPage& page : pages) {
        const auto info = ReadJpegInfo(page.jpegPath);
        if (!info || info->width == 0 || info->height == 0
            || (info->components != 1 && info->components != 3)) {
            result.error = page.jpegPath + " is no JPEG picture";
            break;
        }
        document.push_back({ page.jpegPath.c_str(), info->width, info->height, info->components,
            PdfPoints(info->width, page.dpi), PdfPoints(info->height, page.dpi) });
    }
    if (document.size() == pages.size()) {
        std::string why;
        VeltraneWritePdfFunction* write
            = platform::ModuleFunction<VeltraneWritePdfFunction>(kPdfModuleFile, kPdfWriteFunction, why);
        if (write == nullptr) {
            result.error = "PDF output is not available (" + why + ")";
        } else {
            char error[512] = {};
            written = write(document.data(), document.size(), out, error, sizeof error) == 0;
            if (!written)
                result.error = error;
        }
    }
    if (written && (std::fflush(out) != 0 || ::fsync(fd) != 0)) {
        written = false;
        result.error = std::strerror(errno);
    }
    if (std::fclose(out) != 0 && written) {
        written = false;
        result.error = std::strerror(errno);
    }
    if (written) {
        int renamed;
        if (replace) {
            renamed = ::rename(temp.c_str(), target.c_str());
        } else {
            renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            if (renamed != 0 && errno == EINVAL) {
                // A file system without the no-replace rename: a hard link refuses an
                // existing name just the same.
                renamed = ::link(temp.c_str(), target.c_str());
            }
        }
        if (renamed != 0) {
            written = false;
            result.error = std::strerror(errno);
        }
    }
    ::unlink(temp.c_str());
    result.ok = written;
    return result;
}

} // namespace veltrane::scanner
