#include "platform/Acquisition.h"

#include "platform/DebugOutput.h"

#include <cctype>
#include <cmath>

namespace veltrane::platform {

namespace {
    std::atomic<ScanDriverApi*> g_installed { nullptr };
} // namespace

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
    const double whole = std::floor(value);
    return TW_FIX32 { static_cast<int16_t>(whole), static_cast<uint16_t>((value - whole) * 65536.0) };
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
        sources_ = driver().Sources();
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
    }
    openFailed_ = false;
    if (!dataSource_)
        return false;
    ScanStatus status = ScanStatus::Good;
    std::unique_ptr<ScanDevice> device = driver().Open(dataSource_->DeviceName, status);
    if (!device) {
        openFailed_ = true;
        std::lock_guard lock(mutex_);
        status_ = status;
        errorText_ = driver().StatusText(status);
        OutputDebugLine("VL:scanner: " + dataSource_->DeviceName + " cannot be opened: " + ScanStatusName(status));
        return false;
    }
    ScanOptions options = SourceSettings;
    if (SourceUi && !SourceUi(options)) {
        device->Cancel();
        return false;
    }
    const ScanStatus applied = device->SetOptions(options);
    if (applied != ScanStatus::Good) {
        std::lock_guard lock(mutex_);
        status_ = applied;
        errorText_ = device->StatusText(applied);
        OutputDebugLine("VL:scanner: settings refused: " + ScanStatusName(applied));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
        page_.reset();
        status_ = ScanStatus::Good;
        errorText_.clear();
    }
    cancel_ = false;
    lastPage_ = false;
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
    if (device)
        device->Cancel();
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

std::optional<std::vector<uint8_t>> TwainComponent::GetBmpHandle()
{
    std::lock_guard lock(mutex_);
    std::optional<std::vector<uint8_t>> page = std::move(page_);
    page_.reset();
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

void TwainComponent::raise(const std::function<void()>& event)
{
    if (!event)
        return;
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
    } catch (...) {
        OutputDebugLine("VL:scanner: an event handler failed");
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
    bool started = false;
    int pages = 0;
    while (!cancel_ && !thread.Terminated()) {
        raise(OnScanStart);
        if (cancel_ || thread.Terminated())
            break;
        if (!started) {
            const ScanStatus st = device->Start();
            if (st != ScanStatus::Good) {
                failure = st;
                break;
            }
        }
        started = false;
        std::vector<uint8_t> dib;
        const ScanStatus read = device->ReadPage(dib);
        if (read != ScanStatus::Good) {
            failure = read;
            break;
        }
        ++pages;
        // In a feeder the next page is started now: an empty feeder tells that this page
        // was the last.
        bool last = true;
        std::optional<ScanStatus> nextFailure;
        if (!cancel_ && (XferCount < 0 || pages < XferCount) && device->IsFeeder()) {
            const ScanStatus next = device->Start();
            if (next == ScanStatus::Good) {
                started = true;
                last = false;
            } else if (next != ScanStatus::NoDocs) {
                nextFailure = next;
                last = false;
            }
        }
        {
            std::lock_guard lock(mutex_);
            page_ = std::move(dib);
        }
        lastPage_ = last;
        raise(OnScanReady);
        if (nextFailure) {
            failure = nextFailure;
            break;
        }
        if (last)
            break;
    }
    device->Cancel();
    const bool quiet = cancel_.load() || thread.Terminated();
    if (failure && !quiet) {
        std::lock_guard lock(mutex_);
        status_ = *failure;
        errorText_ = device->StatusText(*failure);
    }
    // The component disables and closes the source itself once the pages are over.
    {
        std::lock_guard lock(mutex_);
        device_.reset();
    }
    device.reset();
    enabled_ = false;
    open_ = false;
    if (failure && !quiet)
        raise(OnScanCancel);
}

} // namespace veltrane::platform
