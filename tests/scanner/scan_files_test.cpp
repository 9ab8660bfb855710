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

    // Conversions into a file system that cannot take them, each in a mount namespace of
    // its own (the test runs itself again through unshare).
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

        void MountSmallTmpfs(const std::string& where, const char* size)
        {
            ASSERT_FALSE(where.empty()) << std::strerror(errno);
            fs::create_directories(where);
            ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()), 0)
                << std::strerror(errno);
            mounted_ = where;
        }

        // Writes pages .bmp of the group base, each a 200 x 200 colour page.
        static void WritePages(const std::string& base, int pages)
        {
            for (int page = 1; page <= pages; ++page) {
                const int fd = ::open(scanner::PageFileName(base, page, ".bmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_TRUE(scanner::WriteDibFile(MakeTestDib(200, 200, 24, 300, static_cast<uint8_t>(page)), fd));
                ::close(fd);
            }
        }

        std::string mounted_;
    };

    TEST_F(ScanFaultTest, AReadOnlyFolderKeepsEveryPageAndReportsNoSuccess)
    {
        if (!InOwnMountNamespace())
            return;
        const std::string folder = MountPoint("/tmp/veltrane-scan-ro");
        MountSmallTmpfs(folder, "4m");
        WritePages(folder + "/Name", 2);
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        const auto jpg = scanner::ConvertGroup({ folder + "/Name.jpg", "", 2, 300, false, {} });
        EXPECT_FALSE(jpg.ok);
        EXPECT_EQ(jpg.failed, (std::vector<std::string> { folder + "/Name.jpg", folder + "/Name_2.jpg" }));
        EXPECT_EQ(jpg.kept, (std::vector<std::string> { folder + "/Name.bmp", folder + "/Name_2.bmp" }));
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string> { "Name.bmp", "Name_2.bmp" }));

        // A PDF group whose pages are elsewhere: the document cannot be written, the pages stay.
        const auto pages = scanner::MakePrivateFolder();
        ASSERT_TRUE(pages);
        WritePages(*pages + "/Name", 2);
        const auto pdf = scanner::ConvertGroup({ folder + "/Name.pdf", *pages + "/Name", 2, 300, false, {} });
        EXPECT_FALSE(pdf.ok);
        EXPECT_EQ(pdf.kept, (std::vector<std::string> { *pages + "/Name.bmp", *pages + "/Name_2.bmp" }));
        EXPECT_TRUE(fs::exists(*pages + "/Name.bmp"));
        EXPECT_TRUE(fs::exists(*pages + "/Name_2.bmp"));
        scanner::RemovePrivateFolder(*pages);
    }

    TEST_F(ScanFaultTest, AFullFileSystemKeepsTheBitmapsThatCouldNotBeConverted)
    {
        if (!InOwnMountNamespace())
            return;
        const std::string folder = MountPoint("/tmp/veltrane-scan-full");
        MountSmallTmpfs(folder, "400k");
        WritePages(folder + "/Name", 3);
        FillFileSystem(folder);
        const auto jpg = scanner::ConvertGroup({ folder + "/Name.jpg", "", 3, 300, false, {} });
        EXPECT_FALSE(jpg.ok);
        EXPECT_EQ(jpg.kept.size(), 3u);
        for (const std::string& kept : jpg.kept)
            EXPECT_TRUE(scanner::LoadDibFromBmp(kept)) << kept << " is whole";
        for (const std::string& failed : jpg.failed)
            EXPECT_FALSE(fs::exists(failed)) << "no torn " << failed;

        const auto pdf = scanner::WriteJpegPdf({}, folder + "/Empty.pdf", false);
        EXPECT_FALSE(pdf.ok);
        EXPECT_FALSE(fs::exists(folder + "/Empty.pdf"));

        // A document of pages from elsewhere: every byte refused is a document that
        // failed, with the system's reason, and no document and no temporary file stay.
        const auto pages = scanner::MakePrivateFolder();
        ASSERT_TRUE(pages);
        std::vector<scanner::PdfPage> pictures;
        for (int page = 1; page <= 3; ++page) {
            const std::string picture = scanner::PageFileName(*pages + "/Name", page, ".jpg");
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
        scanner::RemovePrivateFolder(*pages);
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
