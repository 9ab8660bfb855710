/*
 * Stands in for the platform scan driver with a scripted one: FakeScanDriver keeps a
 * FakeScanScript and its counters under one mutex, and each Open hands out a FakeScanDevice that
 * reads and changes that script through a friend reference. A device moves through the script's
 * pages one per Start, and a read returns the current page's DIB or JPEG bytes after four steps of
 * progress. The onStart and onRead callbacks are copied under the lock and called outside it, so a
 * callback can call the driver's locked getters without deadlocking on the non-recursive mutex.
 * MakeTestDib builds the page bytes that a script carries.
 */
#include "tests/support/FakeScanDriver.h"

#include <algorithm>
#include <cmath>

namespace veltrane::test {

using platform::ScanStatus;

std::vector<uint8_t> MakeTestDib(int width, int height, int bits, int dpi, uint8_t value)
{
    // Rows are padded to whole 32-bit words: 3 pixels at 24 bits give (72 + 31) / 32 = 3 words, a
    // stride of 12 bytes.
    const uint32_t stride = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
    // Only the 8-bit form carries a palette, 256 four-byte entries after the 40-byte header, so
    // its pixels start at byte 1064.
    const uint32_t colours = bits == 8 ? 256 : 0;
    const uint32_t header = 40 + 4 * colours;
    // Every byte starts as value; the header and palette are then written over it, which leaves
    // the pixels filled.
    std::vector<uint8_t> dib(header + stride * height, value);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Dots per inch become pixels per metre, rounded: 300 dpi gives 11811.1 + 0.5, truncated to
    // 11811.
    const uint32_t ppm = static_cast<uint32_t>(std::trunc(static_cast<long double>(dpi) * 39.37 + 0.5L));
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    // The plane count (1) goes in the low 16 bits and the bit count in the high 16, as two
    // little-endian 16-bit fields.
    put32(12, 1 | (static_cast<uint32_t>(bits) << 16));
    put32(16, 0);
    put32(20, stride * height);
    put32(24, ppm);
    put32(28, ppm);
    put32(32, colours);
    put32(36, 0);
    // A grey ramp: entry i holds i in each of its three colour bytes.
    for (uint32_t i = 0; i < colours; ++i)
        put32(40 + 4 * i, (i << 16) | (i << 8) | i);
    return dib;
}

class FakeScanDevice : public platform::ScanDevice {
public:
    // The device keeps a reference to the driver, so the driver must outlive every device it
    // opened.
    explicit FakeScanDevice(FakeScanDriver& driver)
        : driver_(driver)
    {
    }

    ScanStatus SetOptions(const platform::ScanOptions& options) override
    {
        if (!options.Source.empty()) {
            std::lock_guard lock(driver_.mutex_);
            const auto& offered = driver_.script_.sourceChoices;
            // A script without source choices ignores the Source option; an unknown source is
            // refused before any resolution is set.
            if (!offered.empty()) {
                if (std::find(offered.begin(), offered.end(), options.Source) == offered.end())
                    return ScanStatus::Inval;
                driver_.script_.source = options.Source;
            }
        }
        // The lock's scope has ended here, which SetResolution needs because it takes the same
        // mutex again; a resolution of zero or less leaves the current one as it is.
        if (options.Resolution > 0)
            return SetResolution(options.Resolution);
        return ScanStatus::Good;
    }
    platform::ScanChoices Choices() override
    {
        std::lock_guard lock(driver_.mutex_);
        platform::ScanChoices choices;
        choices.Sources = driver_.script_.sourceChoices;
        choices.Source = driver_.script_.source;
        choices.Modes = { "Color", "Gray" };
        // The mode follows the scripted bit depth: 24 is Color, and anything else is Gray.
        choices.Mode = driver_.script_.bits == 24 ? "Color" : "Gray";
        choices.MinResolution = 50;
        choices.MaxResolution = 1200;
        choices.Resolution = driver_.script_.resolution;
        return choices;
    }
    bool OffersJpeg() override
    {
        std::lock_guard lock(driver_.mutex_);
        return driver_.script_.offersJpeg;
    }
    ScanStatus ReadPageWithProgress(std::vector<uint8_t>& dib, const platform::ReadProgress& progress) override
    {
        return readAs(dib, progress, false);
    }
    ScanStatus ReadJpegPage(std::vector<uint8_t>& jpeg, const platform::ReadProgress& progress) override
    {
        return readAs(jpeg, progress, true);
    }
    double Resolution() override
    {
        std::lock_guard lock(driver_.mutex_);
        return driver_.script_.resolution;
    }
    ScanStatus SetResolution(double dpi) override
    {
        std::lock_guard lock(driver_.mutex_);
        driver_.asked_.push_back(dpi);
        // The asked value is recorded as given, while readBack decides what the source keeps: a
        // readBack that rounds down to hundreds turns 333 into 300 here, and AskedResolutions
        // still shows 333.
        driver_.script_.resolution = driver_.script_.readBack ? driver_.script_.readBack(dpi) : dpi;
        return ScanStatus::Good;
    }
    int BitsPerPixel() override
    {
        std::lock_guard lock(driver_.mutex_);
        return driver_.script_.bits;
    }
    int PixelsPerLine() override { return -1; }
    int Lines() override { return -1; }
    bool IsFeeder() override
    {
        std::lock_guard lock(driver_.mutex_);
        return driver_.script_.feeder;
    }
    ScanStatus Start() override
    {
        std::function<void(int)> onStart;
        int start = 0;
        {
            std::lock_guard lock(driver_.mutex_);
            onStart = driver_.script_.onStart;
            // The callback gets the number this Start will have; starts_ only grows after the
            // callback returns, so Starts() inside the callback still shows the earlier count.
            start = driver_.starts_ + 1;
        }
        if (onStart)
            onStart(start);
        std::lock_guard lock(driver_.mutex_);
        ++driver_.starts_;
        // next_ belongs to the device, so each newly opened device begins again at the first page;
        // a Start past the last page still counts.
        if (next_ >= driver_.script_.pages.size())
            return ScanStatus::NoDocs;
        // The page advances whatever its startStatus is, so a failing Start still uses up that
        // page.
        current_ = next_++;
        return driver_.script_.pages[current_].startStatus;
    }
    // The progress function is empty, so all four steps pass.
    ScanStatus ReadPage(std::vector<uint8_t>& dib) override { return readAs(dib, {}, false); }
    void Cancel() override { }
    std::string StatusText(ScanStatus status) override { return platform::ScanStatusName(status); }

private:
    // A page told in four steps of progress; a step that is refused ends it Cancelled.
    ScanStatus readAs(std::vector<uint8_t>& out, const platform::ReadProgress& progress, bool jpeg)
    {
        std::function<void(int)> onRead;
        {
            std::lock_guard lock(driver_.mutex_);
            onRead = driver_.script_.onRead;
            ++reads_;
        }
        if (onRead)
            onRead(reads_);
        std::vector<uint8_t> page;
        {
            std::lock_guard lock(driver_.mutex_);
            const FakePage& scripted = driver_.script_.pages.at(current_);
            // A scripted read failure returns before any progress is reported and leaves out
            // unchanged.
            if (scripted.readStatus != ScanStatus::Good)
                return scripted.readStatus;
            page = jpeg ? scripted.jpeg : scripted.dib;
        }
        // For a 1000-byte page the progress sees 250, 500, 750 and 1000 of 1000; a refusal at any
        // step leaves out unchanged.
        for (uint64_t step = 1; step <= 4; ++step)
            if (progress && !progress(page.size() * step / 4, page.size()))
                return ScanStatus::Cancelled;
        out = std::move(page);
        return ScanStatus::Good;
    }

    // Counts the reads through this device, from 1, and is handed to onRead.
    int reads_ = 0;
    FakeScanDriver& driver_;
    std::size_t next_ = 0;
    std::size_t current_ = 0;
};

bool FakeScanDriver::Available()
{
    std::lock_guard lock(mutex_);
    return script_.available;
}

FakeScanDriver::FakeScanDriver(FakeScanScript script)
    : script_(std::move(script))
{
}

std::vector<platform::TW_IDENTITY> FakeScanDriver::Sources()
{
    std::lock_guard lock(mutex_);
    ++listings_;
    return script_.sources;
}

std::unique_ptr<platform::ScanDevice> FakeScanDriver::Open(const std::string&, ScanStatus& status)
{
    {
        std::lock_guard lock(mutex_);
        ++opens_;
        status = script_.openStatus;
        if (status != ScanStatus::Good)
            return nullptr;
    }
    return std::make_unique<FakeScanDevice>(*this);
}

std::vector<double> FakeScanDriver::AskedResolutions()
{
    std::lock_guard lock(mutex_);
    return asked_;
}

int FakeScanDriver::SourceListings()
{
    std::lock_guard lock(mutex_);
    return listings_;
}

int FakeScanDriver::Opens()
{
    std::lock_guard lock(mutex_);
    return opens_;
}

int FakeScanDriver::Starts()
{
    std::lock_guard lock(mutex_);
    return starts_;
}

} // namespace veltrane::test
