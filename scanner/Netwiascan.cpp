/*
 * Holds the WIA scan's shared state in globals and runs one scan pass. WiaScan opens the device,
 * runs its dialog and the naming step, picks the transfer format, then runs the save step. The
 * host that CreateWiaDeviceManager builds hands each page to WriteWiaPage when the device made a
 * JPEG, or to WiaPageRows when it sends bitmap rows. Both leave what became of the page in
 * WiaLastPage, WiaPageWriteError and WiaPageWriteFile for the transfer step. CWiaDataCallback
 * passes progress to a WiaProgressView and turns WiaCancelRequested into a stop.
 */
#include "scanner/Netwiascan.h"

#include "console/Appglobals.h"
#include "console/Reconst.h"
#include "link/Debugprint.h"
#include "platform/Fdio.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "scanner/Jpegfile.h"
#include "scanner/Newfile.h"
#include "scanner/Picturefile.h"
#include "scanner/Scanfiles.h"
#include "scanner/Scanmessages.h"
#include "scanner/Wiadevicedlg.h"

#include <QDialog>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace veltrane::scanner {

using platform::HRESULT;
using platform::PROPVARIANT;

// The pass's device objects; ReleaseWiaItems gives up everything but the manager, and ShutdownWia
// the manager as well.
std::unique_ptr<platform::IWiaDevMgr> WiaManager;
std::shared_ptr<platform::IWiaItem> WiaRootItem;
std::shared_ptr<platform::IWiaItem> WiaSelectedItem;
std::shared_ptr<platform::IWiaDataTransfer> WiaTransfer;
std::unique_ptr<platform::IEnumWIA_FORMAT_INFO> WiaFormatEnum;
// Counted by hand rather than by a smart pointer: ReleaseWiaItems calls Release and then clears
// it.
platform::IWiaDataCallback* WiaCallback = nullptr;
int WiaDocHandlingSelect = 0;
int WiaXRes = 0;
bool WiaBmpFormat = false;
bool WiaJpegFormat = false;
std::string WiaSaveFolder;
std::string WiaSaveName;
std::string WiaSaveExt;
bool WiaReplaceGroup = false;
// The last page's failure reason and failed file; both are empty after a page that saved.
std::string WiaPageWriteError;
std::string WiaPageWriteFile;
WiaWrittenPage WiaLastPage;
// Read by BandedDataCallback on every message, so setting it stops the transfer at the device's
// next callback.
bool WiaCancelRequested = false;
bool WiaProgressStarted = false;
bool WiaTransferEnded = false;
// The preview frame that WiaPageRows scales bitmap pages into.
int PreviewWidth = 0;
int PreviewHeight = 0;
std::string WiaBrowseStart;
std::string WiaDeviceName;
std::string ScanVid;
std::string ScanPid;

namespace {

    // Every scan message is shown under the application's title.
    void Message(const std::string& text)
    {
        platform::ShowMessageBox(console::ApplicationTitle(), text);
    }

    // Keeps what became of a page for the transfer step.
    void RecordPage(const SavedPage& saved)
    {
        // A page that did not save leaves no file name, so the transfer step never links to a
        // missing file.
        WiaLastPage.file = saved.ok ? saved.file : std::string();
        WiaLastPage.failed = saved.failed;
        WiaLastPage.why = saved.why;
        WiaLastPage.unflushedFolder = saved.unflushedFolder;
        WiaPageWriteError = saved.why;
        WiaPageWriteFile = saved.failed;
    }

    // A bitmap page's rows as the transfer reads them, into its file and its preview (at
    // every k-th pixel, to the preview's frame). A JPG group's page goes straight to its
    // JPEG, its bitmap only when another file has the JPEG's name.
    class WiaPageRows : public platform::PageSink {
    public:
        // WiaLastPage is cleared first so a page that fails early leaves no size or preview from
        // the page before it.
        explicit WiaPageRows(const std::string& fileName)
            : file_(PlanFor(fileName))
            , view_(file_, QSize(PreviewWidth, PreviewHeight))
        {
            WiaLastPage = WiaWrittenPage();
        }
        void Begin(std::span<const uint8_t> header) override { view_.Begin(header); }
        void Row(const uint8_t* row) override { view_.Row(row); }
        // The page is recorded before its size and preview are set, because RecordPage does not
        // touch those fields; an empty page size leaves the size unset.
        void End(uint32_t rows) override
        {
            view_.End(rows);
            RecordPage(file_.Saved());
            if (!view_.PageSize().isEmpty())
                WiaLastPage.size = PreviewBox { view_.PageSize().width(), view_.PageSize().height() };
            WiaLastPage.preview = view_.Picture();
        }
        void Abort() override { view_.Abort(); }
        int Failure() const override { return file_.Failure(); }

    private:
        // For a JPG group the page is written as the group's base name plus .jpg, and fileName is
        // kept as the fallback for when that JPEG name belongs to another file; any other
        // extension writes fileName as it is.
        static PagePlan PlanFor(const std::string& fileName)
        {
            PagePlan plan;
            plan.replace = WiaReplaceGroup;
            plan.dpi = WiaXRes;
            plan.file = fileName;
            if (WiaSaveExt == ".jpg") {
                plan.form = PagePlan::Form::Jpeg;
                plan.file = GroupBase(fileName) + ".jpg";
                plan.fallback = fileName;
            }
            return plan;
        }
        ScannedPageFile file_;
        ViewPictureSink view_;
    };

    // A JPEG the device made, written into a file that this call makes, whole, as it made
    // it: never over another file, unless the user agreed to write over the group's (the
    // old file then stays until the page is whole). Its preview is decoded from memory at
    // an eighth of its size. Why it failed is kept for the transfer step's message.
    HRESULT WriteWiaPage(const std::string& fileName, const platform::GUID&, std::span<const uint8_t> page)
    {
        // Cleared first so that on a failed write the page carries only this call's failure.
        WiaLastPage = WiaWrittenPage();
        const NewFileResult written = WriteNewFile(fileName,
            WiaReplaceGroup ? CreateMode::Replace : CreateMode::Exclusive,
            [&](int fd, std::string&) { return platform::WriteAll(fd, page.data(), page.size()); });
        SavedPage saved;
        saved.ok = written.ok;
        saved.file = fileName;
        saved.failed = written.ok ? std::string() : fileName;
        saved.why = written.why;
        saved.unflushedFolder = written.unflushedFolder;
        RecordPage(saved);
        // Only a file that already exists gives E_FILE_EXISTS; every other write failure is
        // reported as STG_E_WRITEFAULT.
        if (!written.ok)
            return written.error == EEXIST ? platform::E_FILE_EXISTS : platform::STG_E_WRITEFAULT;
        // From here on the page is saved: a header that cannot be read or a picture that cannot be
        // decoded only costs the preview, and S_OK is still returned.
        const auto info = ReadJpegInfoBytes(page);
        if (!info)
            return platform::S_OK;
        WiaLastPage.size = PreviewBox { static_cast<int>(info->width), static_cast<int>(info->height) };
        // A zero side keeps the recorded size but skips decoding.
        if (info->width == 0 || info->height == 0)
            return platform::S_OK;
        if (const auto decoded = DecodeJpegBytes(page, 8)) {
            // The image only borrows decoded's pixels, with rows of width times components bytes;
            // one component is read as grayscale, any other count as RGB.
            const QImage view(decoded->pixels.data(), static_cast<int>(decoded->width),
                static_cast<int>(decoded->height), static_cast<qsizetype>(decoded->width) * decoded->components,
                decoded->components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
            // The copy owns its pixels, which outlives decoded at the end of this block.
            WiaLastPage.preview = view.copy();
        }
        return platform::S_OK;
    }

    struct NamedResult {
        HRESULT hr;
        const char* name;
    };
    // Matched by exact value in WiaErrorText; any code not listed is shown as a number.
    constexpr NamedResult kResultNames[] = {
        { platform::WIA_ERROR_DEVICE_LOCKED, "WIA_ERROR_DEVICE_LOCKED" },
        { platform::WIA_ERROR_EXCEPTION_IN_DRIVER, "WIA_ERROR_EXCEPTION_IN_DRIVER" },
        { platform::WIA_ERROR_GENERAL_ERROR, "WIA_ERROR_GENERAL_ERROR" },
        { platform::WIA_ERROR_INCORRECT_HARDWARE_SETTING, "WIA_ERROR_INCORRECT_HARDWARE_SETTING" },
        { platform::WIA_ERROR_INVALID_DRIVER_RESPONSE, "WIA_ERROR_INVALID_DRIVER_RESPONSE" },
        { platform::WIA_ERROR_PAPER_JAM, "WIA_ERROR_PAPER_JAM" },
        { platform::WIA_ERROR_PAPER_EMPTY, "WIA_ERROR_PAPER_EMPTY" },
        { platform::WIA_ERROR_PAPER_PROBLEM, "WIA_ERROR_PAPER_PROBLEM" },
        { platform::WIA_ERROR_OFFLINE, "WIA_ERROR_OFFLINE" },
        { platform::WIA_ERROR_BUSY, "WIA_ERROR_BUSY" },
        { platform::WIA_ERROR_WARMING_UP, "WIA_ERROR_WARMING_UP" },
        { platform::WIA_ERROR_USER_INTERVENTION, "WIA_ERROR_USER_INTERVENTION" },
        { platform::WIA_ERROR_ITEM_DELETED, "WIA_ERROR_ITEM_DELETED" },
        { platform::WIA_S_NO_DEVICE_AVAILABLE, "WIA_S_NO_DEVICE_AVAILABLE" },
        { platform::WIA_ERROR_DEVICE_COMMUNICATION, "WIA_ERROR_DEVICE_COMMUNICATION" },
        { platform::WIA_ERROR_INVALID_COMMAND, "WIA_ERROR_INVALID_COMMAND" },
    };

    // Gives false when the property cannot be read or is not a 32-bit integer, and then leaves
    // value as it was, so callers keep their default.
    bool ReadInt(platform::IWiaItem& item, platform::PROPID id, int& value)
    {
        PROPVARIANT read;
        if (item.Properties().ReadProperty(id, read) != platform::S_OK || read.vt != PROPVARIANT::Kind::I4)
            return false;
        value = read.lVal;
        return true;
    }

} // namespace

bool IsSpecialWiaDevice(const std::string& vid, const std::string& pid)
{
    // True only for the three vendor and product pairs listed, compared as exact strings.
    return (vid == "043D" && pid == "00F7") || (vid == "03F0" && (pid == "042A" || pid == "3B17"));
}

std::string WiaErrorText(HRESULT hr)
{
    for (const NamedResult& named : kResultNames)
        if (named.hr == hr)
            return std::string("hResult : ") + named.name;
    // An unlisted code shows its number followed by an empty reason, as "hResult : 5 : " for a
    // code of 5.
    return "hResult : " + std::to_string(hr) + " : ";
}

std::string WiaReasonText(HRESULT hr)
{
    std::string words;
    // Access denied gives only the sentence, with no code. The two known codes add " - " and their
    // words after the code, and any other code gets the code text alone.
    if (hr == platform::E_ACCESSDENIED)
        return ScanText("このユーザにはスキャナの使用が許可されていません", "this user may not use the scanner");
    if (hr == platform::WIA_S_NO_DEVICE_AVAILABLE)
        words = ScanText("この名前で応答するスキャナがありません", "no scanner answers under this name");
    else if (hr == platform::WIA_ERROR_DEVICE_COMMUNICATION)
        words = ScanText("スキャナとの通信ができません", "the scanner does not answer");
    return words.empty() ? WiaErrorText(hr) : WiaErrorText(hr) + " - " + words;
}

std::string WiaPageSuffix(int page)
{
    // The first page (0) keeps the plain name, and so does any negative number; page 1 gives
    // "_001" and page 1000 gives "_1000".
    if (page <= 0)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "_%03d", page);
    return text;
}

std::string WiaGroupNumber(int number)
{
    char text[16];
    // Three digits with a leading space, so 7 gives " 007".
    std::snprintf(text, sizeof text, " %03d", number);
    return text;
}

// Fits the picture into the frame with its proportions kept; any side at or below zero gives no
// size.
std::optional<PreviewBox> PreviewSize(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || frameWidth <= 0 || frameHeight <= 0)
        return std::nullopt;
    const double ratio = static_cast<double>(pictureHeight) / pictureWidth;
    const double frame = static_cast<double>(frameHeight) / frameWidth;
    PreviewBox box { frameWidth, frameHeight };
    // Example: a 2000x1000 picture in a 200x200 frame has ratio 0.5, which is at most the frame's
    // 1.0, so the box is 200x100. A 1000x2000 picture in a 200x100 frame gives 2 against 0.5, so
    // the width becomes 100/2 = 50 and the box is 50x100.
    if (frame >= ratio)
        box.height = static_cast<int>(std::trunc(ratio * frameWidth));
    else
        box.width = static_cast<int>(std::trunc(frameHeight / ratio));
    // A very thin picture would truncate to 0, so each side is kept at no less than one pixel.
    box.width = std::max(box.width, 1);
    box.height = std::max(box.height, 1);
    return box;
}

void CreateWiaDeviceManager(platform::ScanDriverApi* driver)
{
    // Items opened through the old manager are released before it is replaced.
    ReleaseWiaItems();
    platform::WiaHost host;
    // The host's three hooks: the device dialog, the writer for JPEGs the device made, and a fresh
    // row sink for each bitmap page file.
    host.DeviceDialog = [](const platform::ScanChoices& offered, platform::ScanOptions& chosen) {
        return RunDeviceDialog(offered, chosen, "Scan");
    };
    host.WritePage = WriteWiaPage;
    host.PageRows = [](const std::string& fileName) -> std::unique_ptr<platform::PageSink> {
        return std::make_unique<WiaPageRows>(fileName);
    };
    WiaManager = std::make_unique<platform::IWiaDevMgr>(std::move(host), driver);
    link::DebugPrint("[%d] WIA device manager made\n", __LINE__);
}

void ReleaseWiaItems()
{
    WiaFormatEnum.reset();
    // The pointer is cleared after Release so a second call does not release it again.
    if (WiaCallback) {
        WiaCallback->Release();
        WiaCallback = nullptr;
    }
    WiaTransfer.reset();
    WiaSelectedItem.reset();
    WiaRootItem.reset();
}

void ShutdownWia()
{
    ReleaseWiaItems();
    WiaRootItem.reset();
    WiaManager.reset();
    link::DebugPrint("[%d] WIA shut down\n", __LINE__);
}

// Gives 0 when there is no device or the status cannot be read, which looks the same as a status
// of 0.
int GetDocumentHandlingStatus()
{
    int status = 0;
    if (!WiaRootItem || !ReadInt(*WiaRootItem, platform::WIA_DPS_DOCUMENT_HANDLING_STATUS, status))
        return 0;
    return status;
}

// Gives 1 when a step asks to scan again from the device's settings, and -1 for every other end.
int WiaScan(const std::string& deviceId, QDialog& setForm, QDialog& saveForm, const std::string& deviceName)
{
    // An empty device name falls back to the id in every message.
    const std::string scanner = deviceName.empty() ? deviceId : deviceName;
    WiaDeviceName = scanner;
    // Every outcome gives the pass's items back; the next pass opens the device again.
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() { ReleaseWiaItems(); }
    } releaseAtEnd;
    if (!WiaManager)
        return -1;

    HRESULT hr = WiaManager->CreateDevice(deviceId, WiaRootItem);
    if (!platform::Succeeded(hr)) {
        link::DebugPrint("[%d] createdevice error:%X", 80, static_cast<unsigned>(hr));
        // The scanner went away since it was chosen: the user who asked for a scan hears
        // why none comes.
        Message(ScannerUnavailableText(scanner, WiaReasonText(hr)));
        return -1;
    }
    std::vector<std::shared_ptr<platform::IWiaItem>> items;
    hr = WiaRootItem->DeviceDlg(0, platform::WIA_INTENT_NONE, items);
    // S_FALSE here means the user canceled the device dialog; only the first selected item is
    // scanned.
    if (hr != platform::S_OK || items.empty()) {
        link::DebugPrint("[%d] device dlg error", 93);
        if (hr == platform::WIA_ERROR_OFFLINE)
            Message(ScannerInUseText(scanner, InUseElsewhereText()));
        else if (hr == platform::S_FALSE)
            Message("The user canceled the scan dialog box.");
        else if (hr == platform::WIA_ERROR_DEVICE_COMMUNICATION || hr == platform::WIA_S_NO_DEVICE_AVAILABLE
            || hr == platform::E_ACCESSDENIED)
            Message(ScannerUnavailableText(scanner, WiaReasonText(hr)));
        else
            Message("The scan cannot start." + FailureReason(WiaErrorText(hr)));
        return -1;
    }
    WiaSelectedItem = items.front();

    // Cleared so that no name from an earlier pass carries into this one.
    WiaSaveFolder.clear();
    WiaSaveName.clear();
    WiaSaveExt.clear();
    WiaReplaceGroup = false;
    const int named = setForm.exec();
    // Retry from the naming step starts a new pass, and releaseAtEnd still frees this pass's
    // items.
    if (named == mrRetry)
        return 1;
    // Only Next goes on: a step closed any other way has no name to scan into.
    if (named != mrOk)
        return -1;

    WiaDocHandlingSelect = 0;
    WiaBmpFormat = false;
    WiaJpegFormat = false;
    if (WiaSelectedItem->QueryDataTransfer(WiaTransfer) != platform::S_OK || !WiaTransfer)
        return -1;
    hr = WiaTransfer->idtEnumWIA_FORMAT_INFO(WiaFormatEnum);
    if (hr != platform::S_OK || !WiaFormatEnum) {
        if (hr == platform::WIA_ERROR_OFFLINE)
            Message(ScannerInUseText(scanner, InUseElsewhereText()));
        return -1;
    }
    uint32_t count = 0;
    if (WiaFormatEnum->GetCount(&count) != platform::S_OK || count == 0)
        return -1;
    // The loop ends when Next succeeds without fetching anything, and a failing Next ends the
    // pass. It only records whether the device offers JPEG.
    for (;;) {
        platform::WIA_FORMAT_INFO format;
        uint32_t fetched = 0;
        hr = WiaFormatEnum->Next(1, &format, &fetched);
        if (fetched == 0 && platform::Succeeded(hr))
            break;
        if (!platform::Succeeded(hr))
            return -1;
        if (format.guidFormatID == platform::WiaImgFmt_JPEG)
            WiaJpegFormat = true;
    }

    // Stays 0 when the device has no readable document handling setting.
    ReadInt(*WiaRootItem, platform::WIA_DPS_DOCUMENT_HANDLING_SELECT, WiaDocHandlingSelect);

    platform::IWiaPropertyStorage& properties = WiaSelectedItem->Properties();
    // Bitmap is asked for first; when JPG was chosen and the device offers it, JPEG is asked for
    // instead. The flag is then cleared so that only the read-back below decides it.
    properties.WriteProperty(platform::WIA_IPA_TYMED, PROPVARIANT::Int(platform::TYMED_FILE));
    properties.WriteProperty(platform::WIA_IPA_FORMAT, PROPVARIANT::Clsid(platform::WiaImgFmt_BMP));
    if (WiaSaveExt == ".jpg" && WiaJpegFormat) {
        properties.WriteProperty(platform::WIA_IPA_TYMED, PROPVARIANT::Int(platform::TYMED_FILE));
        properties.WriteProperty(platform::WIA_IPA_FORMAT, PROPVARIANT::Clsid(platform::WiaImgFmt_JPEG));
        WiaJpegFormat = false;
    }
    // The device may refuse a format, so the flags are set from what it reports after the writes.
    PROPVARIANT format;
    if (properties.ReadProperty(platform::WIA_IPA_FORMAT, format) == platform::S_OK
        && format.vt == PROPVARIANT::Kind::Clsid) {
        if (format.puuid == platform::WiaImgFmt_BMP)
            WiaBmpFormat = true;
        else if (format.puuid == platform::WiaImgFmt_JPEG)
            WiaJpegFormat = true;
    }
    WiaXRes = 0;
    ReadInt(*WiaSelectedItem, platform::WIA_IPS_XRES, WiaXRes);

    // Neither format confirmed means the pages could not be read, so no save step is shown.
    if (!WiaBmpFormat && !WiaJpegFormat)
        return -1;
    // The save step's Back (Retry) scans again; Close or any other end finishes the scan.
    return saveForm.exec() == mrRetry ? 1 : -1;
}

CWiaDataCallback::CWiaDataCallback(WiaProgressView* form)
    : form_(form)
{
}

HRESULT CWiaDataCallback::QueryInterface(const platform::GUID& iid, void** object)
{
    if (!object)
        return platform::E_POINTER;
    // As COM requires, a supported interface is counted before it is handed out, and any other
    // request clears the out pointer.
    if (iid == platform::IID_IUnknown || iid == platform::IID_IWiaDataCallback) {
        *object = static_cast<platform::IWiaDataCallback*>(this);
        AddRef();
        return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
}

uint32_t CWiaDataCallback::AddRef()
{
    return ++count_;
}

uint32_t CWiaDataCallback::Release()
{
    // The count is read into a local before the object may delete itself, so nothing touches
    // members afterwards.
    const uint32_t left = --count_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CWiaDataCallback::BandedDataCallback(int32_t lMessage, int32_t, int32_t lPercentComplete, int32_t,
    int32_t, int32_t, int32_t, uint8_t*)
{
    if (lMessage == platform::IT_MSG_DATA && form_) {
        form_->Log("IT_MSG_DATA");
    } else if (lMessage == platform::IT_MSG_STATUS && form_) {
        // Messages are pumped before and after each update so the window repaints and a Cancel
        // click can set WiaCancelRequested mid-transfer. The first status after WiaProgressStarted
        // was cleared shows 0% once.
        platform::ProcessMessages();
        if (!WiaProgressStarted) {
            form_->ShowScanProgress(0, "0%");
            WiaProgressStarted = true;
        }
        form_->ShowScanProgress(lPercentComplete, std::to_string(lPercentComplete) + "% complete");
        platform::ProcessMessages();
    }
    // Every message, data or status, answers S_FALSE once cancel is asked, which asks the device
    // to stop the transfer.
    return WiaCancelRequested ? platform::S_FALSE : platform::S_OK;
}

} // namespace veltrane::scanner
