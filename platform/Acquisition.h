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
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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
    // No SANE status: the page ended before its first whole line.
    EmptyPage,
};

// "SANE_STATUS_JAMMED" and so on, for traces and tests.
std::string ScanStatusName(ScanStatus status);

// Why a page was refused by the program itself, where no status of the driver says it
// (the driver's status is then NoMem or Unsupported): the scan windows word it.
//
// CutShort is no refusal: the page was kept with the lines that arrived (the driver's
// status is then Good), and the user is told.
struct PageRefusal {
    enum class Kind {
        TooLarge, // the page would take bytes, more than a page may (kMaxPageBytes)
        NoPixels, // its lines have pixelsPerLine (0 or less) pixels
        ShortLines, // a line of pixelsPerLine pixels takes bytes, and its lines hold bytesPerLine
        NoMemory, // the memory for the page could not be had
        Failed, // an error inside the program ended the page
        Depth, // its samples have depth bits, neither 1, 8 nor 16
        ColourAtOneBit, // colour pixels of 1 bit
        FramesDisagree, // the frames of a three-pass page differ in width or depth
        FrameColours, // a three-pass page's frames are not one red, one green and one blue
        NoLastFrame, // more frames came than a page has (none said it was the last)
        NoProgress, // the scanner sent nothing for seconds
        CutShort, // lines of the announced lines arrived; the page was kept with them
    };
    Kind kind = Kind::Failed;
    uint64_t bytes = 0;
    int pixelsPerLine = 0;
    int bytesPerLine = 0;
    // Colour pixels and the bits of a sample, for the words of ShortLines and Depth.
    bool colour = false;
    int depth = 0;
    int seconds = 0;
    int64_t lines = 0;
    int64_t announced = 0;

    bool operator==(const PageRefusal&) const = default;
};
// What an exception that ended a page stands for: NoMemory for memory that could not be
// had, Failed for any other; the status it ends the page with in status.
PageRefusal RefusalOfException(std::exception_ptr error, ScanStatus& status);

// The part of the bed a page is scanned from, in millimetres from the bed's top left
// corner: the left and top edges and the right and bottom ones.
struct ScanArea {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;

    bool operator==(const ScanArea&) const = default;
};

// What the source's own settings dialog chooses: empty texts and zero numbers leave the
// device's value, and so does no area. Extra holds further options by name
// ("test-picture").
struct ScanOptions {
    std::string Source; // "Flatbed", "Automatic Document Feeder"
    std::string Mode; // "Color", "Gray", "Lineart"
    int Depth = 0;
    double Resolution = 0;
    std::optional<ScanArea> Area;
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
    // The scan area now, when the device has one in millimetres, and the bed it lies in
    // (the smallest left and top, the largest right and bottom the device takes).
    std::optional<ScanArea> Area;
    ScanArea Bed;
};

// The settings a device has now, as its settings dialog starts from them.
ScanOptions OptionsNow(const ScanChoices& choices);
// The settings that made gives (its texts that are not empty, its numbers above 0, its
// area) over those in options; Extra stays as it is.
void OverlayOptions(ScanOptions& options, const ScanOptions& made);

// A page read's progress: the bytes read so far and the bytes of the page (0 when the
// device cannot tell). Returning false ends the read, which then ends Cancelled.
using ReadProgress = std::function<bool(uint64_t done, uint64_t total)>;

// A page's rows as they are read, for a receiver that writes them out as they come
// instead of holding the whole page: Begin with the page's DIB headers (its information
// header and colour table; the height they state is the rows announced), then its rows
// from the top, each as the DIB stores it, and End with the rows the page had (fewer than
// announced when it ended early). The bytes handed over live only for the call: a sink
// copies what it keeps. A read that fails ends without End: the sink then leaves nothing
// behind when it goes, or at Abort, which the transfer calls. Begin, Row and End come from
// the thread that reads the page (a device's own, OpenOnDeviceThread), one at a time; Abort
// and Failure once the read has ended or was given up.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void Begin(std::span<const uint8_t> header) = 0;
    virtual void Row(const uint8_t* row) = 0;
    virtual void End(uint32_t rows) = 0;
    virtual void Abort() = 0;
    // After End: 0 when the receiver kept the page, else why not (an errno).
    virtual int Failure() const = 0;
};
// Hands a whole packed DIB (a 40-byte header, uncompressed, bottom-up or top-down) to a
// sink a row at a time; false, with nothing handed over, for bytes that are no such DIB.
bool FeedDibRows(std::span<const uint8_t> dib, PageSink& sink);

// How long a page read may go on without a byte before it is given up (IoError, with
// the refusal NoProgress), and on a device's line (OpenOnDeviceThread) any call but a
// start without an answer: 30 seconds unless set otherwise (tests set it short).
std::chrono::milliseconds NoProgressBound();
void SetNoProgressBound(std::chrono::milliseconds bound);
// The refusal of a page given up so: NoProgress, with the bound in whole seconds.
PageRefusal NoProgressRefusal();

// One opened scanner. Its calls come from one thread at a time, but for StopIfIdle,
// Abandon and StatusText, which any thread may call at any time.
class ScanDevice {
public:
    virtual ~ScanDevice() = default;

    // Ends the page being read once it delivers nothing (a read that waits for bytes or
    // gets none ends Cancelled), and, on a device whose calls run on a thread of their
    // own (OpenOnDeviceThread), every other call in progress or to come at once. For
    // good: the device is at its end. A page that delivers is read to its end.
    virtual void StopIfIdle() { }
    // Ends every call in progress or to come at once (Cancelled), delivering or not; only
    // a device whose calls run on a thread of their own can (the others do nothing).
    virtual void Abandon() { }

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
    // ReadPageWithProgress with the page's rows handed to sink as they are read; a device
    // that cannot hand them over so reads the page whole first.
    virtual ScanStatus ReadPageInto(PageSink& sink, const ReadProgress& progress)
    {
        std::vector<uint8_t> dib;
        const ScanStatus status = ReadPageWithProgress(dib, progress);
        if (status == ScanStatus::Good)
            FeedDibRows(dib, sink);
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
    // Why the last page read was refused by the driver itself (nothing when it was not).
    virtual std::optional<PageRefusal> LastRefusal() const { return std::nullopt; }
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
    // The driver's words for a status that no opened device tells (a failed Open).
    virtual std::string StatusText(ScanStatus status) { return ScanStatusName(status); }
};

// A scanner device whose every call runs on a thread of its own, the device's line: the
// driver's open, the settings, the starts, the reads, the cancel and the close. No call
// that may block on a device then runs on the GUI thread, on either scanning path.
//
// A caller waits for its call's end. On the GUI thread the wait keeps the windows live: it
// runs the message pump (platform/MessagePump.h) every few milliseconds, and a read's
// progress is told on the calling thread, between two turns of the pump (the report of a
// page's last bytes waits for the caller's answer, which may still refuse the page). A
// call ends early, Cancelled, when
// - the device was abandoned (Abandon), a call in progress or to come; a read in
//   progress is refused at its next bytes;
// - a stop was asked (StopIfIdle) and the call has done nothing for StopGrace() since
//   the stop, or since it was asked (a read: delivered nothing); any call asked
//   afterwards but a read at once;
// - the open's giveUp said so.
// A call but a start that has gone on without an answer (a read: without a byte) for
// NoProgressBound() ends IoError, with the refusal NoProgress, and leaves the device
// lost: its backend no longer answers, and every later call ends so at once. A call that
// ended early goes on on the line, unheard of. The device's end, its cancel
// when a page was started and its close, runs on the line after its last call, never
// waited for: a backend that never comes back keeps its line, never its caller. Such a
// line is left behind when the process ends (the process's end ends it).
//
// An open of a device waits, on its line, until the line of the device's previous opening
// has closed it (at most NoProgressBound()): the device is then free again.
// (platform/Scandevicethread.cpp)

// How long a call may do nothing after a stop before it is given up: a page that
// delivers is read to its end, a start that comes back soon is heard. 2 seconds unless
// set otherwise (tests set it long where a call must be heard).
std::chrono::milliseconds StopGrace();
void SetStopGrace(std::chrono::milliseconds grace);

// Opens the driver's device of that name on a line of its own; null with status set when
// it cannot be opened, when the open went on without an answer for NoProgressBound()
// (IoError), or when giveUp (asked between turns of the wait) said so (Cancelled).
std::unique_ptr<ScanDevice> OpenOnDeviceThread(ScanDriverApi& driver, const std::string& deviceName,
    ScanStatus& status, const std::function<bool()>& giveUp = {});

// The driver's sources, listed on a thread of their own while the caller waits (the GUI
// thread serving its events meanwhile); none when the listing went on without an answer
// for NoProgressBound(). The driver outlives the listing: a given-up listing goes on with
// it on its thread.
std::vector<TW_IDENTITY> SourcesOnOwnThread(ScanDriverApi& driver);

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
// A backend's number as TW_FIX32: brought into the type's range (-32768 to just below
// 32768), nothing (0) for a value that is no number.
TW_FIX32 DoubleToFix32(double value);
double Fix32ToDouble(TW_FIX32 value);

// trunc(dpi x 39.37 + 0.5): the pixels per metre that a bitmap's header carries for a
// resolution, 39.37 multiplied in extended precision (150 dpi gives 5905). A resolution
// that is no number or not above 0 gives 0; one whose figure would not fit the header's
// signed 32-bit field gives the largest that does.
uint32_t DpiToPixelsPerMetre(double dpi);
// A backend's resolution as a whole number of dpi, rounded: 0 for one that is no number
// or not above 0, at most the largest int.
int DpiAsInt(double dpi);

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
    // The receiver's sink for the page about to be read, asked on the transfer's own
    // thread after OnScanStart: the page's rows go to it as they are read (the receiver
    // writes its file as they come, away from the GUI thread), and the page is never held
    // whole; GetBmpHandle then hands over an empty DIB for it. The receiver keeps the sink;
    // none (or no function) takes the page as a whole DIB. An exception ends the batch as
    // a failed transfer.
    std::function<PageSink*()> OnPageRows;

    // What the source starts from at every Acquire, before its own settings dialog.
    ScanOptions SourceSettings;
    // Pages wanted from one Acquire (the standard's transfer count); -1 all the feeder has.
    int XferCount = -1;
    // The source's own settings dialog: shown by Acquire on the GUI thread before the
    // scan, over what the device offers, with chosen holding its settings now; false when
    // the user cancelled it (the source is then not enabled and LastStatus is Cancelled).
    // What it chose is the source's starting point at the next Acquire.
    std::function<bool(const ScanChoices& offered, ScanOptions& chosen)> SourceUi;

    bool IsTwainDriverAvailable();
    bool InitTWAIN();

    // The data source manager's identity enumeration: TWRC_SUCCESS with the next source,
    // TWRC_ENDOFLIST past the last. MSG_GETFIRST reads the list afresh.
    uint16_t DsmIdentity(uint16_t msg, TW_IDENTITY& identity);
    void SetDataSource(const TW_IDENTITY& identity);
    std::optional<TW_IDENTITY> DataSource() const;

    // Opens the data source, applies SourceSettings, shows SourceUi, and starts the
    // transfer of the pages; true when the source is then enabled. Pages arrive as events.
    // The device is opened and set on a thread of its own (OpenOnDeviceThread, platform/Acquisition.h),
    // the caller's windows live meanwhile; a StopAfterPage meanwhile ends the Acquire as
    // cancelled (LastStatus Cancelled).
    bool Acquire();
    bool IsDataSourceEnabled() const { return enabled_.load(); }
    bool IsDataSourceOpen() const { return open_.load(); }
    // Both end a transfer in progress: the device's calls end at once (a page being read
    // is lost), and on the GUI thread outside an event they wait for the worker, which
    // then ends soon. Inside an event they only ask it to end. The device's own end, its
    // cancel and close, runs on the device's thread, never waited for.
    void DisableDataSource();
    void CloseDataSource();

    // The next page's information; false without an open source.
    bool GetImageInfo(TW_IMAGEINFO& info);
    // Sets the X and Y resolution of the source from info (the rest is read-only).
    bool SetImageInfo(const TW_IMAGEINFO& info);
    // With true, no further page is transferred; the worker ends without an event.
    void SetCanel(bool cancel);
    // Ends a batch after the page being read: that page arrives whole and is the last
    // (OnScanReady with IsLastPage; when the page on show was the last, an OnScanReady
    // without a page says so). No page is cancelled while it delivers: some backends
    // never come back from that. A page that delivers nothing (for 2 s, StopGrace) and
    // a start are given up, as the last without a page.
    void StopAfterPage();
    // The last page's DIB, handed over once (empty when that transfer failed or was taken).
    std::optional<std::vector<uint8_t>> GetBmpHandle();
    // Gives a page's DIB back once the receiver is done with it (the standard's receiver
    // frees the handle): the next page of the batch is read into its memory, so that a
    // batch does not take a new page buffer for every page.
    void FreeBmpHandle(std::vector<uint8_t> page);
    // The memory of a page given back and not taken for a next page: after the last page,
    // for the receiver's own work on the pages (nothing when there is none). What is not
    // taken goes when the batch ends.
    std::vector<uint8_t> TakeFreedPage();
    // What is to be said of the last page delivered: CutShort when it ended early and was
    // kept with the lines that arrived; nothing otherwise.
    std::optional<PageRefusal> PageNote() const;
    // No further page follows the last one delivered.
    bool IsLastPage() const { return lastPage_.load(); }

    // Why the last transfer failed (OnScanCancel), or the last Acquire: the status, the
    // driver's words, and the page's refusal when the program refused the page itself
    // (a page it cannot take, an exception on the way).
    ScanStatus LastStatus() const;
    std::string LastErrorText() const;
    std::optional<PageRefusal> LastRefusal() const;
    // The last batch ended because StopAfterPage was asked, before the feeder, the
    // transfer count or a flatbed's one page ended it.
    bool StoppedEarly() const { return stoppedEarly_.load(); }
    // The last Acquire failed because the source could not be opened (gone, in use).
    bool SourceOpenFailed() const { return openFailed_.load(); }

private:
    class TransferThread;
    ScanDriverApi& driver() const;
    void endWorker(bool wait);
    void runTransfer(TransferThread& thread);
    // The pages of one batch; failure set when one did not arrive.
    void transferPages(TransferThread& thread, ScanDevice& device, std::optional<ScanStatus>& failure,
        std::optional<PageRefusal>& refusal);
    // Runs an event handler on the GUI thread; what it threw, if it threw.
    std::exception_ptr raise(const std::function<void()>& event);

    ScanDriverApi* driver_;
    bool initialised_ = false;
    std::vector<TW_IDENTITY> sources_;
    std::size_t nextSource_ = 0;
    std::optional<TW_IDENTITY> dataSource_;

    mutable std::mutex mutex_; // guards device_, page_, spare_, status_, errorText_, refusal_
    std::shared_ptr<ScanDevice> device_;
    // The device while Acquire opens and sets it (the thread that calls Acquire only).
    std::shared_ptr<ScanDevice> preparing_;
    std::optional<std::vector<uint8_t>> page_;
    std::optional<PageRefusal> pageNote_;
    // A page's memory given back, for the next page of the batch.
    std::vector<uint8_t> spare_;
    ScanStatus status_ = ScanStatus::Good;
    std::string errorText_;
    std::optional<PageRefusal> refusal_;
    std::unique_ptr<TransferThread> worker_;
    std::atomic<bool> enabled_ { false };
    std::atomic<bool> open_ { false };
    std::atomic<bool> cancel_ { false };
    std::atomic<bool> lastPage_ { false };
    std::atomic<bool> stop_ { false };
    std::atomic<bool> stoppedEarly_ { false };
    // What the settings dialog changed, and for which source (DeviceName).
    std::optional<ScanOptions> chosen_;
    std::string chosenFor_;
    std::atomic<bool> openFailed_ { false };
    // The thread running an event handler, while one runs.
    std::atomic<std::thread::id> eventThread_ {};
};

} // namespace veltrane::platform
