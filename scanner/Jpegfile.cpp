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

    // What the C-only encoder needs, prepared by its C++ caller.
    struct EncodeJob {
        FILE* out;
        DibRows* rows;
        uint8_t* line;
        int quality;
        int dpi;
    };

    // Runs libjpeg; returns false after an error (message in manager.message).
    bool EncodeC(EncodeJob* job, JumpingErrorManager* manager)
    {
        jpeg_compress_struct c;
        std::memset(&c, 0, sizeof c);
        InstallErrorManager(*manager, &c.err);
        if (setjmp(manager->back)) {
            jpeg_destroy_compress(&c);
            return false;
        }
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, job->out);
        c.image_width = job->rows->Width();
        c.image_height = job->rows->Height();
        c.input_components = job->rows->Components();
        c.in_color_space = c.input_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, job->quality, TRUE);
        c.write_JFIF_header = TRUE;
        uint16_t density = 1;
        DensityFields(job->dpi, c.density_unit, density);
        c.X_density = density;
        c.Y_density = density;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            job->rows->Row(c.next_scanline, job->line);
            JSAMPROW row = job->line;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        return true;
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

bool EncodeDibToJpeg(std::span<const uint8_t> dib, const std::string& path, int quality, int dpi, CreateMode mode,
    std::string* error)
{
    auto rows = DibRows::Open(dib);
    if (!rows)
        return SetError(error, "the page's bitmap cannot be read");
    std::vector<uint8_t> line(static_cast<std::size_t>(rows->Width()) * rows->Components());
    const NewFileResult written = WriteNewFile(path, mode, [&](int fd, std::string& why) {
        // libjpeg writes through a stream of its own on a copy of the descriptor; the
        // stream's error state tells of every write that failed on the way.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE* out = copy < 0 ? nullptr : ::fdopen(copy, "wb");
        if (!out) {
            const int saved = errno;
            if (copy >= 0)
                ::close(copy);
            errno = saved;
            return false;
        }
        EncodeJob job { out, &*rows, line.data(), quality, dpi };
        JumpingErrorManager manager;
        bool ok = EncodeC(&job, &manager);
        int saved = ok ? 0 : errno;
        if (!ok)
            why = manager.message;
        if (ok && (std::fflush(out) != 0 || std::ferror(out))) {
            ok = false;
            saved = errno;
        }
        if (std::fclose(out) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        // A write that failed inside libjpeg is told by the system's words when it left them.
        if (!ok && saved != 0)
            why = std::strerror(saved);
        errno = saved;
        return ok;
    });
    if (!written.ok)
        return SetError(error, written.why);
    return true;
}

bool DecodeJpegFileInto(const std::string& path, int scale,
    const std::function<std::optional<JpegTarget>(uint32_t width, uint32_t height, int components)>& target)
{
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8)
        return false;
    FILE* in = std::fopen(path.c_str(), "rbe");
    if (!in)
        return false;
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

std::optional<DecodedJpeg> DecodeJpegFile(const std::string& path, int scale)
{
    DecodedJpeg picture;
    const bool decoded
        = DecodeJpegFileInto(path, scale, [&picture](uint32_t width, uint32_t height, int components) {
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

std::optional<JpegInfo> ReadJpegInfo(const std::string& path)
{
    FILE* in = std::fopen(path.c_str(), "rbe");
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
