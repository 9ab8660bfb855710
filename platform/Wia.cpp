/*
 * Presents a scan device through a WIA-style object model: IWiaDevMgr::CreateDevice opens the
 * device on a thread of its own and wraps it in a WiaSession, which is shared by the root item,
 * the scan items its settings dialog returns, and their transfers. Property storages read and
 * write the session's feeder state, format and resolution. idtGetData starts a sheet unless a
 * status probe already did, reads one page as a bitmap or JPEG, and hands it to the host's
 * writers. Driver statuses become HRESULTs through WiaResultOf, and the session keeps the driver's
 * text and refusal for the last page that failed.
 */
#include "platform/Wia.h"

#include "platform/DebugOutput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

namespace veltrane::platform {

// Cancelled becomes S_FALSE, a success code, rather than an error; any status not listed, such as
// AccessDenied or Other, becomes WIA_ERROR_GENERAL_ERROR.
HRESULT WiaResultOf(ScanStatus status)
{
    switch (status) {
    case ScanStatus::Good: return S_OK;
    case ScanStatus::NoDocs: return WIA_ERROR_PAPER_EMPTY;
    case ScanStatus::Jammed: return WIA_ERROR_PAPER_JAM;
    case ScanStatus::DeviceBusy: return WIA_ERROR_BUSY;
    case ScanStatus::CoverOpen: return WIA_ERROR_USER_INTERVENTION;
    case ScanStatus::IoError: return WIA_ERROR_DEVICE_COMMUNICATION;
    case ScanStatus::NoMem: return E_OUTOFMEMORY;
    case ScanStatus::Cancelled: return S_FALSE;
    default: break;
    }
    return WIA_ERROR_GENERAL_ERROR;
}

// One opened device, shared by its items and their transfers.
class WiaSession {
public:
    // The device may be null (CreateDevice passes one for a busy device). Such a session is
    // offline, and its entry points answer WIA_ERROR_OFFLINE before touching the device.
    WiaSession(WiaHost host, std::unique_ptr<ScanDevice> device)
        : host(std::move(host))
        , device(std::move(device))
    {
    }

    bool offline() const { return !device; }

    // The sources and whether the one set now is the feeder.
    bool hasFlatbed(const ScanChoices& choices) const
    {
        // A device that names no sources is taken to have only a flatbed.
        if (choices.Sources.empty())
            return true;
        return std::any_of(choices.Sources.begin(), choices.Sources.end(),
            [](const std::string& source) { return !IsFeederSource(source); });
    }

    HRESULT documentHandlingSelect(int32_t& select)
    {
        if (offline())
            return WIA_ERROR_OFFLINE;
        const ScanChoices choices = device->Choices();
        // Without a source list there is no feeder or flatbed choice to report.
        if (choices.Sources.empty())
            return E_NOTIMPL;
        select = IsFeederSource(choices.Source) ? FEEDER : FLATBED;
        return S_OK;
    }

    // Feed ready when the feeder is chosen and a next sheet starts (the started sheet is
    // the next transfer's); flat ready when the device has a flatbed.
    HRESULT documentHandlingStatus(int32_t& status)
    {
        if (offline())
            return WIA_ERROR_OFFLINE;
        const ScanChoices choices = device->Choices();
        status = hasFlatbed(choices) ? FLAT_READY : 0;
        if (!IsFeederSource(choices.Source))
            return S_OK;
        // The probe starts at most one sheet ahead: started stays true until getData uses it, and
        // a stored failure blocks further probes until a transfer or PendingFailure reports it.
        // NoDocs is not stored, so an empty feeder is probed again on the next read; with a
        // flatbed and a loaded feeder the status is FLAT_READY | FEED_READY.
        if (!started && !pendingFailure) {
            const ScanStatus probe = device->Start();
            if (probe == ScanStatus::Good)
                started = true;
            else if (probe != ScanStatus::NoDocs)
                pendingFailure = probe;
        }
        if (started)
            status |= FEED_READY;
        return S_OK;
    }

    WiaHost host;
    std::unique_ptr<ScanDevice> device;
    // Starts as BMP and changes only through WriteProperty, to BMP, or to JPEG when the device
    // offers it.
    GUID format = WiaImgFmt_BMP;
    // A sheet that the status probe started, or the failure the probe met.
    bool started = false;
    std::optional<ScanStatus> pendingFailure;
    // The driver's words for the last page that failed, and its refusal.
    std::string lastError;
    std::optional<PageRefusal> lastRefusal;
    // The memory the pages are read into.
    std::vector<uint8_t> page;
};

namespace {

    class RootProperties : public IWiaPropertyStorage {
    public:
        explicit RootProperties(WiaSession& session)
            : session_(session)
        {
        }
        // Only the two document handling IDs are answered; any other gives E_INVALIDARG, and value
        // is set only on S_OK.
        HRESULT ReadProperty(PROPID id, PROPVARIANT& value) override
        {
            int32_t number = 0;
            HRESULT hr = E_INVALIDARG;
            if (id == WIA_DPS_DOCUMENT_HANDLING_SELECT)
                hr = session_.documentHandlingSelect(number);
            else if (id == WIA_DPS_DOCUMENT_HANDLING_STATUS)
                hr = session_.documentHandlingStatus(number);
            if (hr == S_OK)
                value = PROPVARIANT::Int(number);
            return hr;
        }
        // The root's properties cannot be written.
        HRESULT WriteProperty(PROPID, const PROPVARIANT&) override { return E_INVALIDARG; }

    private:
        WiaSession& session_;
    };

    class ScanItemProperties : public IWiaPropertyStorage {
    public:
        explicit ScanItemProperties(WiaSession& session)
            : session_(session)
        {
        }
        HRESULT ReadProperty(PROPID id, PROPVARIANT& value) override
        {
            if (session_.offline())
                return WIA_ERROR_OFFLINE;
            switch (id) {
            case WIA_IPA_TYMED: value = PROPVARIANT::Int(TYMED_FILE); return S_OK;
            case WIA_IPA_FORMAT: value = PROPVARIANT::Clsid(session_.format); return S_OK;
            case WIA_IPS_XRES:
                value = PROPVARIANT::Int(DpiAsInt(session_.device->Resolution()));
                return S_OK;
            default: return E_INVALIDARG;
            }
        }
        HRESULT WriteProperty(PROPID id, const PROPVARIANT& value) override
        {
            if (session_.offline())
                return WIA_ERROR_OFFLINE;
            if (id == WIA_IPA_TYMED)
                return value.vt == PROPVARIANT::Kind::I4 && value.lVal == TYMED_FILE ? S_OK : E_INVALIDARG;
            if (id != WIA_IPA_FORMAT || value.vt != PROPVARIANT::Kind::Clsid)
                return E_INVALIDARG;
            // JPEG is accepted only when the device offers it; otherwise E_INVALIDARG, and the
            // format stays as it was.
            if (value.puuid == WiaImgFmt_BMP || (value.puuid == WiaImgFmt_JPEG && session_.device->OffersJpeg())) {
                session_.format = value.puuid;
                return S_OK;
            }
            return E_INVALIDARG;
        }

    private:
        WiaSession& session_;
    };

    // The item the settings dialog chooses: the scan with the settings made there.
    class ScanItem : public IWiaItem {
    public:
        explicit ScanItem(std::shared_ptr<WiaSession> session)
            : session_(std::move(session))
            , properties_(*session_)
        {
        }
        // A scan item has no dialog of its own.
        HRESULT DeviceDlg(int32_t, int32_t, std::vector<std::shared_ptr<IWiaItem>>&) override { return E_INVALIDARG; }
        HRESULT QueryDataTransfer(std::shared_ptr<IWiaDataTransfer>& transfer) override
        {
            // Each query makes a new transfer over the same session, so all transfers share
            // started, pendingFailure and the page memory.
            transfer = std::make_shared<IWiaDataTransfer>(session_);
            return S_OK;
        }
        IWiaPropertyStorage& Properties() override { return properties_; }

    private:
        std::shared_ptr<WiaSession> session_;
        ScanItemProperties properties_;
    };

    class RootItem : public IWiaItem {
    public:
        explicit RootItem(std::shared_ptr<WiaSession> session)
            : session_(std::move(session))
            , properties_(*session_)
        {
        }
        HRESULT DeviceDlg(int32_t, int32_t, std::vector<std::shared_ptr<IWiaItem>>& items) override
        {
            // Cleared first, so every failure returns an empty list.
            items.clear();
            if (session_->offline())
                return WIA_ERROR_OFFLINE;
            if (!session_->host.DeviceDialog)
                return E_NOTIMPL;
            const ScanChoices offered = session_->device->Choices();
            // The dialog starts from the device's current options and edits chosen in place; only
            // an S_OK answer applies them.
            ScanOptions chosen = OptionsNow(offered);
            const HRESULT answer = session_->host.DeviceDialog(offered, chosen);
            if (answer != S_OK)
                return answer;
            const ScanStatus applied = session_->device->SetOptions(chosen);
            // A device that is busy when the settings are applied is reported as offline rather
            // than busy.
            if (applied == ScanStatus::DeviceBusy)
                return WIA_ERROR_OFFLINE;
            if (applied != ScanStatus::Good)
                return WiaResultOf(applied);
            // New settings: a sheet started under the old ones is not this scan's.
            if (session_->started)
                session_->device->Cancel();
            session_->started = false;
            // A probe failure met under the old settings is dropped with the sheet.
            session_->pendingFailure.reset();
            // The one item returned shares this session, so its transfers use the settings just
            // applied.
            items.push_back(std::make_shared<ScanItem>(session_));
            return S_OK;
        }
        // The root itself transfers nothing.
        HRESULT QueryDataTransfer(std::shared_ptr<IWiaDataTransfer>&) override { return E_NOINTERFACE; }
        IWiaPropertyStorage& Properties() override { return properties_; }

    private:
        std::shared_ptr<WiaSession> session_;
        RootProperties properties_;
    };

} // namespace

IEnumWIA_FORMAT_INFO::IEnumWIA_FORMAT_INFO(std::vector<WIA_FORMAT_INFO> formats)
    : formats_(std::move(formats))
{
}

HRESULT IEnumWIA_FORMAT_INFO::GetCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<uint32_t>(formats_.size());
    return S_OK;
}

HRESULT IEnumWIA_FORMAT_INFO::Next(uint32_t celt, WIA_FORMAT_INFO* out, uint32_t* fetched)
{
    // out is always required; fetched may be null only when a single element is asked for.
    if (!out || (celt > 1 && !fetched))
        return E_POINTER;
    uint32_t n = 0;
    while (n < celt && next_ < formats_.size())
        out[n++] = formats_[next_++];
    if (fetched)
        *fetched = n;
    // Example: with two formats and next_ at 1, Next(2, ...) copies one, sets fetched to 1 and
    // returns S_FALSE; next_ only moves forward here.
    return n == celt ? S_OK : S_FALSE;
}

IWiaDataTransfer::IWiaDataTransfer(std::shared_ptr<WiaSession> session)
    : session_(std::move(session))
{
}

HRESULT IWiaDataTransfer::idtEnumWIA_FORMAT_INFO(std::unique_ptr<IEnumWIA_FORMAT_INFO>& formats)
{
    if (session_->offline())
        return WIA_ERROR_OFFLINE;
    // BMP is always listed first; JPEG follows only when the device offers it.
    std::vector<WIA_FORMAT_INFO> list { { WiaImgFmt_BMP, TYMED_FILE } };
    if (session_->device->OffersJpeg())
        list.push_back({ WiaImgFmt_JPEG, TYMED_FILE });
    formats = std::make_unique<IEnumWIA_FORMAT_INFO>(std::move(list));
    return S_OK;
}

HRESULT IWiaDataTransfer::idtGetData(STGMEDIUM& medium, IWiaDataCallback* callback)
{
    WiaSession& session = *session_;
    // Only a transfer to a named file is accepted.
    if (medium.tymed != TYMED_FILE || medium.lpszFileName.empty())
        return E_INVALIDARG;
    if (session.offline())
        return WIA_ERROR_OFFLINE;
    if (!session.host.WritePage)
        return E_NOTIMPL;
    // Cleared so that LastErrorText and LastRefusal describe this call only.
    session.lastError.clear();
    session.lastRefusal.reset();
    // A failure the status probe met is reported by this transfer in place of a read, and is used
    // up by it.
    if (session.pendingFailure) {
        const ScanStatus failure = *session.pendingFailure;
        session.pendingFailure.reset();
        session.lastError = session.device->StatusText(failure);
        return WiaResultOf(failure);
    }
    // The page runs on the caller's thread, which has no one above it to hear of an
    // exception: a page whose memory cannot be had ends as a failed page, with its reason.
    try {
        return getData(medium, callback);
    } catch (...) {
        ScanStatus status = ScanStatus::Other;
        // RefusalOfException sets status from the exception. The sheet is forgotten and the scan
        // cancelled, so the next page starts afresh.
        session.lastRefusal = RefusalOfException(std::current_exception(), status);
        session.lastError = session.device->StatusText(status);
        session.started = false;
        session.device->Cancel();
        return WiaResultOf(status);
    }
}

HRESULT IWiaDataTransfer::getData(STGMEDIUM& medium, IWiaDataCallback* callback)
{
    WiaSession& session = *session_;
    // Uses a sheet the status probe already started; otherwise starts one now, and a failed start
    // returns without a read.
    if (!session.started) {
        const ScanStatus status = session.device->Start();
        if (status != ScanStatus::Good) {
            session.lastError = session.device->StatusText(status);
            return WiaResultOf(status);
        }
    }
    // Cleared before the read, so the sheet counts as used whatever the read's outcome.
    session.started = false;

    int lastPercent = -1;
    // Reports only changes of percent, capped at 100. Example: total 2000 and done 1010 give 50,
    // and a second 50 is not sent. A callback answering S_FALSE makes this return false, which
    // asks the read to stop.
    const ReadProgress progress = [callback, &lastPercent](uint64_t done, uint64_t total) {
        if (!callback)
            return true;
        const int percent = total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
        if (percent == lastPercent)
            return true;
        lastPercent = percent;
        return callback->BandedDataCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_FROM_DEVICE, percent, 0, 0, 0, 0, nullptr)
            != S_FALSE;
    };
    // Every page of the session is read into the memory of the one before, unless the
    // host takes a bitmap's rows as they come.
    std::vector<uint8_t>& page = session.page;
    const bool jpeg = session.format == WiaImgFmt_JPEG;
    // A JPEG is read whole into the page memory. A bitmap goes row by row into the host's PageSink
    // when the host supplies PageRows, and otherwise into the page memory whole.
    const std::unique_ptr<PageSink> rows
        = !jpeg && session.host.PageRows ? session.host.PageRows(medium.lpszFileName) : nullptr;
    const ScanStatus read = jpeg ? session.device->ReadJpegPage(page, progress)
        : rows                   ? session.device->ReadPageInto(*rows, progress)
                                 : session.device->ReadPageWithProgress(page, progress);
    // The read's status is logged, and the driver's text and refusal are kept for LastErrorText
    // and LastRefusal.
    if (read != ScanStatus::Good) {
        OutputDebugLine("VL:wia: the page read ended with " + ScanStatusName(read));
        session.lastError = session.device->StatusText(read);
        session.lastRefusal = session.device->LastRefusal();
        // A page that did not arrive whole ends its scan; the next sheet starts afresh.
        session.device->Cancel();
        return WiaResultOf(read);
    }
    // A page kept shorter than it announced is said by the caller.
    session.lastRefusal = session.device->LastRefusal();
    // The sink wrote the file itself, so its errno decides the outcome: EEXIST becomes
    // E_FILE_EXISTS, and any other nonzero errno becomes STG_E_WRITEFAULT.
    if (rows) {
        const int failure = rows->Failure();
        return failure == 0 ? S_OK : failure == EEXIST ? E_FILE_EXISTS : STG_E_WRITEFAULT;
    }
    // The host writes the page memory in the chosen format, and its HRESULT is the transfer's.
    return session.host.WritePage(medium.lpszFileName, session.format, page);
}

// Lets the caller collect a probe's failure without a transfer: S_OK when there is none, else the
// failure, which is used up and whose text replaces the last error.
HRESULT IWiaDataTransfer::PendingFailure()
{
    WiaSession& session = *session_;
    if (!session.pendingFailure)
        return S_OK;
    const ScanStatus failure = *session.pendingFailure;
    session.pendingFailure.reset();
    session.lastError = session.device->StatusText(failure);
    session.lastRefusal.reset();
    return WiaResultOf(failure);
}

void IWiaDataTransfer::Stop()
{
    // An offline session has no device to abandon.
    if (!session_->offline())
        session_->device->Abandon();
}

std::string IWiaDataTransfer::LastErrorText() const
{
    return session_->lastError;
}

std::optional<PageRefusal> IWiaDataTransfer::LastRefusal() const
{
    return session_->lastRefusal;
}

IWiaDevMgr::IWiaDevMgr(WiaHost host, ScanDriverApi* driver)
    : host_(std::move(host))
    , driver_(driver)
{
}

HRESULT IWiaDevMgr::CreateDevice(const std::string& deviceId, std::shared_ptr<IWiaItem>& root)
{
    // Reset first, so a failed call leaves root null.
    root.reset();
    if (deviceId.empty())
        return E_INVALIDARG;
    // Without a driver of its own, the manager uses the process-wide ScanDriver().
    ScanDriverApi& driver = driver_ ? *driver_ : ScanDriver();
    ScanStatus status = ScanStatus::Good;
    // Opened on a thread of the device's own, as all its calls run (the caller's windows
    // stay live meanwhile).
    std::unique_ptr<ScanDevice> device = OpenOnDeviceThread(driver, deviceId, status);
    // A busy device does not fail the call: the root is made over an offline session whose calls
    // answer WIA_ERROR_OFFLINE. Any other failed open maps AccessDenied to E_ACCESSDENIED, IoError
    // to WIA_ERROR_DEVICE_COMMUNICATION, and the rest to WIA_S_NO_DEVICE_AVAILABLE.
    if (!device && status != ScanStatus::DeviceBusy) {
        OutputDebugLine("VL:wia: " + deviceId + " cannot be opened: " + ScanStatusName(status));
        if (status == ScanStatus::AccessDenied)
            return E_ACCESSDENIED;
        return status == ScanStatus::IoError ? WIA_ERROR_DEVICE_COMMUNICATION : WIA_S_NO_DEVICE_AVAILABLE;
    }
    // The session gets its own copy of the host's callbacks and owns the opened device.
    root = std::make_shared<RootItem>(std::make_shared<WiaSession>(host_, std::move(device)));
    return S_OK;
}

} // namespace veltrane::platform
