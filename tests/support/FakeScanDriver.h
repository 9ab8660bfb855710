#pragma once
// A scripted scanner driver for the acquisition layer's tests: one source whose pages,
// statuses and resolution read-back are set by the test. Installed with
// platform::InstallScanDriver or handed to a TwainComponent.

#include "platform/Acquisition.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::test {

// One step of the script: a page that arrives, or a status that a Start or a read gives.
struct FakePage {
    std::vector<uint8_t> dib; // used when status is Good
    platform::ScanStatus startStatus = platform::ScanStatus::Good;
    platform::ScanStatus readStatus = platform::ScanStatus::Good;
    std::vector<uint8_t> jpeg {}; // the page as JPEG bytes, for a source that offers them
};

struct FakeScanScript {
    std::vector<platform::TW_IDENTITY> sources { { "Mintra", "flatbed scanner", "Mintra Scanmate 7", "fake:0" } };
    platform::ScanStatus openStatus = platform::ScanStatus::Good;
    std::vector<FakePage> pages; // a feeder gives them one per Start; NoDocs after the last
    bool feeder = true;
    int bits = 24;
    double resolution = 300;
    // What the source takes when asked for a resolution (default: exactly that).
    std::function<double(double asked)> readBack;
    // The library is there (IsTwainDriverAvailable).
    bool available = true;
    // The source option's values (none: the device has no such option) and its value.
    std::vector<std::string> sourceChoices;
    std::string source;
    // The source hands its pages over as JPEG bytes too.
    bool offersJpeg = false;
    // Runs as each page read begins, with the count of reads so far (from 1).
    std::function<void(int read)> onRead;
    // Runs as each Start begins, with the count of starts so far (from 1).
    std::function<void(int start)> onStart;
};

// A grey (8-bit) or colour (24-bit) DIB of width x height filled with value, at dpi.
std::vector<uint8_t> MakeTestDib(int width, int height, int bits, int dpi, uint8_t value = 0x80);

class FakeScanDriver : public platform::ScanDriverApi {
public:
    explicit FakeScanDriver(FakeScanScript script = {});

    bool Available() override;
    std::vector<platform::TW_IDENTITY> Sources() override;
    std::unique_ptr<platform::ScanDevice> Open(const std::string& deviceName, platform::ScanStatus& status) override;

    // Every resolution asked for, in order.
    std::vector<double> AskedResolutions();
    int Starts();
    // How often the sources were listed and a source opened.
    int SourceListings();
    int Opens();
    FakeScanScript& script() { return script_; }

private:
    friend class FakeScanDevice;
    std::mutex mutex_;
    FakeScanScript script_;
    std::vector<double> asked_;
    int starts_ = 0;
    int listings_ = 0;
    int opens_ = 0;
};

} // namespace veltrane::test
