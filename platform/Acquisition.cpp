#include "platform/Acquisition.h"

#include "platform/DebugOutput.h"
#include "platform/Freedmemory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace veltrane::platform {

namespace {
    std::atomic<ScanDriverApi*> g_installed { nullptr };
    std::atomic<int64_t> g_noProgressMs { 30000 };
    std::atomic<int64_t> g_stopGraceMs { 2000 };
} // namespace

std::chrono::milliseconds StopGrace()
{
    return std::chrono::milliseconds(g_stopGraceMs.load());
}

void SetStopGrace(std::chrono::milliseconds grace)
{
    g_stopGraceMs.store(grace.count());
}

std::chrono::milliseconds NoProgressBound()
{
    return std::chrono::milliseconds(g_noProgressMs.load());
}

void SetNoProgressBound(std::chrono::milliseconds bound)
{
    g_noProgressMs.store(bound.count());
}

PageRefusal NoProgressRefusal()
{
    PageRefusal refusal;
    refusal.kind = PageRefusal::Kind::NoProgress;
    refusal.seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(NoProgressBound()).count());
    return refusal;
}

ScanDriverApi& HostScanDriver(); // Sanescandriver.cpp

ScanDriverApi& ScanDriver()
{
    ScanDriverApi* installed = g_installed.load();
    return installed ? *installed : HostScanDriver();
}

void InstallScanDriver(ScanDriverApi* driver)
{
    g_installed.store(driver);
}

std::string ScanStatusName(ScanStatus status)
{
    switch (status) {
    case ScanStatus::Good: return "SANE_STATUS_GOOD";
    case ScanStatus::Unsupported: return "SANE_STATUS_UNSUPPORTED";
    case ScanStatus::Cancelled: return "SANE_STATUS_CANCELLED";
    case ScanStatus::DeviceBusy: return "SANE_STATUS_DEVICE_BUSY";
    case ScanStatus::Inval: return "SANE_STATUS_INVAL";
    case ScanStatus::Eof: return "SANE_STATUS_EOF";
    case ScanStatus::Jammed: return "SANE_STATUS_JAMMED";
    case ScanStatus::NoDocs: return "SANE_STATUS_NO_DOCS";
    case ScanStatus::CoverOpen: return "SANE_STATUS_COVER_OPEN";
    case ScanStatus::IoError: return "SANE_STATUS_IO_ERROR";
    case ScanStatus::NoMem: return "SANE_STATUS_NO_MEM";
    case ScanStatus::AccessDenied: return "SANE_STATUS_ACCESS_DENIED";
    case ScanStatus::EmptyPage: return "EMPTY_PAGE";
    case ScanStatus::Other: break;
    }
    return "SANE_STATUS_OTHER";
}

PageRefusal RefusalOfException(std::exception_ptr error, ScanStatus& status)
{
    PageRefusal refusal;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        refusal.kind = PageRefusal::Kind::NoMemory;
    } catch (const std::length_error&) {
        // A buffer larger than a vector may be.
        refusal.kind = PageRefusal::Kind::NoMemory;
    } catch (const std::exception& e) {
        OutputDebugLine(std::string("VL:scanner: the page ended with an error: ") + e.what());
    } catch (...) {
        OutputDebugLine("VL:scanner: the page ended with an error");
    }
    status = refusal.kind == PageRefusal::Kind::NoMemory ? ScanStatus::NoMem : ScanStatus::Other;
    return refusal;
}

bool IsFeederSource(const std::string& source)
{
    std::string lower = source;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("feeder") != std::string::npos || lower.find("adf") != std::string::npos;
}

std::string CaptionWithin(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    // Back to the start of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void MakeCaptionsUnique(std::vector<TW_IDENTITY>& sources)
{
    auto taken = [&sources](const std::string& caption, std::size_t before) {
        for (std::size_t i = 0; i < before; ++i)
            if (sources[i].ProductName == caption)
                return true;
        return false;
    };
    for (std::size_t i = 1; i < sources.size(); ++i) {
        if (!taken(sources[i].ProductName, i))
            continue;
        const std::string base = sources[i].ProductName;
        for (std::size_t n = 2;; ++n) {
            const std::string suffix = " " + std::to_string(n);
            const std::string candidate = CaptionWithin(base, 33 - suffix.size()) + suffix;
            if (!taken(candidate, sources.size())) {
                sources[i].ProductName = candidate;
                break;
            }
        }
    }
}

int Fix32ToInt(TW_FIX32 value)
{
    return static_cast<int>(std::trunc(Fix32ToDouble(value)));
}

TW_FIX32 IntToFix32(int value)
{
    return TW_FIX32 { static_cast<int16_t>(value), 0 };
}

double Fix32ToDouble(TW_FIX32 value)
{
    return value.Whole + value.Frac / 65536.0;
}

TW_FIX32 DoubleToFix32(double value)
{
    // The largest TW_FIX32 is 32767 + 65535/65536; a cast beyond the type's range is
    // undefined, so the value is brought in first.
    constexpr double kLargest = 32767.0 + 65535.0 / 65536.0;
    if (std::isnan(value))
        return TW_FIX32 {};
    value = std::clamp(value, -32768.0, kLargest);
    const double whole = std::floor(value);
    const double frac = std::min((value - whole) * 65536.0, 65535.0);
    return TW_FIX32 { static_cast<int16_t>(whole), static_cast<uint16_t>(frac) };
}

uint32_t DpiToPixelsPerMetre(double dpi)
{
    if (!(dpi > 0))
        return 0;
    constexpr long double kLargest = 0x7FFFFFFF;
    const long double ppm = std::trunc(static_cast<long double>(dpi) * 39.37 + 0.5L);
    return ppm >= kLargest ? 0x7FFFFFFFu : static_cast<uint32_t>(ppm);
}

int DpiAsInt(double dpi)
{
    if (!(dpi > 0))
        return 0;
    const double rounded = std::round(dpi);
    return rounded >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(rounded);
}

void OverlayOptions(ScanOptions& options, const ScanOptions& made)
{
    if (!made.Source.empty())
        options.Source = made.Source;
    if (!made.Mode.empty())
        options.Mode = made.Mode;
    if (made.Depth > 0)
        options.Depth = made.Depth;
    if (made.Resolution > 0)
        options.Resolution = made.Resolution;
    if (made.Area)
        options.Area = made.Area;
}

bool FeedDibRows(std::span<const uint8_t> dib, PageSink& sink)
{
    auto le32 = [&dib](std::size_t at) {
        return static_cast<uint32_t>(dib[at]) | (static_cast<uint32_t>(dib[at + 1]) << 8)
            | (static_cast<uint32_t>(dib[at + 2]) << 16) | (static_cast<uint32_t>(dib[at + 3]) << 24);
    };
    if (dib.size() < 40 || le32(0) != 40)
        return false;
    const auto width = static_cast<int32_t>(le32(4));
    const auto height = static_cast<int32_t>(le32(8));
    const uint32_t bits = le32(12) >> 16;
    const uint32_t used = le32(32);
    if (width <= 0 || height == 0 || height == INT32_MIN || (le32(12) & 0xFFFF) != 1 || le32(16) != 0
        || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        || (bits <= 8 && used > (1u << bits)) || (bits > 8 && used > 256))
        return false;
    const uint64_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t rows = height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(height)) : height;
    const uint64_t pixels = 40 + 4 * colours;
    if (pixels + stride * rows > dib.size())
        return false;
    sink.Begin(dib.first(pixels));
    for (uint64_t y = 0; y < rows; ++y)
        sink.Row(dib.data() + pixels + (height < 0 ? y : rows - 1 - y) * stride);
    sink.End(static_cast<uint32_t>(rows));
    return true;
}

ScanOptions OptionsNow(const ScanChoices& choices)
{
    ScanOptions options;
    options.Source = choices.Source;
    options.Mode = choices.Mode;
    options.Resolution = choices.Resolution;
    options.Area = choices.Area;
    return options;
}

// The worker of one Acquire: it only calls back into the component.
class TwainComponent::TransferThread : public WorkerThread {
public:
    explicit TransferThread(TwainComponent& owner)
        : owner_(owner)
    {
        SetPriority(ThreadPriority::Normal);
    }
    ~TransferThread() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { owner_.runTransfer(*this); }

private:
    TwainComponent& owner_;
};

TwainComponent::TwainComponent(ScanDriverApi* driver)
    : driver_(driver)
{
}

TwainComponent::~TwainComponent()
{
    endWorker(true);
}

ScanDriverApi& TwainComponent::driver() const
{
    return driver_ ? *driver_ : ScanDriver();
}

bool TwainComponent::IsTwainDriverAvailable()
{
    return driver().Available();
}

bool TwainComponent::InitTWAIN()
{
    // The library itself starts at the first listing or opening.
    initialised_ = driver().Available();
    return initialised_;
}

uint16_t TwainComponent::DsmIdentity(uint16_t msg, TW_IDENTITY& identity)
{
    if (msg == MSG_GETFIRST) {
        // A backend may take long to find its scanners (a network one, say): the window
        // stays live meanwhile.
        sources_ = SourcesOnOwnThread(driver());
        nextSource_ = 0;
    } else if (msg != MSG_GETNEXT) {
        return TWRC_FAILURE;
    }
    if (nextSource_ >= sources_.size())
        return TWRC_ENDOFLIST;
    identity = sources_[nextSource_++];
    return TWRC_SUCCESS;
}

void TwainComponent::SetDataSource(const TW_IDENTITY& identity)
{
    dataSource_ = identity;
}

namespace {
    // What chosen sets otherwise than now, and its further options.
    ScanOptions Changes(const ScanOptions& now, const ScanOptions& chosen)
    {
        ScanOptions changes;
        if (chosen.Source != now.Source)
            changes.Source = chosen.Source;
        if (chosen.Mode != now.Mode)
            changes.Mode = chosen.Mode;
        if (chosen.Depth != now.Depth)
            changes.Depth = chosen.Depth;
        if (chosen.Resolution != now.Resolution)
            changes.Resolution = chosen.Resolution;
        if (chosen.Area != now.Area)
            changes.Area = chosen.Area;
        changes.Extra = chosen.Extra;
        return changes;
    }
} // namespace

std::optional<TW_IDENTITY> TwainComponent::DataSource() const
{
    return dataSource_;
}

bool TwainComponent::Acquire()
{
    endWorker(true);
    {
        // A failure told afterwards is this Acquire's, never an earlier one's.
        std::lock_guard lock(mutex_);
        status_ = ScanStatus::Good;
        errorText_.clear();
        refusal_.reset();
    }
    openFailed_ = false;
    cancel_ = false;
    stop_ = false;
    stoppedEarly_ = false;
    lastPage_ = false;
    if (!dataSource_)
        return false;
    // The device is opened and set on a thread of its own (the caller's windows stay
    // live meanwhile); a stop asked meanwhile ends the Acquire as a cancelled one.
    auto cancelled = [this] {
        std::lock_guard lock(mutex_);
        status_ = ScanStatus::Cancelled;
        errorText_.clear();
        return false;
    };
    ScanStatus status = ScanStatus::Good;
    std::shared_ptr<ScanDevice> device = OpenOnDeviceThread(
        driver(), dataSource_->DeviceName, status, [this] { return stop_.load() || cancel_.load(); });
    if (!device && status == ScanStatus::Cancelled)
        return cancelled();
    if (!device) {
        openFailed_ = true;
        std::lock_guard lock(mutex_);
        status_ = status;
        errorText_ = driver().StatusText(status);
        OutputDebugLine("VL:scanner: " + dataSource_->DeviceName + " cannot be opened: " + ScanStatusName(status));
        return false;
    }
    preparing_ = device;
    struct Prepared {
        std::shared_ptr<ScanDevice>& device;
        ~Prepared() { device.reset(); }
    } prepared { preparing_ };
    auto refused = [this, &device, &cancelled](ScanStatus applied) {
        if (stop_ || cancel_)
            return cancelled();
        std::lock_guard lock(mutex_);
        status_ = applied;
        errorText_ = device->StatusText(applied);
        OutputDebugLine("VL:scanner: settings refused: " + ScanStatusName(applied));
        return false;
    };
    // The source starts from what its dialog chose last, under the settings the
    // application sets for every scan.
    const ScanOptions previous = chosen_ && chosenFor_ == dataSource_->DeviceName ? *chosen_ : ScanOptions {};
    ScanOptions options = previous;
    OverlayOptions(options, SourceSettings);
    options.Extra = SourceSettings.Extra;
    if (const ScanStatus applied = device->SetOptions(options); applied != ScanStatus::Good)
        return refused(applied);
    if (SourceUi) {
        // The dialog shows the device as it is now, and the scan starts from its OK.
        const ScanChoices offered = device->Choices();
        ScanOptions chosen = OptionsNow(offered);
        if (stop_ || cancel_ || !SourceUi(offered, chosen))
            return cancelled();
        // Only what the dialog changed is set (a device is not asked again for what it
        // has), and stays changed for the next scan from this source.
        ScanOptions changes = Changes(OptionsNow(offered), chosen);
        if (const ScanStatus applied = device->SetOptions(changes); applied != ScanStatus::Good)
            return refused(applied);
        ScanOptions kept = previous;
        OverlayOptions(kept, changes);
        chosen_ = kept;
        chosenFor_ = dataSource_->DeviceName;
    }
    if (stop_ || cancel_)
        return cancelled();
    preparing_.reset();
    {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
        page_.reset();
        status_ = ScanStatus::Good;
        errorText_.clear();
    }
    open_ = true;
    enabled_ = true;
    worker_ = std::make_unique<TransferThread>(*this);
    if (!worker_->Start()) {
        worker_.reset();
        std::lock_guard lock(mutex_);
        device_.reset();
        open_ = false;
        enabled_ = false;
        return false;
    }
    return true;
}

void TwainComponent::endWorker(bool wait)
{
    cancel_ = true;
    std::shared_ptr<ScanDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    // The device's calls end at once: the worker ends soon, and the device's own end (a
    // cancel, the close) runs on its thread, never waited for here.
    if (device)
        device->Abandon();
    device.reset();
    if (!worker_)
        return;
    // Inside an event the worker waits for this very call: it ends by itself afterwards.
    if (eventThread_.load() == std::this_thread::get_id() || !wait)
        return;
    worker_->WaitFor();
    worker_.reset();
}

void TwainComponent::DisableDataSource()
{
    endWorker(true);
}

void TwainComponent::CloseDataSource()
{
    endWorker(true);
}

bool TwainComponent::GetImageInfo(TW_IMAGEINFO& info)
{
    std::shared_ptr<ScanDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    if (!device)
        return false;
    info = TW_IMAGEINFO {};
    const TW_FIX32 res = DoubleToFix32(device->Resolution());
    info.XResolution = res;
    info.YResolution = res;
    info.ImageWidth = device->PixelsPerLine();
    info.ImageLength = device->Lines();
    const int bits = device->BitsPerPixel();
    info.BitsPerPixel = static_cast<int16_t>(bits);
    info.SamplesPerPixel = bits == 24 ? 3 : 1;
    for (int i = 0; i < info.SamplesPerPixel; ++i)
        info.BitsPerSample[i] = static_cast<int16_t>(bits == 24 ? 8 : bits);
    info.PixelType = bits == 24 ? 2 : (bits == 1 ? 0 : 1);
    return true;
}

bool TwainComponent::SetImageInfo(const TW_IMAGEINFO& info)
{
    std::shared_ptr<ScanDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    if (!device)
        return false;
    return device->SetResolution(Fix32ToDouble(info.XResolution)) == ScanStatus::Good;
}

void TwainComponent::SetCanel(bool cancel)
{
    if (!cancel)
        return;
    cancel_ = true;
    lastPage_ = true;
}

void TwainComponent::StopAfterPage()
{
    stop_ = true;
    std::shared_ptr<ScanDevice> device = preparing_;
    {
        std::lock_guard lock(mutex_);
        if (device_)
            device = device_;
    }
    // A page that delivers nothing, and any call but a delivering read, ends now.
    if (device)
        device->StopIfIdle();
}

std::optional<std::vector<uint8_t>> TwainComponent::GetBmpHandle()
{
    std::lock_guard lock(mutex_);
    std::optional<std::vector<uint8_t>> page = std::move(page_);
    page_.reset();
    return page;
}

void TwainComponent::FreeBmpHandle(std::vector<uint8_t> page)
{
    std::lock_guard lock(mutex_);
    // Only while a batch runs: an idle component holds no page.
    if (worker_ && enabled_ && page.capacity() > spare_.capacity())
        spare_ = std::move(page);
}

std::optional<PageRefusal> TwainComponent::PageNote() const
{
    std::lock_guard lock(mutex_);
    return pageNote_;
}

std::vector<uint8_t> TwainComponent::TakeFreedPage()
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> page = std::move(spare_);
    spare_ = {};
    return page;
}

ScanStatus TwainComponent::LastStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

std::string TwainComponent::LastErrorText() const
{
    std::lock_guard lock(mutex_);
    return errorText_;
}

std::optional<PageRefusal> TwainComponent::LastRefusal() const
{
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::exception_ptr TwainComponent::raise(const std::function<void()>& event)
{
    if (!event)
        return nullptr;
    try {
        Synchronize([this, &event] {
            eventThread_ = std::this_thread::get_id();
            try {
                event();
            } catch (...) {
                eventThread_ = std::thread::id();
                throw;
            }
            eventThread_ = std::thread::id();
        });
    } catch (const std::exception& e) {
        OutputDebugLine(std::string("VL:scanner: an event handler failed: ") + e.what());
        return std::current_exception();
    } catch (...) {
        OutputDebugLine("VL:scanner: an event handler failed");
        return std::current_exception();
    }
    return nullptr;
}

void TwainComponent::transferPages(TransferThread& thread, ScanDevice& device, std::optional<ScanStatus>& failure,
    std::optional<PageRefusal>& refusal)
{
    // An event handler that failed ends the batch as a failed transfer: the application
    // hears of it (OnScanCancel) instead of waiting for an event that never comes.
    auto handled = [&](const std::function<void()>& event) {
        const std::exception_ptr error = raise(event);
        if (!error)
            return true;
        ScanStatus status = ScanStatus::Other;
        refusal = RefusalOfException(error, status);
        failure = status;
        return false;
    };
    // The batch ends without a page: the one on show was the last.
    auto endAfterShownPage = [&] {
        lastPage_ = true;
        handled(OnScanReady);
    };
    // A call that a stop ended: the batch ends as one the user stopped after the page on
    // show (a page that delivered nothing is not kept).
    auto stoppedBy = [&](ScanStatus status) {
        if (status != ScanStatus::Cancelled || !stop_)
            return false;
        stoppedEarly_ = true;
        endAfterShownPage();
        return true;
    };
    const bool feeder = device.IsFeeder();
    bool started = false;
    int pages = 0;
    while (!cancel_ && !thread.Terminated()) {
        if (!handled(OnScanStart))
            return;
        if (cancel_ || thread.Terminated())
            return;
        if (!started) {
            const ScanStatus st = device.Start();
            if (stoppedBy(st))
                return;
            if (st != ScanStatus::Good) {
                failure = st;
                return;
            }
        }
        started = false;
        PageSink* sink = OnPageRows ? OnPageRows() : nullptr;
        std::vector<uint8_t> dib = sink ? std::vector<uint8_t>() : TakeFreedPage();
        // A page whose read does not end well leaves nothing in its sink, also when it
        // throws.
        struct AbortUnlessRead {
            PageSink* sink;
            bool read = false;
            ~AbortUnlessRead()
            {
                if (sink && !read)
                    sink->Abort();
            }
        } abort { sink };
        const ScanStatus read = sink ? device.ReadPageInto(*sink, {}) : device.ReadPage(dib);
        abort.read = read == ScanStatus::Good;
        if (stoppedBy(read))
            return;
        if (read != ScanStatus::Good) {
            failure = read;
            refusal = device.LastRefusal();
            return;
        }
        ++pages;
        // The page is the last by the batch's own end, or because a stop was asked.
        const bool over = (XferCount >= 0 && pages >= XferCount) || !feeder;
        const bool stopped = stop_;
        const bool last = over || stopped;
        stoppedEarly_ = stopped && !over;
        {
            std::lock_guard lock(mutex_);
            page_ = std::move(dib);
            pageNote_ = device.LastRefusal();
        }
        lastPage_ = last;
        if (!handled(OnScanReady) || last || cancel_ || thread.Terminated())
            return;
        // The next sheet is started only now, after the page was shown: a stop asked
        // meanwhile starts none, and an empty feeder tells that the page was the last.
        if (stop_) {
            stoppedEarly_ = true;
            endAfterShownPage();
            return;
        }
        const ScanStatus next = device.Start();
        if (stoppedBy(next))
            return;
        if (next == ScanStatus::NoDocs) {
            endAfterShownPage();
            return;
        }
        if (next != ScanStatus::Good) {
            failure = next;
            return;
        }
        started = true;
    }
}

void TwainComponent::runTransfer(TransferThread& thread)
{
    std::shared_ptr<ScanDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    std::optional<ScanStatus> failure;
    std::optional<PageRefusal> refusal;
    try {
        transferPages(thread, *device, failure, refusal);
    } catch (...) {
        // A page whose memory could not be had, or an error inside the program, ends the
        // batch as a failed transfer: the source is closed below and the application told.
        ScanStatus status = ScanStatus::Other;
        refusal = RefusalOfException(std::current_exception(), status);
        failure = status;
    }
    device->Cancel();
    const bool quiet = cancel_.load() || thread.Terminated();
    if (failure && !quiet) {
        std::lock_guard lock(mutex_);
        status_ = *failure;
        errorText_ = device->StatusText(*failure);
        refusal_ = refusal;
    }
    // The component disables and closes the source itself once the pages are over.
    {
        std::lock_guard lock(mutex_);
        device_.reset();
        spare_ = {};
    }
    ReturnFreedMemory();
    device.reset();
    enabled_ = false;
    open_ = false;
    if (failure && !quiet)
        raise(OnScanCancel);
}

} // namespace veltrane::platform
