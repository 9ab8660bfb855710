// The module veltrane-pdf.so: the PDF document of scanned pages, written with libqpdf.

#include "scanner/Pdfdocument.h"

#include "platform/Fdio.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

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

// The document's bytes into an open file, gathered into large writes. The first write
// the system refuses is kept with its reason, and nothing more is written; it never
// throws, since qpdf finishes its pipelines from destructors too.
class FileOutput : public Pipeline {
public:
    explicit FileOutput(int fd)
        : Pipeline("document", nullptr)
        , fd_(fd)
    {
        buffer_.reserve(kChunk);
    }

    void write(unsigned char const* data, size_t len) override
    {
        while (len > 0 && failure_.empty()) {
            const size_t room = kChunk - buffer_.size();
            const size_t take = len < room ? len : room;
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            len -= take;
            if (buffer_.size() == kChunk)
                flush();
        }
    }

    void finish() override { flush(); }

    // The first write the system refused, in its words; empty while none was.
    const std::string& failure() const { return failure_; }

private:
    static constexpr size_t kChunk = 1 << 16;

    void flush()
    {
        errno = 0;
        if (failure_.empty() && !veltrane::platform::WriteAll(fd_, buffer_.data(), buffer_.size()))
            failure_ = errno != 0 ? std::strerror(errno) : "the file took no more bytes";
        buffer_.clear();
    }

    int fd_;
    std::vector<unsigned char> buffer_;
    std::string failure_;
};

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

void WriteDocument(const VeltranePdfPage* pages, std::size_t count, int fd)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    for (std::size_t i = 0; i < count; ++i) {
        const VeltranePdfPage& page = pages[i];
        QPDFObjectHandle image = pdf.newStream();
        image.replaceDict(
            QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /BitsPerComponent 8 >>"));
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
        dict.replaceKey(
            "/ColorSpace", QPDFObjectHandle::newName(page.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
        image.replaceStreamData(std::make_shared<JpegFileProvider>(page.jpegPath),
            QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());

        const std::string w = Number(page.widthPoints);
        const std::string h = Number(page.heightPoints);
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
    FileOutput output(fd);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&output);
    // The pictures go as they are, and the content streams stay readable.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setStaticID(false);
    writer.write();
    if (!output.failure().empty())
        throw std::runtime_error(output.failure());
    // A picture that could not be read is only a warning to qpdf, which writes on
    // without it: here it is a document that failed.
    if (pdf.anyWarnings())
        throw std::runtime_error("a page's picture could not be read");
}

} // namespace

extern "C" int VeltraneWritePdf(
    const VeltranePdfPage* pages, std::size_t count, int fd, char* error, std::size_t errorSize)
{
    // No exception leaves the module: the caller sees a result and a reason.
    try {
        WriteDocument(pages, count, fd);
        return 0;
    } catch (const std::exception& e) {
        if (errorSize > 0) {
            std::strncpy(error, e.what(), errorSize - 1);
            error[errorSize - 1] = '\0';
        }
    } catch (...) {
        if (errorSize > 0) {
            std::strncpy(error, "the PDF could not be written", errorSize - 1);
            error[errorSize - 1] = '\0';
        }
    }
    return -1;
}
