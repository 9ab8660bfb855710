#pragma once
// Image acquisition in the WIA style, over the scanner driver layer (SANE on the host):
// a device manager that opens a device by its ID, the device's root item with its
// settings dialog, the item that dialog chooses with its properties (transfer medium,
// format, resolution), and the item's data transfer, which writes each page into a file
// while a callback hears the progress and may cancel.
//
// Results are HRESULTs as 32-bit numbers with the values the WIA interfaces give them;
// there is no COM: objects are shared pointers, and only the data callback, which the
// caller implements, keeps a reference count (IWiaDataCallback).
//
// What the layer cannot do without a user interface or the scanner's file formats, its
// host does: the settings dialog and the writing of a page file (WiaHost). A device's
// calls run on a thread of the device's own (OpenOnDeviceThread, platform/Acquisition.h): a caller on
// the GUI thread waits with its windows live, and hears a page's progress on its own
// thread.
//
// No Qt here.

#include "platform/Acquisition.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::platform {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
// A file that exists already (ERROR_FILE_EXISTS as an HRESULT).
inline constexpr HRESULT E_FILE_EXISTS = static_cast<HRESULT>(0x80070050);
// Writing a file failed (STG_E_WRITEFAULT).
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);

inline constexpr HRESULT WIA_ERROR_GENERAL_ERROR = static_cast<HRESULT>(0x80210001);
inline constexpr HRESULT WIA_ERROR_PAPER_JAM = static_cast<HRESULT>(0x80210002);
inline constexpr HRESULT WIA_ERROR_PAPER_EMPTY = static_cast<HRESULT>(0x80210003);
inline constexpr HRESULT WIA_ERROR_PAPER_PROBLEM = static_cast<HRESULT>(0x80210004);
inline constexpr HRESULT WIA_ERROR_OFFLINE = static_cast<HRESULT>(0x80210005);
inline constexpr HRESULT WIA_ERROR_BUSY = static_cast<HRESULT>(0x80210006);
inline constexpr HRESULT WIA_ERROR_WARMING_UP = static_cast<HRESULT>(0x80210007);
inline constexpr HRESULT WIA_ERROR_USER_INTERVENTION = static_cast<HRESULT>(0x80210008);
inline constexpr HRESULT WIA_ERROR_ITEM_DELETED = static_cast<HRESULT>(0x80210009);
inline constexpr HRESULT WIA_ERROR_DEVICE_COMMUNICATION = static_cast<HRESULT>(0x8021000A);
inline constexpr HRESULT WIA_ERROR_INVALID_COMMAND = static_cast<HRESULT>(0x8021000B);
inline constexpr HRESULT WIA_ERROR_INCORRECT_HARDWARE_SETTING = static_cast<HRESULT>(0x8021000C);
inline constexpr HRESULT WIA_ERROR_DEVICE_LOCKED = static_cast<HRESULT>(0x8021000D);
inline constexpr HRESULT WIA_ERROR_EXCEPTION_IN_DRIVER = static_cast<HRESULT>(0x8021000E);
inline constexpr HRESULT WIA_ERROR_INVALID_DRIVER_RESPONSE = static_cast<HRESULT>(0x8021000F);
inline constexpr HRESULT WIA_S_NO_DEVICE_AVAILABLE = static_cast<HRESULT>(0x80210015);

inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

// How a driver call's status reads as a WIA result: no documents is an empty feeder, a
// jam a paper jam, busy busy, an open cover a call for the user, an input/output error a
// communication error, a page too large for memory E_OUTOFMEMORY, a cancel S_FALSE,
// anything else a general error.
HRESULT WiaResultOf(ScanStatus status);

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    std::array<uint8_t, 8> Data4 {};

    bool operator==(const GUID&) const = default;
};

inline constexpr GUID IID_IUnknown { 0x00000000, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
inline constexpr GUID IID_IWiaDataCallback {
    0xA558A866, 0xA5B0, 0x11D2, { 0xA0, 0x8F, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C }
};
inline constexpr GUID WiaImgFmt_BMP { 0xB96B3CAB, 0x0728, 0x11D3, { 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } };
inline constexpr GUID WiaImgFmt_JPEG { 0xB96B3CAE, 0x0728, 0x11D3, { 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } };

// Properties, by their WIA numbers.
using PROPID = uint32_t;
inline constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_STATUS = 3087;
inline constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
inline constexpr PROPID WIA_IPA_FIRST = 4098;
inline constexpr PROPID WIA_IPA_FORMAT = 4106;
inline constexpr PROPID WIA_IPA_TYMED = 4108;
inline constexpr PROPID WIA_IPS_XRES = 6147;

// WIA_DPS_DOCUMENT_HANDLING_SELECT and _STATUS bits.
inline constexpr int32_t FEEDER = 0x1;
inline constexpr int32_t FLATBED = 0x2;
inline constexpr int32_t FEED_READY = 0x1;
inline constexpr int32_t FLAT_READY = 0x2;

inline constexpr int32_t TYMED_FILE = 2;
inline constexpr int32_t WIA_INTENT_NONE = 0;

// Messages of the data callback.
inline constexpr int32_t IT_MSG_DATA_HEADER = 1;
inline constexpr int32_t IT_MSG_DATA = 2;
inline constexpr int32_t IT_MSG_STATUS = 3;
inline constexpr int32_t IT_MSG_TERMINATION = 4;
inline constexpr int32_t IT_STATUS_TRANSFER_FROM_DEVICE = 1;

// A property's value: a 4-byte integer or a class ID.
struct PROPVARIANT {
    enum class Kind { Empty, I4, Clsid };
    Kind vt = Kind::Empty;
    int32_t lVal = 0;
    GUID puuid;

    static PROPVARIANT Int(int32_t value) { return { Kind::I4, value, {} }; }
    static PROPVARIANT Clsid(const GUID& value) { return { Kind::Clsid, 0, value }; }
};

// The reference-counted part of an interface that the caller implements.
class IUnknownLike {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IUnknownLike() = default;
};

// Hears a transfer: IT_MSG_STATUS with the percent done as the page comes. Its result
// S_FALSE asks the device to end the transfer.
class IWiaDataCallback : public IUnknownLike {
public:
    virtual HRESULT BandedDataCallback(int32_t lMessage, int32_t lStatus, int32_t lPercentComplete, int32_t lOffset,
        int32_t lLength, int32_t lReserved, int32_t lResLength, uint8_t* pbBuffer)
        = 0;
};

struct WIA_FORMAT_INFO {
    GUID guidFormatID;
    int32_t lTymed = TYMED_FILE;
};

// The formats an item can transfer, one at a time.
class IEnumWIA_FORMAT_INFO {
public:
    explicit IEnumWIA_FORMAT_INFO(std::vector<WIA_FORMAT_INFO> formats);
    HRESULT GetCount(uint32_t* count);
    // Up to celt formats into out; S_FALSE when fewer were left.
    HRESULT Next(uint32_t celt, WIA_FORMAT_INFO* out, uint32_t* fetched);

private:
    std::vector<WIA_FORMAT_INFO> formats_;
    std::size_t next_ = 0;
};

// Where a transfer puts a page: the file of that name (TYMED_FILE).
struct STGMEDIUM {
    int32_t tymed = TYMED_FILE;
    std::string lpszFileName;
};

class WiaSession;

class IWiaDataTransfer {
public:
    explicit IWiaDataTransfer(std::shared_ptr<WiaSession> session);
    HRESULT idtEnumWIA_FORMAT_INFO(std::unique_ptr<IEnumWIA_FORMAT_INFO>& formats);
    // Scans the next page into the medium's file, in the item's format. A page whose
    // memory cannot be had, or an error inside the program, ends it with E_OUTOFMEMORY or
    // WIA_ERROR_GENERAL_ERROR and a refusal that says so, never with an exception.
    HRESULT idtGetData(STGMEDIUM& medium, IWiaDataCallback* callback);
    // A failure that the feeder's status probe met as it started the next sheet (S_OK
    // when none), handed over once, its words in LastErrorText: the sheet jammed, the
    // cover was opened.
    HRESULT PendingFailure();
    // The user cancels: the device's calls in progress and to come end at once, the page
    // being read is not kept (any thread).
    void Stop();
    // The driver's words for the last page that failed (empty when none did), and the
    // page's refusal when the program refused it itself (after S_OK: CutShort when the
    // page was kept shorter than it announced).
    std::string LastErrorText() const;
    std::optional<PageRefusal> LastRefusal() const;

private:
    HRESULT getData(STGMEDIUM& medium, IWiaDataCallback* callback);

    std::shared_ptr<WiaSession> session_;
};

// An item's properties.
class IWiaPropertyStorage {
public:
    virtual ~IWiaPropertyStorage() = default;
    virtual HRESULT ReadProperty(PROPID id, PROPVARIANT& value) = 0;
    virtual HRESULT WriteProperty(PROPID id, const PROPVARIANT& value) = 0;
};

class IWiaItem {
public:
    virtual ~IWiaItem() = default;
    // The root item's settings dialog: the items chosen in it. S_FALSE when the user
    // cancelled, WIA_ERROR_OFFLINE when the device is in use elsewhere.
    virtual HRESULT DeviceDlg(int32_t flags, int32_t intent, std::vector<std::shared_ptr<IWiaItem>>& items) = 0;
    virtual HRESULT QueryDataTransfer(std::shared_ptr<IWiaDataTransfer>& transfer) = 0;
    virtual IWiaPropertyStorage& Properties() = 0;
};

// What the layer asks of its host.
struct WiaHost {
    // The settings dialog over what the device offers: S_OK with the choice in chosen,
    // S_FALSE when the user cancelled.
    std::function<HRESULT(const ScanChoices& offered, ScanOptions& chosen)> DeviceDialog;
    // Writes one page into a new file: a packed DIB for WiaImgFmt_BMP (as a BMP file), the
    // bytes as they are for WiaImgFmt_JPEG.
    std::function<HRESULT(const std::string& fileName, const GUID& format, std::span<const uint8_t> page)> WritePage;
    // Takes a bitmap page's rows as they are read, for the file of that name, instead of
    // WritePage (the page is then never held whole): its sink's failure, after the read,
    // is the page's (EEXIST: E_FILE_EXISTS, any other: STG_E_WRITEFAULT). None: WritePage.
    std::function<std::unique_ptr<PageSink>(const std::string& fileName)> PageRows;
};

class IWiaDevMgr {
public:
    // driver: null takes the process-wide one.
    explicit IWiaDevMgr(WiaHost host, ScanDriverApi* driver = nullptr);
    // Opens the device of that ID. A device that another program holds opens as well;
    // its dialog then tells it is offline. One the user may not use: E_ACCESSDENIED.
    HRESULT CreateDevice(const std::string& deviceId, std::shared_ptr<IWiaItem>& root);

private:
    WiaHost host_;
    ScanDriverApi* driver_;
};

} // namespace veltrane::platform
