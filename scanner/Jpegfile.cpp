#include "scanner/Jpegfile.h"

#include "scanner/Dibfile.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace veltrane::scanner {

namespace {

    // libjpeg's error manager with a way back: error_exit jumps to the setjmp of the
    // function that called libjpeg. Those functions hold no C++ object across the calls
    // that may jump, so nothing is skipped on the way out.
    struct JumpingErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf back;
        char message[JMSG_LENGTH_MAX];
    };

    extern "C" void JumpBack(j_common_ptr info)
    {
        auto* manager = reinterpret_cast<JumpingErrorManager*>(info->err);
        manager->pub.format_message(info, manager->message);
        std::longjmp(manager->back, 1);
    }

    extern "C" void NoOutput(j_common_ptr) { }

    void InstallErrorManager(JumpingErrorManager& manager, jpeg_error_mgr** slot)
    {
        *slot = jpeg_std_error(&manager.pub);
        manager.pub.error_exit = JumpBack;
        manager.pub.output_message = NoOutput;
        manager.message[0] = 0;
    }

    // The JFIF fields for a resolution: units and both densities.
    void DensityFields(int dpi, uint8_t& units, uint16_t& density)
    {
        if (dpi <= 0) {
            units = 0;
            density = 1;
        } else {
            units = 1;
            density = static_cast<uint16_t>(std::min(dpi, 65535));
        }
    }

    // The calls into libjpeg's encoder that may fail: each returns false after an error
    // (message in manager.message). They hold no C++ object across the calls that may jump.
    bool StartRowsC(jpeg_compress_struct* c, JumpingErrorManager* manager, FILE* out, uint32_t width,
        uint32_t height, int components, J_COLOR_SPACE space, int quality, int dpi)
    {
        if (setjmp(manager->back))
            return false;
        jpeg_create_compress(c);
        jpeg_stdio_dest(c, out);
        c->image_width = width;
        c->image_height = height;
        c->input_components = components;
        c->in_color_space = space;
        jpeg_set_defaults(c);
        jpeg_set_quality(c, quality, TRUE);
        c->write_JFIF_header = TRUE;
        uint16_t density = 1;
        DensityFields(dpi, c->density_unit, density);
        c->X_density = density;
        c->Y_density = density;
        // A restart marker after every row of blocks: a page that ends early is cut at one.
        c->restart_in_rows = 1;
        jpeg_start_compress(c, TRUE);
        return true;
    }

    bool WriteRowC(jpeg_compress_struct* c, JumpingErrorManager* manager, uint8_t* row)
    {
        if (setjmp(manager->back))
            return false;
        JSAMPROW rows[1] = { row };
        jpeg_write_scanlines(c, rows, 1);
        return true;
    }

    bool FinishRowsC(jpeg_compress_struct* c, JumpingErrorManager* manager)
    {
        if (setjmp(manager->back))
            return false;
        jpeg_finish_compress(c);
        return true;
    }

    // Cuts a whole JPEG file (baseline, a restart marker after each row of blocks of
    // blockRows rows) after its first rows rows: the file ends after the row of blocks
    // that holds the last of them, and its frame header states rows. 0, or an errno.
    int CutJpegAfterRows(int fd, uint32_t rows, uint32_t blockRows)
    {
        auto readAt = [fd](uint64_t at, uint8_t* into, std::size_t size) {
            return ::pread(fd, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
        };
        // The headers: the frame's, and where the scan's data begin.
        uint64_t at = 2;
        uint64_t frame = 0;
        uint64_t data = 0;
        while (data == 0) {
            uint8_t segment[4];
            if (!readAt(at, segment, sizeof segment) || segment[0] != 0xFF)
                return EINVAL;
            const uint64_t length = (segment[2] << 8) | segment[3];
            if (segment[1] == 0xC0)
                frame = at;
            if (segment[1] == 0xDA)
                data = at + 2 + length;
            at += 2 + length;
        }
        if (frame == 0)
            return EINVAL;
        // The restart marker after the last row of blocks wanted.
        const uint64_t wanted = (rows + blockRows - 1) / blockRows;
        uint64_t seen = 0;
        uint64_t cut = 0;
        std::vector<uint8_t> chunk(1u << 20);
        bool marker = false; // the chunk before ended in 0xFF
        for (uint64_t from = data; cut == 0;) {
            const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(from));
            if (got <= 0)
                break; // the file ends within the last row of blocks: nothing to cut
            for (ssize_t i = 0; i < got && cut == 0; ++i) {
                if (marker && chunk[static_cast<std::size_t>(i)] >= 0xD0 && chunk[static_cast<std::size_t>(i)] <= 0xD7
                    && ++seen == wanted)
                    cut = from + static_cast<uint64_t>(i) - 1;
                marker = chunk[static_cast<std::size_t>(i)] == 0xFF;
            }
            from += static_cast<uint64_t>(got);
        }
        const uint8_t end[2] = { 0xFF, 0xD9 };
        if (cut != 0
            && (::pwrite(fd, end, 2, static_cast<off_t>(cut)) != 2 || ::ftruncate(fd, static_cast<off_t>(cut + 2)) != 0))
            return errno;
        const uint8_t height[2] = { static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows) };
        return ::pwrite(fd, height, 2, static_cast<off_t>(frame + 5)) == 2 ? 0 : errno;
    }

    struct DecodeJob {
        FILE* in;
        int scale;
        // Filled by the first pass (header) and used by the caller to size the buffer.
        uint32_t width;
        uint32_t height;
        int components;
        uint8_t* pixels; // null: header only
        std::size_t stride; // bytes from one row of pixels to the next
    };

    bool DecodeHeaderC(jpeg_decompress_struct* d, DecodeJob* job, JumpingErrorManager* manager)
    {
        if (setjmp(manager->back))
            return false;
        jpeg_stdio_src(d, job->in);
        jpeg_read_header(d, TRUE);
        d->scale_num = 1;
        d->scale_denom = static_cast<unsigned>(job->scale);
        d->buffered_image = FALSE;
        d->do_fancy_upsampling = FALSE;
        if (d->jpeg_color_space == JCS_GRAYSCALE) {
            d->out_color_space = JCS_GRAYSCALE;
        } else {
            d->out_color_space = JCS_RGB;
        }
        jpeg_calc_output_dimensions(d);
        job->width = d->output_width;
        job->height = d->output_height;
        job->components = d->output_components;
        return true;
    }

    bool DecodePixelsC(jpeg_decompress_struct* d, DecodeJob* job, JumpingErrorManager* manager)
    {
        if (setjmp(manager->back))
            return false;
        jpeg_start_decompress(d);
        while (d->output_scanline < d->output_height) {
            JSAMPROW row = job->pixels + static_cast<std::size_t>(d->output_scanline) * job->stride;
            jpeg_read_scanlines(d, &row, 1);
        }
        jpeg_finish_decompress(d);
        return true;
    }

    bool SetError(std::string* error, const std::string& text)
    {
        if (error)
            *error = text;
        return false;
    }

    // A header of a JPEG with its JFIF APP0 segment: SOI, APP0 marker, length, "JFIF\0".
    bool HasJfifSegment(std::span<const uint8_t> head)
    {
        return head.size() >= 18 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE0
            && ((head[4] << 8) | head[5]) >= 16 && std::memcmp(&head[6], "JFIF", 5) == 0;
    }

} // namespace

int JpegStatedDpi(int dpi)
{
    uint8_t units = 0;
    uint16_t density = 1;
    DensityFields(dpi, units, density);
    return units == 1 ? density : 0;
}

struct JpegRowWriter::Encoder {
    Encoder(const std::string& path, CreateMode mode)
        : file(path, NewFileOptions(mode))
    {
        std::memset(&c, 0, sizeof c);
    }
    ~Encoder()
    {
        if (out)
            std::fclose(out);
        jpeg_destroy_compress(&c);
    }
    // The first failure, in the system's words when it left them.
    void Fail(int error, const std::string& why)
    {
        if (!failed)
            file.Fail(error, error != 0 ? std::string() : why);
        failed = true;
    }

    platform::WholeFileWriter file;
    FILE* out = nullptr;
    std::vector<uint8_t> header; // what rows reads the rows by
    std::optional<DibRows> rows;
    jpeg_compress_struct c;
    JumpingErrorManager manager;
    bool started = false;
    bool failed = false;
    bool bgr = false; // the DIB's rows go to libjpeg as they are
    std::vector<uint8_t> line; // the latest row as libjpeg takes it
    uint32_t next = 0;
    uint32_t blockRows = 8;
};

JpegRowWriter::JpegRowWriter(
    const std::string& path, CreateMode mode, std::span<const uint8_t> header, int quality, int dpi)
    : encoder_(std::make_unique<Encoder>(path, mode))
{
    Encoder& e = *encoder_;
    // The pixels are elsewhere: the header is checked against the largest file a BMP can be.
    e.header.assign(header.begin(), header.end());
    e.rows = DibRows::OpenHeader(e.header, 0xFFFFFFFFull);
    if (!e.rows) {
        e.Fail(0, "the page's bitmap cannot be read");
        return;
    }
    if (e.file.Fd() < 0) {
        e.failed = true;
        return;
    }
    // libjpeg writes through a stream of its own on a copy of the descriptor; the stream's
    // error state tells of every write that failed on the way.
    const int copy = ::fcntl(e.file.Fd(), F_DUPFD_CLOEXEC, 0);
    e.out = copy < 0 ? nullptr : ::fdopen(copy, "wb");
    if (!e.out) {
        const int error = errno;
        if (copy >= 0)
            ::close(copy);
        e.Fail(error, {});
        return;
    }
    InstallErrorManager(e.manager, &e.c.err);
    e.bgr = e.rows->RowsAreBgr();
    const int components = e.bgr ? 3 : e.rows->Components();
    const J_COLOR_SPACE space = e.bgr ? JCS_EXT_BGR : components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    e.line.resize(static_cast<std::size_t>(e.rows->Width()) * components);
    errno = 0;
    if (!StartRowsC(&e.c, &e.manager, e.out, e.rows->Width(), e.rows->Height(), components, space, quality, dpi)) {
        e.Fail(errno, e.manager.message);
        return;
    }
    e.started = true;
    e.blockRows = static_cast<uint32_t>(std::max(1, e.c.max_v_samp_factor)) * DCTSIZE;
}

JpegRowWriter::~JpegRowWriter() = default;

void JpegRowWriter::Row(const uint8_t* row)
{
    Encoder& e = *encoder_;
    if (!e.started || e.failed || e.next >= e.rows->Height())
        return;
    if (e.bgr)
        std::memcpy(e.line.data(), row, e.line.size());
    else
        e.rows->Convert(row, e.line.data());
    errno = 0;
    if (!WriteRowC(&e.c, &e.manager, e.line.data()))
        e.Fail(errno, e.manager.message);
    ++e.next;
}

NewFileResult JpegRowWriter::Finish(uint32_t rows)
{
    Encoder& e = *encoder_;
    rows = std::min(rows, e.next);
    if (e.started && !e.failed && rows == 0)
        e.Fail(0, "the page's bitmap cannot be read");
    if (e.started && !e.failed) {
        // A page that ended early is encoded to its announced height, its last row
        // repeated, and cut after its own rows below.
        errno = 0;
        while (!e.failed && e.c.next_scanline < e.c.image_height) {
            if (!WriteRowC(&e.c, &e.manager, e.line.data()))
                e.Fail(errno, e.manager.message);
        }
        if (!e.failed && !FinishRowsC(&e.c, &e.manager))
            e.Fail(errno, e.manager.message);
    }
    if (e.out) {
        errno = 0;
        const bool flushed = std::fflush(e.out) == 0 && !std::ferror(e.out);
        const int error = errno;
        const bool closed = std::fclose(e.out) == 0;
        e.out = nullptr;
        if (!flushed || !closed)
            e.Fail(flushed ? errno : error, "the picture could not be written");
    }
    if (e.started && !e.failed && rows < e.rows->Height()) {
        if (const int error = CutJpegAfterRows(e.file.Fd(), rows, e.blockRows); error != 0)
            e.Fail(error, {});
    }
    return e.file.Commit();
}

NewFileResult EncodeDibToJpeg(std::span<const uint8_t> dib, const std::string& path, int quality, int dpi,
    CreateMode mode, std::string* error)
{
    const auto rows = DibRows::Open(dib);
    if (!rows) {
        SetError(error, "the page's bitmap cannot be read");
        return platform::WriteFailure(0, "the page's bitmap cannot be read");
    }
    JpegRowWriter writer(path, mode, dib.first(static_cast<std::size_t>(rows->Layout().pixelOffset)), quality, dpi);
    for (uint32_t y = 0; y < rows->Height(); ++y)
        writer.Row(dib.data() + rows->StoredRowOffset(y));
    const NewFileResult written = writer.Finish(rows->Height());
    if (!written.ok)
        SetError(error, written.why);
    return written;
}

namespace {

    using DecodeTarget = std::function<std::optional<JpegTarget>(uint32_t width, uint32_t height, int components)>;

    // Decodes the JPEG that in holds (closed here) into what target gives.
    bool DecodeStreamInto(FILE* in, int scale, const DecodeTarget& target)
    {
        if (!in)
            return false;
        if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
            std::fclose(in);
            return false;
        }
        jpeg_decompress_struct d;
        std::memset(&d, 0, sizeof d);
        JumpingErrorManager manager;
        InstallErrorManager(manager, &d.err);
        jpeg_create_decompress(&d);
        DecodeJob job { in, scale, 0, 0, 0, nullptr, 0 };
        bool decoded = false;
        if (DecodeHeaderC(&d, &job, &manager) && job.width > 0 && job.height > 0
            && (job.components == 1 || job.components == 3)) {
            const std::optional<JpegTarget> into = target(job.width, job.height, job.components);
            if (into && into->firstRow && into->stride >= static_cast<std::size_t>(job.width) * job.components) {
                job.pixels = into->firstRow;
                job.stride = into->stride;
                decoded = DecodePixelsC(&d, &job, &manager);
            }
        }
        jpeg_destroy_decompress(&d);
        std::fclose(in);
        return decoded;
    }

    // A stream over bytes in memory, read only.
    FILE* OpenBytes(std::span<const uint8_t> bytes)
    {
        if (bytes.empty())
            return nullptr;
        return ::fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    }

    std::optional<DecodedJpeg> DecodeWhole(FILE* in, int scale)
    {
        DecodedJpeg picture;
        const bool decoded = DecodeStreamInto(in, scale, [&picture](uint32_t width, uint32_t height, int components) {
            picture.width = width;
            picture.height = height;
            picture.components = components;
            picture.pixels.resize(static_cast<std::size_t>(width) * height * components);
            return JpegTarget { picture.pixels.data(), static_cast<std::size_t>(width) * components };
        });
        if (!decoded)
            return std::nullopt;
        return picture;
    }

    std::optional<JpegInfo> ReadInfo(FILE* in)
    {
        if (!in)
            return std::nullopt;
        jpeg_decompress_struct d;
        std::memset(&d, 0, sizeof d);
        JumpingErrorManager manager;
        InstallErrorManager(manager, &d.err);
        jpeg_create_decompress(&d);
        DecodeJob job { in, 1, 0, 0, 0, nullptr, 0 };
        std::optional<JpegInfo> info;
        if (DecodeHeaderC(&d, &job, &manager))
            info = JpegInfo { d.image_width, d.image_height, d.num_components };
        jpeg_destroy_decompress(&d);
        std::fclose(in);
        return info;
    }

} // namespace

bool DecodeJpegFileInto(const std::string& path, int scale, const DecodeTarget& target)
{
    return DecodeStreamInto(std::fopen(path.c_str(), "rbe"), scale, target);
}

std::optional<DecodedJpeg> DecodeJpegFile(const std::string& path, int scale)
{
    return DecodeWhole(std::fopen(path.c_str(), "rbe"), scale);
}

std::optional<DecodedJpeg> DecodeJpegBytes(std::span<const uint8_t> jpeg, int scale)
{
    return DecodeWhole(OpenBytes(jpeg), scale);
}

std::optional<JpegInfo> ReadJpegInfoBytes(std::span<const uint8_t> jpeg)
{
    return ReadInfo(OpenBytes(jpeg));
}

std::optional<JpegInfo> ReadJpegInfo(const std::string& path)
{
    return ReadInfo(std::fopen(path.c_str(), "rbe"));
}

bool PatchJfifDensity(std::span<uint8_t> head, int dpi)
{
    if (!HasJfifSegment(head))
        return false;
    uint8_t units = 0;
    uint16_t density = 1;
    DensityFields(dpi, units, density);
    head[13] = units;
    head[14] = static_cast<uint8_t>(density >> 8);
    head[15] = static_cast<uint8_t>(density);
    head[16] = static_cast<uint8_t>(density >> 8);
    head[17] = static_cast<uint8_t>(density);
    return true;
}

int ReadJfifDensity(std::span<const uint8_t> head)
{
    if (!HasJfifSegment(head))
        return 0;
    const int y = (head[16] << 8) | head[17];
    switch (head[13]) {
    case 1: return y;
    case 2: return static_cast<int>(y * 2.54 + 0.5);
    default: return 0;
    }
}

void SetJpegDensity(const std::string& fileName, int dpi)
{
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    uint8_t head[18];
    if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && PatchJfifDensity(head, dpi)) {
        if (::pwrite(fd, head + 13, 5, 13) != 5) {
            // Silent, as the callers expect; the file keeps what it had or a torn field.
        }
    }
    ::close(fd);
}

int GetJpegDensity(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint8_t head[18];
    const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    return read ? ReadJfifDensity(head) : 0;
}

} // namespace veltrane::scanner
