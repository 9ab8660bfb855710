#pragma once
// The WIA-style path of the network scanner: the device manager, one pass through the
// steps (the device's settings dialog, the name step TNetWIASetFm, the transfer step
// TNetWIASaveFm), the release of the pass's items, the data callback that shows a page's
// progress and carries the user's cancel, and the texts of the WIA results.
//
// The Network Scanner action makes the manager once per run, calls WiaScan for as long as
// the user goes back, and shuts WIA down at the end. Everything runs on the GUI thread but
// the device's own calls, which run on a thread of the device's (platform/Wia.h).
//
// Each page is written whole under its name (never over another file unless the user
// agreed): a bitmap as it comes, or, for a JPG group, straight from memory as its JPEG (the
// bitmap only when the JPEG cannot be written); a JPEG the device made, as it made it.

#include "platform/Wia.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QDialog;

namespace veltrane::scanner {

// A picture's width and height (the preview's, or a page's).
struct PreviewBox {
    int width = 0;
    int height = 0;
    bool operator==(const PreviewBox&) const = default;
};

// Results of the step windows.
enum ModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrRetry = 4 };

// The unit's data of a WIA scan.
extern std::unique_ptr<platform::IWiaDevMgr> WiaManager;
extern std::shared_ptr<platform::IWiaItem> WiaRootItem;
extern std::shared_ptr<platform::IWiaItem> WiaSelectedItem;
extern std::shared_ptr<platform::IWiaDataTransfer> WiaTransfer;
extern std::unique_ptr<platform::IEnumWIA_FORMAT_INFO> WiaFormatEnum;
extern platform::IWiaDataCallback* WiaCallback;
extern int WiaDocHandlingSelect;
extern int WiaXRes;
extern bool WiaBmpFormat;
extern bool WiaJpegFormat;
extern std::string WiaSaveFolder;
extern std::string WiaSaveName;
extern std::string WiaSaveExt;
// The user agreed to write over the group's files (every numbered name was taken).
extern bool WiaReplaceGroup;
// Why the last page file could not be written, in the system's words, and the file.
extern std::string WiaPageWriteError;
extern std::string WiaPageWriteFile;
// What became of the last page the transfer handed over: the file that holds it (empty
// when none), a JPEG that could not be written in its place and why, a folder that could
// not be flushed (its errno), and the page's size and preview, made from the page in
// memory (a JPEG at an eighth of its size, a bitmap at every k-th pixel to the preview's
// frame), so that nothing is read back.
struct WiaWrittenPage {
    std::string file;
    std::string failed;
    std::string why;
    int unflushedFolder = 0;
    std::optional<PreviewBox> size;
    QImage preview;
};
extern WiaWrittenPage WiaLastPage;
extern bool WiaCancelRequested;
extern bool WiaProgressStarted;
extern bool WiaTransferEnded;
extern int PreviewWidth;
extern int PreviewHeight;
extern std::string WiaBrowseStart;
// The device's name in the messages of the pass (its ID when it has none).
extern std::string WiaDeviceName;

// The device's vendor and product IDs, set by the Network Scanner action for the
// transfer's device rules.
extern std::string ScanVid;
extern std::string ScanPid;
// The devices that report feed-ready alone while their feeder has paper, and that go on
// to a next page only then: 043D/00F7, 03F0/042A, 03F0/3B17.
bool IsSpecialWiaDevice(const std::string& vid, const std::string& pid);

// Makes the device manager; driver null takes the process's scanner driver.
void CreateWiaDeviceManager(platform::ScanDriverApi* driver = nullptr);
// One pass through the steps on the device of that ID, the name step and the transfer
// step shown modally (TNetWIASetFm, TNetWIASaveFm): 1 when the user went back and the pass
// is to run again, -1 when the scan is over (done, cancelled or failed). The messages name
// the device by deviceName (by its ID when that is empty).
int WiaScan(
    const std::string& deviceId, QDialog& setForm, QDialog& saveForm, const std::string& deviceName = {});
void ShutdownWia();
void ReleaseWiaItems();
// The root item's document handling status (FEED_READY, FLAT_READY); 0 when unread.
int GetDocumentHandlingStatus();
// "hResult : " and the result's name, or its signed decimal value and " : ".
std::string WiaErrorText(platform::HRESULT hr);
// WiaErrorText, followed by the reason in words for the results that tell a device gone
// or unreachable; for a device the user may not use, the reason alone.
std::string WiaReasonText(platform::HRESULT hr);

// A page's suffix: nothing for the first page (0), "_001" for the second and so on.
std::string WiaPageSuffix(int page);
// The number text of a group's free name: " 001" for 1.
std::string WiaGroupNumber(int number);

// The preview's size for a picture in a frame, the picture's proportions kept: the full
// width when the frame is taller than the picture, else the full height. Nothing for a
// picture or frame without a width or a height.
std::optional<PreviewBox> PreviewSize(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight);

// Where the callback shows a page's progress (the transfer step).
class WiaProgressView {
public:
    virtual void ShowScanProgress(int percent, const std::string& text) = 0;
    virtual void Log(const std::string& text) = 0;

protected:
    ~WiaProgressView() = default;
};

// The transfer's callback: the page's progress on the transfer step, and S_FALSE once the
// user asked to cancel. Reference-counted: it deletes itself at its last Release.
class CWiaDataCallback final : public platform::IWiaDataCallback {
public:
    explicit CWiaDataCallback(WiaProgressView* form);

    platform::HRESULT QueryInterface(const platform::GUID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::HRESULT BandedDataCallback(int32_t lMessage, int32_t lStatus, int32_t lPercentComplete, int32_t lOffset,
        int32_t lLength, int32_t lReserved, int32_t lResLength, uint8_t* pbBuffer) override;

private:
    ~CWiaDataCallback() override = default;
    std::atomic<uint32_t> count_ { 1 };
    WiaProgressView* form_;
};

} // namespace veltrane::scanner
