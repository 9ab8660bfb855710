// Pages as the scan window writes them, pixel for pixel beside what SANE's own scanimage
// makes of the same settings of the `test` backend: colour, grey, line art and 16-bit
// samples (whose high byte the page keeps), the rows top first.
#include "scan_fixture.h"

#include "scanner/Dibfile.h"

#include <cstdio>
#include <sstream>

namespace veltrane::testing {
namespace {

    using ScanPixelsTest = ScanTest;

    // A PNM picture of scanimage's: its kind (4 bitmap, 5 grey, 6 colour), size, largest
    // sample value and the samples.
    struct Pnm {
        int kind = 0;
        int width = 0;
        int height = 0;
        int maxValue = 1;
        std::vector<uint8_t> samples;
    };

    std::optional<Pnm> ReadPnm(const std::string& bytes)
    {
        std::istringstream in(bytes);
        std::string magic;
        in >> magic;
        if (magic.size() != 2 || magic[0] != 'P')
            return std::nullopt;
        Pnm pnm;
        pnm.kind = magic[1] - '0';
        auto number = [&in](int& value) {
            in >> std::ws;
            while (in.peek() == '#') {
                std::string comment;
                std::getline(in, comment);
                in >> std::ws;
            }
            return static_cast<bool>(in >> value);
        };
        if (!number(pnm.width) || !number(pnm.height) || (pnm.kind != 4 && !number(pnm.maxValue)))
            return std::nullopt;
        in.get();
        pnm.samples.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return pnm;
    }

    TEST_F(ScanPixelsTest, PagesAreScanimagesPixelsInTheirDibRows)
    {
        const struct {
            const char* name;
            const char* mode;
            int depth;
            int bits; // of the page's DIB
        } cases[] = {
            { "colour", "Color", 8, 24 },
            { "grey", "Gray", 8, 8 },
            { "line art", "Gray", 1, 1 },
            { "16-bit colour", "Color", 16, 24 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fs::remove_all(pictures_);
            fs::create_directories(pictures_);
            auto& window = MakeWindow();
            window.Ombrel.SourceSettings.Source = "Flatbed";
            window.Ombrel.SourceSettings.Mode = c.mode;
            window.Ombrel.SourceSettings.Depth = c.depth;
            window.Ombrel.SourceSettings.Resolution = 75;
            window.Ombrel.SourceSettings.Extra = { { "test-picture", "Color pattern" }, { "tl-x", "0" },
                { "tl-y", "0" }, { "br-x", "37" }, { "br-y", "23" } };
            window.FileNameEdit->setText("Page");
            Format(window, 1);
            ASSERT_TRUE(ScanAndWait(window));
            ASSERT_EQ(window.PageCount, 1);
            const auto dib = scanner::LoadDibFromBmp(PicturePath("Page.bmp"));
            ASSERT_TRUE(dib);
            const auto layout = scanner::CheckDib(*dib);
            ASSERT_TRUE(layout);
            EXPECT_EQ(layout->bits, c.bits);

            int status = 0;
            const std::string command = "scanimage -d test:0 --source Flatbed --mode " + std::string(c.mode)
                + " --depth " + std::to_string(c.depth)
                + " --resolution 75 --test-picture 'Color pattern' -l 0 -t 0 -x 37 -y 23 --format=pnm "
                  "2>/dev/null";
            const auto pnm = ReadPnm(RunCommand(command, status));
            ASSERT_EQ(status, 0);
            ASSERT_TRUE(pnm);
            ASSERT_EQ(pnm->width, layout->width);
            ASSERT_EQ(static_cast<uint32_t>(pnm->height), layout->rows());
            const int channels = pnm->kind == 6 ? 3 : 1;
            const std::size_t sampleBytes = pnm->maxValue > 255 ? 2 : 1;
            const std::size_t rowBytes = pnm->kind == 4
                ? (static_cast<std::size_t>(pnm->width) + 7) / 8
                : static_cast<std::size_t>(pnm->width) * channels * sampleBytes;
            ASSERT_EQ(pnm->samples.size(), rowBytes * pnm->height);
            int differing = 0;
            for (int y = 0; y < pnm->height; ++y) {
                // The DIB is bottom-up: the picture's row y is stored rows - 1 - y from the start.
                const uint8_t* stored
                    = dib->data() + layout->pixelOffset + (layout->rows() - 1 - y) * layout->stride;
                const uint8_t* row = pnm->samples.data() + y * rowBytes;
                for (std::size_t i = 0;
                     i < (pnm->kind == 4 ? rowBytes : static_cast<std::size_t>(pnm->width) * channels); ++i) {
                    // PNM samples run red, green, blue and, at 16 bits, high byte first; a
                    // colour DIB runs blue, green, red.
                    const std::size_t pixel = i / channels;
                    const std::size_t channel = i % channels;
                    const uint8_t expected = row[(pixel * channels + channel) * sampleBytes];
                    const uint8_t got = channels == 3 ? stored[pixel * 3 + (2 - channel)] : stored[i];
                    differing += expected != got;
                }
            }
            EXPECT_EQ(differing, 0);
            window_.reset();
        }
    }

} // namespace
} // namespace veltrane::testing
