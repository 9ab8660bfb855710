// The files of scanned pages without the window: the DIB checks, the JFIF fields, names,
// and conversions into folders that cannot take them (a read-only and a full file system,
// each a tmpfs in a mount namespace of its own).
#include "scan_fixture.h"

#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Pdfwriter.h"
#include "scanner/Scanfiles.h"
#include "tests/support/FakeScanDriver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::testing {
namespace {

    using scanner::CheckDib;
    using test::MakeTestDib;

    void Put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    TEST(DibCheck, HeadersThatDisagreeWithTheirBytesAreRefused)
    {
        const std::vector<uint8_t> good = MakeTestDib(10, 4, 24, 300);
        ASSERT_TRUE(CheckDib(good));
        const struct {
            const char* name;
            std::function<void(std::vector<uint8_t>&)> change;
        } cases[] = {
            { "header size 12", [](auto& b) { Put32(b, 0, 12); } },
            { "header size past the data", [](auto& b) { Put32(b, 0, 124); b.resize(100); } },
            { "width 0", [](auto& b) { Put32(b, 4, 0); } },
            { "negative width", [](auto& b) { Put32(b, 4, 0xFFFFFFF0); } },
            { "height 0", [](auto& b) { Put32(b, 8, 0); } },
            { "height INT_MIN", [](auto& b) { Put32(b, 8, 0x80000000); } },
            { "two planes", [](auto& b) { b[12] = 2; } },
            { "bit count 7", [](auto& b) { b[14] = 7; } },
            { "compression 9", [](auto& b) { Put32(b, 16, 9); } },
            { "bit fields at 24 bits", [](auto& b) { Put32(b, 16, 3); } },
            { "RLE8 at 24 bits", [](auto& b) { Put32(b, 16, 1); } },
            { "colour table past the data", [](auto& b) { Put32(b, 32, 200); } },
            { "pixels past the data", [](auto& b) { b.pop_back(); } },
            { "rows that overflow 32 bits", [](auto& b) { Put32(b, 4, 0x7FFFFFFF); Put32(b, 8, 0x7FFFFFFF); } },
            { "shorter than a header", [](auto& b) { b.resize(39); } },
        };
        for (const auto& c : cases) {
            std::vector<uint8_t> dib = good;
            c.change(dib);
            std::string why;
            EXPECT_FALSE(CheckDib(dib, &why)) << c.name;
            const int fd = ::open("/dev/null", O_WRONLY);
            EXPECT_FALSE(scanner::WriteDibFile(dib, fd)) << c.name;
            ::close(fd);
        }

        // A grey table with more colours than 8 bits allow, and a compressed DIB without
        // its image size.
        std::vector<uint8_t> grey = MakeTestDib(10, 4, 8, 300);
        Put32(grey, 32, 257);
        EXPECT_FALSE(CheckDib(grey));
        std::vector<uint8_t> rle = MakeTestDib(10, 4, 8, 300);
        Put32(rle, 16, 1);
        Put32(rle, 20, 0);
        EXPECT_FALSE(CheckDib(rle));
        // A top-down DIB is fine, and so is a short colour table.
        std::vector<uint8_t> topDown = good;
        Put32(topDown, 8, static_cast<uint32_t>(-4));
        EXPECT_TRUE(CheckDib(topDown));
        std::vector<uint8_t> shortTable = MakeTestDib(10, 4, 8, 300);
        Put32(shortTable, 32, 16);
        ASSERT_TRUE(CheckDib(shortTable));
        EXPECT_EQ(CheckDib(shortTable)->pixelOffset, 40u + 64u);
    }

    TEST(DibCheck, BmpFileHeaderFollowsTheDib)
    {
        const std::vector<uint8_t> dib = MakeTestDib(3, 2, 8, 150);
        const auto layout = CheckDib(dib);
        ASSERT_TRUE(layout);
        const std::vector<uint8_t> file = scanner::BmpFileBytes(dib, *layout);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Le32At(file, 2), file.size());
        EXPECT_EQ(Le32At(file, 10), 54u + 4u * 256u);
        EXPECT_EQ(Le32At(file, 34), 4u * 2u) << "image size of an uncompressed DIB filled in";
        EXPECT_EQ(Le32At(file, 42), 5905u);
        EXPECT_TRUE(scanner::DibFromBmpBytes(file));
        EXPECT_EQ(scanner::SaveDibToFile(std::nullopt, -1), -3);
    }

    TEST(JfifDensity, OnlyTheApp0SegmentAfterTheStartCounts)
    {
        auto jfif = [](uint8_t units, uint16_t x, uint16_t y) {
            return std::vector<uint8_t> { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, units,
                static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x), static_cast<uint8_t>(y >> 8),
                static_cast<uint8_t>(y) };
        };
        const struct {
            int dpi;
            uint8_t units;
            uint16_t density;
        } writes[] = { { 300, 1, 300 }, { 0, 0, 1 }, { -5, 0, 1 }, { 65535, 1, 65535 }, { 70000, 1, 65535 } };
        for (const auto& w : writes) {
            auto head = jfif(1, 72, 72);
            ASSERT_TRUE(scanner::PatchJfifDensity(head, w.dpi)) << w.dpi;
            EXPECT_EQ(head, jfif(w.units, w.density, w.density)) << w.dpi;
        }
        EXPECT_EQ(scanner::ReadJfifDensity(jfif(1, 300, 200)), 200);
        EXPECT_EQ(scanner::ReadJfifDensity(jfif(0, 1, 1)), 0);
        EXPECT_EQ(scanner::ReadJfifDensity(jfif(2, 118, 118)), 300) << "dots per centimetre";

        // "JFIF" elsewhere in the first bytes is not the segment.
        std::vector<uint8_t> elsewhere(64, 0);
        std::memcpy(&elsewhere[20], "JFIF", 5);
        const auto before = elsewhere;
        EXPECT_FALSE(scanner::PatchJfifDensity(elsewhere, 300));
        EXPECT_EQ(elsewhere, before);
        EXPECT_EQ(scanner::ReadJfifDensity(elsewhere), 0);
        auto exif = jfif(1, 72, 72);
        exif[3] = 0xE1;
        EXPECT_FALSE(scanner::PatchJfifDensity(exif, 300));
        EXPECT_FALSE(scanner::PatchJfifDensity(std::span<uint8_t>(exif.data(), 10), 300));
    }

    TEST(JfifDensity, FilesWithoutTheSegmentAreLeftAlone)
    {
        char folder[] = "/tmp/veltrane-jfif-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/x.jpg";
        std::ofstream(path) << "not a JPEG at all, but longer than eighteen bytes";
        const auto before = ReadBytes(path);
        scanner::SetJpegDensity(path, 300);
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(scanner::GetJpegDensity(path), 0);
        scanner::SetJpegDensity(std::string(folder) + "/missing.jpg", 300);
        EXPECT_EQ(scanner::GetJpegDensity(std::string(folder) + "/missing.jpg"), 0);
        // A real one takes the density.
        ASSERT_TRUE(scanner::EncodeDibToJpeg(MakeTestDib(8, 8, 24, 72), std::string(folder) + "/y.jpg", 75, 72,
            scanner::CreateMode::Exclusive));
        EXPECT_EQ(scanner::GetJpegDensity(std::string(folder) + "/y.jpg"), 72);
        scanner::SetJpegDensity(std::string(folder) + "/y.jpg", 600);
        EXPECT_EQ(scanner::GetJpegDensity(std::string(folder) + "/y.jpg"), 600);
        const auto small = scanner::DecodeJpegFile(std::string(folder) + "/y.jpg", 8);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->width, 1u);
        // An exclusive create never replaces a file, and a broken JPEG decodes to nothing.
        EXPECT_FALSE(scanner::EncodeDibToJpeg(MakeTestDib(8, 8, 24, 72), std::string(folder) + "/y.jpg", 75, 72,
            scanner::CreateMode::Exclusive));
        EXPECT_FALSE(scanner::DecodeJpegFile(path));
        fs::remove_all(folder);
    }

    // A page that ends before the rows it announced is saved as the rows it had, in either
    // form, grey or colour, whether it ends within a row of JPEG blocks, at the end of one,
    // or after its first row: its bitmap is a picture of those rows, and its JPEG, cut after
    // them, decodes to the very pixels of the JPEG of those rows alone (no pixel is lost or
    // changed by the cut).
    TEST(RowWriters, APageThatEndsEarlyIsSavedAsTheRowsItHad)
    {
        char folderTemplate[] = "/tmp/veltrane-rows-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        const std::string folder = folderTemplate;
        for (const int bits : { 8, 24 }) {
            // 50 x 40 pixels of noise, announced whole.
            std::vector<uint8_t> page = MakeTestDib(50, 40, bits, 300);
            const auto rows = scanner::DibRows::Open(page);
            ASSERT_TRUE(rows);
            const std::size_t pixels = static_cast<std::size_t>(rows->Layout().pixelOffset);
            uint32_t noise = 99;
            for (std::size_t i = pixels; i < page.size(); ++i) {
                noise = noise * 1103515245u + 12345u;
                page[i] = static_cast<uint8_t>(noise >> 16);
            }
            const std::span<const uint8_t> header(page.data(), pixels);
            for (const uint32_t kept : { 40u, 37u, 32u, 16u, 1u }) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(kept) + " rows");
                // The DIB of those rows alone.
                std::vector<uint8_t> alone(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(pixels));
                Put32(alone, 8, kept);
                Put32(alone, 20, static_cast<uint32_t>(kept * rows->Layout().stride));
                for (uint32_t y = 0; y < kept; ++y) {
                    const uint8_t* row = page.data() + rows->StoredRowOffset(kept - 1 - y);
                    alone.insert(alone.end(), row, row + rows->Layout().stride);
                }
                const std::string bmp = folder + "/page.bmp";
                const std::string jpg = folder + "/page.jpg";
                const std::string reference = folder + "/alone.jpg";
                scanner::BitmapRowWriter bitmap(bmp, scanner::CreateMode::Replace, header);
                scanner::JpegRowWriter jpeg(jpg, scanner::CreateMode::Replace, header, 75, 300);
                for (uint32_t y = 0; y < kept; ++y) {
                    bitmap.Row(page.data() + rows->StoredRowOffset(y));
                    jpeg.Row(page.data() + rows->StoredRowOffset(y));
                }
                ASSERT_TRUE(bitmap.Finish(kept).ok);
                ASSERT_TRUE(jpeg.Finish(kept).ok);
                const auto written = scanner::LoadDibFromBmp(bmp);
                ASSERT_TRUE(written);
                EXPECT_EQ(*written, alone);
                ASSERT_TRUE(scanner::EncodeDibToJpeg(alone, reference, 75, 300, scanner::CreateMode::Replace));
                const auto decoded = scanner::DecodeJpegFile(jpg);
                const auto expected = scanner::DecodeJpegFile(reference);
                ASSERT_TRUE(decoded && expected);
                EXPECT_EQ(decoded->height, kept);
                EXPECT_EQ(decoded->pixels, expected->pixels);
                // The rows past the page's are gone from the file, not only hidden (the
                // cut file keeps at most the rest of the page's last row of blocks).
                EXPECT_LE(ReadBytes(jpg).size(), ReadBytes(reference).size() * 5 / 4);
            }
        }
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string> { "alone.jpg", "page.bmp", "page.jpg" }));
        fs::remove_all(folder);
    }

    // The rows of a DIB from the top, as pixels (a picture's content, whatever its storing).
    std::vector<std::vector<uint8_t>> PixelRows(std::span<const uint8_t> dib)
    {
        std::vector<std::vector<uint8_t>> out;
        const auto rows = scanner::DibRows::Open(dib);
        if (!rows)
            return out;
        for (uint32_t y = 0; y < rows->Height(); ++y) {
            out.emplace_back(static_cast<std::size_t>(rows->Width()) * rows->Components());
            rows->Row(y, out.back().data());
        }
        return out;
    }

    // A page saved as its rows arrive makes the file its whole DIB makes, over a table of
    // the DIBs a scan hands over (1, 8 and 24 bits; widths whose rows are padded and one
    // whose are not; bottom-up and top-down) and every form a page is saved in: a bitmap
    // stating the group's resolution, a JPG group's JPEG, a PDF group's page picture. A
    // bottom-up page's file has the very bytes of the whole page's; a top-down page's
    // bitmap is stored the other way up, with the same pixels.
    TEST(RowWriters, APageWrittenAsItsRowsArriveIsTheWholePagesFile)
    {
        char folderTemplate[] = "/tmp/veltrane-rows-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        const std::string folder = folderTemplate;
        constexpr int kDpi = 300;
        using Form = scanner::PagePlan::Form;
        for (const int bits : { 1, 8, 24 }) {
            for (const int width : { 1, 13, 32 }) {
                for (const bool topDown : { false, true }) {
                    for (const Form form : { Form::Bitmap, Form::Jpeg, Form::PdfPage }) {
                        const std::string name = std::to_string(bits) + " bits, " + std::to_string(width)
                            + " wide, " + (topDown ? "top-down" : "bottom-up") + ", form "
                            + std::to_string(static_cast<int>(form));
                        SCOPED_TRACE(name);
                        std::vector<uint8_t> page = MakeTestDib(width, 21, bits, kDpi);
                        if (bits == 1) {
                            // Line art's two colours, 0 white and 1 black.
                            const uint8_t table[] = { 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0 };
                            page.insert(page.begin() + 40, std::begin(table), std::end(table));
                            Put32(page, 32, 2);
                        }
                        const auto layout = CheckDib(page);
                        ASSERT_TRUE(layout);
                        const std::size_t pixels = static_cast<std::size_t>(layout->pixelOffset);
                        uint32_t noise = static_cast<uint32_t>(bits * 131 + width);
                        for (std::size_t i = pixels; i < page.size(); ++i) {
                            noise = noise * 1103515245u + 12345u;
                            page[i] = static_cast<uint8_t>(noise >> 16);
                        }
                        if (topDown) {
                            // The same rows stored from the top.
                            const std::size_t stride = static_cast<std::size_t>(layout->stride);
                            std::vector<uint8_t> flipped(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(pixels));
                            for (std::size_t y = 21; y-- > 0;) {
                                const auto row = page.begin() + static_cast<std::ptrdiff_t>(pixels + y * stride);
                                flipped.insert(flipped.end(), row, row + static_cast<std::ptrdiff_t>(stride));
                            }
                            Put32(flipped, 8, static_cast<uint32_t>(-21));
                            page = std::move(flipped);
                        }
                        const std::string whole = folder + "/whole";
                        const std::string rows = folder + "/rows";
                        fs::remove(whole);
                        fs::remove(rows);
                        if (form == Form::Bitmap) {
                            const int fd = ::open(whole.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                            ASSERT_GE(fd, 0);
                            EXPECT_TRUE(scanner::WriteDibFile(page, fd, platform::DpiToPixelsPerMetre(kDpi)));
                            ::close(fd);
                        } else {
                            ASSERT_TRUE(scanner::EncodeDibToJpeg(
                                page, whole, scanner::kJpegQuality, kDpi, scanner::CreateMode::Replace)
                                    .ok);
                        }
                        scanner::PagePlan plan;
                        plan.form = form;
                        plan.file = rows;
                        plan.dpi = kDpi;
                        plan.stampBitmap = true;
                        scanner::ScannedPageFile file(plan);
                        ASSERT_TRUE(platform::FeedDibRows(page, file));
                        ASSERT_TRUE(file.Saved().ok) << file.Saved().why;
                        EXPECT_EQ(file.Saved().file, rows);
                        EXPECT_EQ(file.Failure(), 0);
                        if (form == Form::Bitmap && topDown) {
                            const auto a = scanner::LoadDibFromBmp(whole);
                            const auto b = scanner::LoadDibFromBmp(rows);
                            ASSERT_TRUE(a && b);
                            EXPECT_EQ(PixelRows(*b), PixelRows(*a));
                            EXPECT_EQ(scanner::ReadBmpResolution(rows), scanner::ReadBmpResolution(whole));
                        } else {
                            EXPECT_EQ(ReadBytes(rows), ReadBytes(whole));
                        }
                    }
                }
            }
        }
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string> { "rows", "whole" }));
        fs::remove_all(folder);
    }

    TEST(ScanNames, PathsAndSuffixes)
    {
        EXPECT_EQ(scanner::JoinPath("/a/b", "c"), "/a/b/c");
        EXPECT_EQ(scanner::JoinPath("/a/b/", "c"), "/a/b/c");
        EXPECT_EQ(scanner::GroupBase("/a/x.jpg.d/Name.jpg"), "/a/x.jpg.d/Name");
        EXPECT_EQ(scanner::GroupBase("/a/Name.jpg.jpg"), "/a/Name.jpg");
        EXPECT_EQ(scanner::ExtensionOf("/a.b/Name"), "");
        EXPECT_EQ(scanner::PageFileName("/p/N", 1, ".bmp"), "/p/N.bmp");
        EXPECT_EQ(scanner::PageFileName("/p/N", 12, ".jpg"), "/p/N_12.jpg");
        EXPECT_TRUE(scanner::IsPlainName("Picture"));
        EXPECT_TRUE(scanner::IsPlainName("..Picture"));
        for (const char* bad : { "", ".", "..", "a/b", "/abs" })
            EXPECT_FALSE(scanner::IsPlainName(bad)) << bad;
        EXPECT_EQ(scanner::PdfPoints(2480, 300), 2480 * 72.0 / 300);
        EXPECT_EQ(scanner::PdfPoints(2480, 0), 2480.0);
    }

    // Saves into a file system that cannot take them, each in a mount namespace of its own
    // (the test runs itself again through unshare).
    class ScanFaultTest : public ::testing::Test {
    protected:
        static bool InOwnMountNamespace() { return RunInOwnMountNamespace(); }

        void TearDown() override
        {
            if (!mounted_.empty()) {
                ::umount2(mounted_.c_str(), MNT_DETACH);
                ::rmdir(mounted_.c_str());
            }
        }

        // A fresh folder for a mount: its own name, since /tmp is shared with other
        // copies of the test that may run at the same time (a folder removed by one would
        // take the other's mount away).
        static std::string MountPoint(const std::string& prefix)
        {
            std::string folder = prefix + "-XXXXXX";
            return mkdtemp(folder.data()) ? folder : std::string();
        }

        void MountSmallTmpfs(const std::string& where, const char* size, unsigned long flags = 0)
        {
            ASSERT_FALSE(where.empty()) << std::strerror(errno);
            fs::create_directories(where);
            ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", flags, (std::string("size=") + size).c_str()), 0)
                << std::strerror(errno);
            mounted_ = where;
        }

        std::string mounted_;
    };

    // A whole page saved by its plan, its rows handed over as a scan hands them.
    scanner::SavedPage SaveWholePage(std::span<const uint8_t> dib, const scanner::PagePlan& plan)
    {
        scanner::ScannedPageFile file(plan);
        EXPECT_TRUE(platform::FeedDibRows(dib, file));
        return file.Saved();
    }

    // A page of noise: its JPEG is about as large as its bitmap's first blocks.
    std::vector<uint8_t> NoisePage(int width, int height)
    {
        std::vector<uint8_t> dib = MakeTestDib(width, height, 24, 300);
        uint32_t noise = 12345;
        for (std::size_t i = 40; i < dib.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            dib[i] = static_cast<uint8_t>(noise >> 16);
        }
        return dib;
    }

    // A page saved into a folder that cannot take it (read-only, or full) is not saved and
    // leaves nothing there, in every form: no torn picture, no temporary file, and a JPG
    // group's page whose bitmap cannot be written either is said by its picture's name.
    TEST_F(ScanFaultTest, APageThatItsFolderCannotTakeLeavesNothingThere)
    {
        if (!InOwnMountNamespace())
            return;
        const struct {
            const char* name;
            unsigned long flags;
            bool fill;
            int error;
        } folders[] = { { "read-only", MS_RDONLY, false, EROFS }, { "full", 0, true, ENOSPC } };
        const std::vector<uint8_t> page = NoisePage(200, 200);
        for (const auto& f : folders) {
            SCOPED_TRACE(f.name);
            const std::string folder = MountPoint("/tmp/veltrane-scan-fault");
            MountSmallTmpfs(folder, "400k", f.flags);
            if (f.fill)
                FillFileSystem(folder);
            const auto before = FilesIn(folder);
            using Form = scanner::PagePlan::Form;
            const scanner::PagePlan plans[] = {
                { Form::Bitmap, folder + "/Name.bmp", "", false, 300, true },
                { Form::Jpeg, folder + "/Name.jpg", folder + "/Name.bmp", false, 300, true },
                { Form::Jpeg, folder + "/Name.jpg", folder + "/Name.bmp", true, 300, true },
            };
            for (const scanner::PagePlan& plan : plans) {
                const scanner::SavedPage saved = SaveWholePage(page, plan);
                EXPECT_FALSE(saved.ok) << plan.file;
                EXPECT_EQ(saved.failed, plan.file);
                EXPECT_EQ(saved.why, std::strerror(f.error));
                EXPECT_EQ(FilesIn(folder), before) << plan.file;
            }
            ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
            ::rmdir(folder.c_str());
            mounted_.clear();
        }
    }

    // A document on a full disk: no page, or every byte refused, is a document that
    // failed, with the system's reason, and no document and no temporary file stay.
    TEST_F(ScanFaultTest, ADocumentThatDoesNotFitLeavesNothing)
    {
        if (!InOwnMountNamespace())
            return;
        const std::string folder = MountPoint("/tmp/veltrane-scan-full");
        MountSmallTmpfs(folder, "400k");
        FillFileSystem(folder);
        const auto pdf = scanner::WriteJpegPdf({}, folder + "/Empty.pdf", false);
        EXPECT_FALSE(pdf.ok);
        EXPECT_FALSE(fs::exists(folder + "/Empty.pdf"));

        const auto pages = scanner::PrivateFolder::Make();
        ASSERT_TRUE(pages);
        std::vector<scanner::PdfPage> pictures;
        for (int page = 1; page <= 3; ++page) {
            const std::string picture = scanner::PageFileName(pages->Path() + "/Name", page, ".jpg");
            ASSERT_TRUE(scanner::EncodeDibToJpeg(MakeTestDib(200, 200, 24, 300, static_cast<uint8_t>(page)), picture,
                75, 300, scanner::CreateMode::Exclusive));
            pictures.push_back({ picture, 300 });
        }
        const auto before = FilesIn(folder);
        for (const bool replace : { false, true }) {
            const auto document = scanner::WriteJpegPdf(pictures, folder + "/Name.pdf", replace);
            EXPECT_FALSE(document.ok) << replace;
            EXPECT_EQ(document.error, std::strerror(ENOSPC)) << replace;
            EXPECT_EQ(FilesIn(folder), before) << replace;
        }
    }

    // A PDF group whose document cannot be written keeps its page pictures: moved to the
    // first keep folder that takes them all, else left in their private folder, which is
    // then renamed out of the clearing of abandoned ones; the result names them where they
    // are.
    TEST_F(ScanFaultTest, APdfGroupThatCannotBeWrittenKeepsItsPagePictures)
    {
        if (!InOwnMountNamespace())
            return;
        const std::string folder = MountPoint("/tmp/veltrane-scan-ro");
        MountSmallTmpfs(folder, "64k", MS_RDONLY);
        char keepTemplate[] = "/tmp/veltrane-scan-keep-XXXXXX";
        ASSERT_NE(mkdtemp(keepTemplate), nullptr);
        const std::string keep = keepTemplate;
        for (const bool keepFolder : { true, false }) {
            SCOPED_TRACE(keepFolder ? "a keep folder takes them" : "none does");
            auto pages = scanner::PrivateFolder::Make();
            ASSERT_TRUE(pages);
            const std::string base = pages->Path() + "/Name";
            for (int page = 1; page <= 2; ++page)
                ASSERT_TRUE(SaveWholePage(MakeTestDib(200, 200, 24, 300, static_cast<uint8_t>(page)),
                    { scanner::PagePlan::Form::PdfPage, scanner::PageFileName(base, page, ".jpg"), "", false, 300 })
                                .ok);
            const std::vector<std::string> keepFolders = keepFolder
                ? std::vector<std::string> { folder, keep }
                : std::vector<std::string> { folder };
            const auto pdf = scanner::FinishGroup({ folder + "/Name.pdf", base, 2, 300, false, keepFolders });
            EXPECT_FALSE(pdf.ok);
            EXPECT_EQ(pdf.failed, std::vector<std::string> { folder + "/Name.pdf" });
            EXPECT_EQ(pdf.keptInTemporaryFolder, !keepFolder);
            ASSERT_EQ(pdf.kept.size(), 2u);
            if (keepFolder) {
                EXPECT_EQ(pdf.kept, (std::vector<std::string> { keep + "/Name.jpg", keep + "/Name_2.jpg" }));
            } else {
                EXPECT_NE(pdf.kept[0].find("/veltrane-kept-"), std::string::npos) << pdf.kept[0];
                pages->Release();
                scanner::ClearAbandonedPrivateFolders();
            }
            for (const std::string& kept : pdf.kept)
                EXPECT_TRUE(scanner::DecodeJpegFile(kept)) << kept;
            EXPECT_TRUE(FilesIn(folder).empty());
            if (!keepFolder)
                fs::remove_all(fs::path(pdf.kept[0]).parent_path());
        }
        fs::remove_all(keep);
    }

    // What a program killed while it scanned left in the temporary folder is cleared: the
    // private folders that nobody holds. A folder a live program holds stays, and so do
    // the pages kept for the user, another user's folder, a link, a file, and names that
    // are not quite the program's.
    TEST(PrivateFolders, OnlyThoseNobodyHoldsAreCleared)
    {
        char tmpTemplate[] = "/tmp/veltrane-private-XXXXXX";
        ASSERT_NE(mkdtemp(tmpTemplate), nullptr);
        const std::string tmp = tmpTemplate;
        const char* savedTmp = std::getenv("TMPDIR");
        const std::string previous = savedTmp ? savedTmp : "";
        setenv("TMPDIR", tmp.c_str(), 1);
        auto folderWithAPage = [&tmp](const std::string& name) {
            fs::create_directories(tmp + "/" + name);
            std::ofstream(tmp + "/" + name + "/Name.jpg") << "a page";
            return tmp + "/" + name;
        };
        auto held = scanner::PrivateFolder::Make();
        ASSERT_TRUE(held);
        std::ofstream(held->Path() + "/Name.jpg") << "a page being scanned";
        auto released = scanner::PrivateFolder::Make();
        ASSERT_TRUE(released);
        const std::string releasedPath = released->Path();
        released->Release();
        const std::string abandoned = folderWithAPage("veltrane-scan-Ab12Cd");
        const std::vector<std::string> staying { folderWithAPage("veltrane-kept-Ab12Cd"),
            folderWithAPage("veltrane-scan-Ab12C"), folderWithAPage("veltrane-scan-Ab12Cd.x"),
            folderWithAPage("veltrane-scan-Zz99Yy-other") };
        const std::string othersFolder = folderWithAPage("veltrane-scan-Ot12Hr");
        ASSERT_EQ(::chown(othersFolder.c_str(), 65534, 65534), 0) << std::strerror(errno);
        const std::string linkTarget = folderWithAPage("elsewhere");
        fs::create_directory_symlink(linkTarget, tmp + "/veltrane-scan-Li12Nk");
        std::ofstream(tmp + "/veltrane-scan-Fi12Le") << "a file";

        scanner::ClearAbandonedPrivateFolders();
        EXPECT_FALSE(fs::exists(abandoned));
        EXPECT_FALSE(fs::exists(releasedPath));
        EXPECT_TRUE(fs::exists(held->Path() + "/Name.jpg")) << "a live program's folder";
        for (const std::string& folder : staying)
            EXPECT_TRUE(fs::exists(folder + "/Name.jpg")) << folder;
        EXPECT_TRUE(fs::exists(othersFolder + "/Name.jpg"));
        EXPECT_TRUE(fs::exists(linkTarget + "/Name.jpg"));
        EXPECT_TRUE(fs::is_symlink(tmp + "/veltrane-scan-Li12Nk"));
        EXPECT_TRUE(fs::exists(tmp + "/veltrane-scan-Fi12Le"));
        // The program's own end removes its folder.
        const std::string heldPath = held->Path();
        held.reset();
        EXPECT_FALSE(fs::exists(heldPath));

        if (savedTmp)
            setenv("TMPDIR", previous.c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(tmp);
    }

    TEST(PdfWriter, ATargetThatAppearsMeanwhileIsNotReplaced)
    {
        char folder[] = "/tmp/veltrane-pdf-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string picture = std::string(folder) + "/p.jpg";
        ASSERT_TRUE(scanner::EncodeDibToJpeg(MakeTestDib(20, 10, 8, 100), picture, 75, 100,
            scanner::CreateMode::Exclusive));
        const std::string target = std::string(folder) + "/doc.pdf";
        std::ofstream(target) << "someone else's";
        EXPECT_FALSE(scanner::WriteJpegPdf({ { picture, 100 } }, target, false).ok);
        EXPECT_EQ(ReadBytes(target).size(), 14u);
        EXPECT_TRUE(scanner::WriteJpegPdf({ { picture, 100 } }, target, true).ok);
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string> { "doc.pdf", "p.jpg" })) << "no temporary left";
        int status = 0;
        const std::string info = RunCommand("pdfinfo '" + target + "'", status);
        EXPECT_NE(info.find("14.4 x 7.2 pts"), std::string::npos) << info;
        const std::string images = RunCommand("pdfimages -list '" + target + "'", status);
        EXPECT_NE(images.find("gray"), std::string::npos) << images;
        // No page limit: 130 pages, each its own picture.
        std::vector<scanner::PdfPage> many(130, scanner::PdfPage { picture, 100 });
        const std::string big = std::string(folder) + "/many.pdf";
        EXPECT_TRUE(scanner::WriteJpegPdf(many, big, false).ok);
        EXPECT_NE(RunCommand("pdfinfo '" + big + "'", status).find("Pages:           130"), std::string::npos);
        RunCommand("qpdf --check '" + big + "' >/dev/null 2>&1", status);
        EXPECT_EQ(status, 0);
        fs::remove(big);
        // A picture that is no JPEG gives no document.
        std::ofstream(std::string(folder) + "/bad.jpg") << "nope";
        EXPECT_FALSE(scanner::WriteJpegPdf({ { std::string(folder) + "/bad.jpg", 100 } }, target, true).ok);
        fs::remove_all(folder);
    }

    // A new picture or document is made with the permissions a plain create gives it,
    // the user's file mode mask applied, whatever the format. The masks 027 and 077 give
    // other permissions than the mask the writer falls back on (022); 002 tells a create
    // with 0644 from one with 0666.
    TEST(NewFile, ANewFileFollowsTheUsersFileModeMask)
    {
        char folder[] = "/tmp/veltrane-mask-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string picture = std::string(folder) + "/p.jpg";
        const std::vector<uint8_t> dib = MakeTestDib(20, 10, 8, 100);
        const struct {
            mode_t mask;
            fs::perms made;
        } cases[] = {
            { 027, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read },
            { 077, fs::perms::owner_read | fs::perms::owner_write },
            { 002,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                    | fs::perms::others_read },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mask);
            const mode_t saved = ::umask(c.mask);
            EXPECT_TRUE(scanner::EncodeDibToJpeg(dib, picture, 75, 100, scanner::CreateMode::Exclusive));
            EXPECT_TRUE(scanner::WriteJpegPdf({ { picture, 100 } }, std::string(folder) + "/doc.pdf", false).ok);
            ::umask(saved);
            EXPECT_EQ(fs::status(picture).permissions(), c.made);
            EXPECT_EQ(fs::status(std::string(folder) + "/doc.pdf").permissions(), c.made);
            fs::remove(picture);
            fs::remove(std::string(folder) + "/doc.pdf");
        }
        fs::remove_all(folder);
    }

} // namespace
} // namespace veltrane::testing
