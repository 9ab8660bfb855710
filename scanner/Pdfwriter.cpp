#include "scanner/Pdfwriter.h"

#include "scanner/Jpeginfo.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::scanner {

namespace {

    // Hands one picture file to the writer at the time it writes the image's stream.
    class JpegFileProvider : public QPDFObjectHandle::StreamDataProvider {
    public:
        explicit JpegFileProvider(std::string path)
            : StreamDataProvider(true)
            , path_(std::move(path))
        {
        }

        bool provideStreamData(QPDFObjGen const&, Pipeline* pipeline, bool, bool) override
        {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            unsigned char buffer[65536];
            bool ok = true;
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    ok = false;
                    break;
                }
                if (n == 0)
                    break;
                pipeline->write(buffer, static_cast<size_t>(n));
            }
            ::close(fd);
            pipeline->finish();
            return ok;
        }

    private:
        std::string path_;
    };

    std::string FolderOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string Number(double value)
    {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text.precision(6);
        text << std::fixed << value;
        std::string s = text.str();
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.'))
            s.pop_back();
        return s;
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
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper document(pdf);
        for (const PdfPage& page : pages) {
            const auto info = ReadJpegInfo(page.jpegPath);
            if (!info || info->width == 0 || info->height == 0 || (info->components != 1 && info->components != 3))
                throw std::runtime_error(page.jpegPath + " is no JPEG picture");
            QPDFObjectHandle image = pdf.newStream();
            image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /BitsPerComponent 8 >>"));
            QPDFObjectHandle dict = image.getDict();
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(info->width));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(info->height));
            dict.replaceKey(
                "/ColorSpace", QPDFObjectHandle::newName(info->components == 1 ? "/DeviceGray" : "/DeviceRGB"));
            image.replaceStreamData(std::make_shared<JpegFileProvider>(page.jpegPath),
                QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());

            const std::string w = Number(PdfPoints(info->width, page.dpi));
            const std::string h = Number(PdfPoints(info->height, page.dpi));
            // The picture fills the page; the graphics state is kept around it.
            const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q\n";
            QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im1", image);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle box = QPDFObjectHandle::parse("[0 0 " + w + " " + h + "]");
            QPDFObjectHandle pageDict = QPDFObjectHandle::parse("<< /Type /Page >>");
            pageDict.replaceKey("/MediaBox", box);
            pageDict.replaceKey("/CropBox", box.shallowCopy());
            pageDict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
            pageDict.replaceKey("/Contents", contents);
            pageDict.replaceKey("/Resources", resources);
            document.addPage(pdf.makeIndirectObject(pageDict), false);
        }
        QPDFWriter writer(pdf);
        writer.setOutputFile("scan", out, false);
        // The pictures go as they are, and the content streams stay readable.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setStaticID(false);
        writer.write();
        written = true;
    } catch (const std::exception& e) {
        result.error = e.what();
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
