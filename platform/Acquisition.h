#pragma once
// Image acquisition as the scan windows see it: a TWAIN-style component over a scanner
// driver layer. The component lists the sources, takes one as its data source, and on
// Acquire opens it and transfers pages on a worker thread; the window hears of each page
// through events that run on the GUI thread (Workerthread.h's synchronised calls), and
// takes the page as a packed device-independent bitmap (DIB: a 40-byte information
// header, the colour table, bottom-up rows padded to 4 bytes).
//
// The scanner driver layer is the host's (SANE, Sanescandriver.h) unless another is
// installed (tests install a scripted fake). SANE is started on first use, never before:
// IsTwainDriverAvailable and InitTWAIN only tell that the library is there.
//
// No Qt here.

#include "platform/Workerthread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane::platform {

// A fixed-point number of the TWAIN standard: a signed whole part and a fraction in
// 1/65536.
struct TW_FIX32 {
    int16_t Whole = 0;
    uint16_t Frac = 0;
};

// The image information of the next page, as a TWAIN source reports it.
struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    int32_t ImageWidth = 0; // pixels; -1 when the source cannot tell before the transfer
    int32_t ImageLength = 0;
    int16_t SamplesPerPixel = 0;
    int16_t BitsPerSample[8] = {};
    int16_t BitsPerPixel = 0;
    uint16_t Planar = 0;
    int16_t PixelType = 0; // 0 black and white, 1 grey, 2 RGB
    uint16_t Compression = 0;
};

// A source as the data source manager lists it. ProductName is the caption (at most 33
// bytes, as in the standard's 34-byte field); DeviceName is the driver's name for it.
struct TW_IDENTITY {
    std::string Manufacturer;
    std::string ProductFamily;
    std::string ProductName;
    std::string DeviceName;

    bool operator==(const TW_IDENTITY&) const = default;
};

// The data source manager's enumeration messages and return codes.
inline constexpr uint16_t MSG_GETFIRST = 4;
inline constexpr uint16_t MSG_GETNEXT = 5;
inline constexpr uint16_t TWRC_SUCCESS = 0;
inline constexpr uint16_t TWRC_FAILURE = 1;
inline constexpr uint16_t TWRC_ENDOFLIST = 7;

// How a driver call ended, with the scanner statuses that SANE names.
enum class ScanStatus {
    Good,
    Unsupported,
    Cancelled,
    DeviceBusy,
    Inval,
    Eof,
    Jammed,
    NoDocs,
    CoverOpen,
    IoError,
    NoMem,
    AccessDenied,
    Other,
};

// "SANE_STATUS_JAMMED" and so on, for traces and tests.
std::string ScanStatusName(ScanStatus status);

// What the source's own settings dialog chooses: empty texts and zero numbers leave the
// device's value. Extra holds further options by name ("test-picture").
struct ScanOptions {
    std::string Source; // "Flatbed", "Automatic Document Feeder"
    std::string Mode; // "Color", "Gray", "Lineart"
    int Depth = 0;
    double Resolution = 0;
    std::vector<std::pair<std::string, std::string>> Extra;
};

// What a device's own settings dialog may offer, and what is set now.
struct ScanChoices {
    std::vector<std::string> Sources; // empty: the device has no choice of source
    std::vector<std::string> Modes;
    std::vector<int> Resolutions; // listed values; empty when the device takes a range
    int MinResolution = 0; // the range; both 0 when there is none
    int MaxResolution = 0;
    std::string Source;
    std::string Mode;
    double Resolution = 0;
};

// A page read's progress: the bytes read so far and the bytes of the page (0 when the
// device cannot tell). Returning false ends the read, which then ends Cancelled.
using ReadProgress = std::function<bool(uint64_t done, uint64_t total)>;

// One opened scanner. Every call but Cancel comes from one thread at a time; Cancel may
// come from any thread while a Start or ReadPage runs.
class ScanDevice {
public:
    virtual ~ScanDevice() = default;

    // The device's sources, modes and resolutions with their values now.
    virtual ScanChoices Choices() { return {}; }
    // ReadPage telling its progress; a device that cannot tell reports the page once read.
    virtual ScanStatus ReadPageWithProgress(std::vector<uint8_t>& dib, const ReadProgress& progress)
    {
        const ScanStatus status = ReadPage(dib);
        if (status == ScanStatus::Good && progress && !progress(dib.size(), dib.size()))
            return ScanStatus::Cancelled;
        return status;
    }
    // A device that compresses its pages itself hands them over as JPEG files' bytes.
    virtual bool OffersJpeg() { return false; }
    virtual ScanStatus ReadJpegPage(std::vector<uint8_t>& /*jpeg*/, const ReadProgress& /*progress*/)
    {
        return ScanStatus::Unsupported;
    }

    // Applies the options it can; a value the device does not offer is refused
    // (Inval), an option it lacks is left out.
    virtual ScanStatus SetOptions(const ScanOptions& options) = 0;
    // The resolution it will scan at, in dpi (0 when unknown).
    virtual double Resolution() = 0;
    // Asks for a resolution; the device may take a near value (read it back).
    virtual ScanStatus SetResolution(double dpi) = 0;
    // The bits per pixel of the DIB a page will arrive as (1, 8 or 24), and the page
    // size when known before the scan (-1 when not).
    virtual int BitsPerPixel() = 0;
    virtual int PixelsPerLine() = 0;
    virtual int Lines() = 0;
    // The pages come from a document feeder: another Start may give another page.
    virtual bool IsFeeder() = 0;
    // Starts the next page; NoDocs when the feeder is empty.
    virtual ScanStatus Start() = 0;
    // Reads the started page whole into a packed DIB carrying dpi.
    virtual ScanStatus ReadPage(std::vector<uint8_t>& dib) = 0;
    // Ends the scan in progress (or the batch after its last page).
    virtual void Cancel() = 0;
    // A text for the last failure, as the driver words it.
    virtual std::string StatusText(ScanStatus status) = 0;
};

// The host's scanner drivers.
class ScanDriverApi {
public:
    virtual ~ScanDriverApi() = default;
    // The library is present (does not start it).
    virtual bool Available() = 0;
    // The sources, in the driver's order (starts the library on first use).
    virtual std::vector<TW_IDENTITY> Sources() = 0;
    // Opens a source by its DeviceName; null with status set on failure.
    virtual std::unique_ptr<ScanDevice> Open(const std::string& deviceName, ScanStatus& status) = 0;
};

// A source option's value names a document feeder ("Automatic Document Feeder", "ADF
// Front"), by SANE's wording.
bool IsFeederSource(const std::string& source);

// A source's caption as the standard's 34-byte field holds it: at most 33 bytes, cut
// before a character that would not fit whole (UTF-8).
std::string CaptionWithin(const std::string& text, std::size_t bytes = 33);
// Captions that two sources share are told apart: the second becomes caption + " 2", the
// third + " 3" and so on, the caption shortened so that the whole stays within 33 bytes.
void MakeCaptionsUnique(std::vector<TW_IDENTITY>& sources);

// The process-wide scanner driver: SANE unless another is installed (tests).
ScanDriverApi& ScanDriver();
// Installs a driver for the process; nullptr goes back to the host's. The driver must
// outlive every component that uses it.
void InstallScanDriver(ScanDriverApi* driver);

// TW_FIX32 to int, whole + fraction / 65536 truncated, and back (fraction 0).
int Fix32ToInt(TW_FIX32 value);
TW_FIX32 IntToFix32(int value);
TW_FIX32 DoubleToFix32(double value);
double Fix32ToDouble(TW_FIX32 value);

// The acquisition component (the scan window's Ombrel). For the GUI thread, but for the
// events, which the worker hands to it.
class TwainComponent {
public:
    // driver: null takes the process-wide one at each use.
    explicit TwainComponent(ScanDriverApi* driver = nullptr);
    ~TwainComponent();
    TwainComponent(const TwainComponent&) = delete;
    TwainComponent& operator=(const TwainComponent&) = delete;

    // Events, run on the GUI thread while the worker waits: before each page, after each
    // page, when a transfer failed, when the source's own window was closed.
    std::function<void()> OnScanStart;
    std::function<void()> OnScanReady;
    std::function<void()> OnScanCancel;
    std::function<void()> OnScanClose;

    // What the source's own settings dialog starts from; with a dialog installed (below)
    // Acquire lets it change them.
    ScanOptions SourceSettings;
    // Pages wanted from one Acquire (the standard's transfer count); -1 all the feeder has.
    int XferCount = -1;
    // The source's own window: shown by Acquire on the GUI thread before the scan; false
    // when the user closed it without scanning (the source is then not enabled).
    std::function<bool(ScanOptions&)> SourceUi;

    bool IsTwainDriverAvailable();
    bool InitTWAIN();

    // The data source manager's identity enumeration: TWRC_SUCCESS with the next source,
    // TWRC_ENDOFLIST past the last. MSG_GETFIRST reads the list afresh.
    uint16_t DsmIdentity(uint16_t msg, TW_IDENTITY& identity);
    void SetDataSource(const TW_IDENTITY& identity);
    std::optional<TW_IDENTITY> DataSource() const;

    // Opens the data source, applies SourceSettings, shows SourceUi, and starts the
    // transfer of the pages; true when the source is then enabled. Pages arrive as events.
    bool Acquire();
    bool IsDataSourceEnabled() const { return enabled_.load(); }
    bool IsDataSourceOpen() const { return open_.load(); }
    // Both end a transfer in progress; on the GUI thread outside an event they wait for
    // the worker to end. Inside an event they only ask it to end.
    void DisableDataSource();
    void CloseDataSource();

    // The next page's information; false without an open source.
    bool GetImageInfo(TW_IMAGEINFO& info);
    // Sets the X and Y resolution of the source from info (the rest is read-only).
    bool SetImageInfo(const TW_IMAGEINFO& info);
    // With true, no further page is transferred; the worker ends without an event.
    void SetCanel(bool cancel);
    // The last page's DIB, handed over once (empty when that transfer failed or was taken).
    std::optional<std::vector<uint8_t>> GetBmpHandle();
    // No further page follows the last one delivered.
    bool IsLastPage() const { return lastPage_.load(); }

    // Why the last transfer failed (OnScanCancel): the status and the driver's words.
    ScanStatus LastStatus() const;
    std::string LastErrorText() const;

private:
    class TransferThread;
    ScanDriverApi& driver() const;
    void endWorker(bool wait);
    void runTransfer(TransferThread& thread);
    void raise(const std::function<void()>& event);

    ScanDriverApi* driver_;
    bool initialised_ = false;
    std::vector<TW_IDENTITY> sources_;
    std::size_t nextSource_ = 0;
    std::optional<TW_IDENTITY> dataSource_;

    mutable std::mutex mutex_; // guards device_, page_, status_, errorText_
    std::shared_ptr<ScanDevice> device_;
    std::optional<std::vector<uint8_t>> page_;
    ScanStatus status_ = ScanStatus::Good;
    std::string errorText_;
    std::unique_ptr<TransferThread> worker_;
    std::atomic<bool> enabled_ { false };
    std::atomic<bool> open_ { false };
    std::atomic<bool> cancel_ { false };
    std::atomic<bool> lastPage_ { false };
    // The thread running an event handler, while one runs.
    std::atomic<std::thread::id> eventThread_ {};
};

} // namespace veltrane::platform
