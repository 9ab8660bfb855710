#pragma once
// TNetScanFm: the modal scan window "Welcome to the Auto-Connect Scanner". The user names
// a group of pictures, picks JPG, BMP or PDF and a folder, and scans pages from the data
// source chosen before; pages arrive as the acquisition component's events. Each page is
// saved in its group's format as it arrives, on the transfer's own thread, together with a
// picture of it the size of the viewer (Scanfiles.h's SaveScannedPage), so that the window
// never writes or converts a whole page itself; after the last page TSaveScanningThread
// finishes the group (a PDF group's document). The window pages through the pages, zooms
// (reading more of the page's file only as a zoom needs it), tells their size and
// resolution, opens their folder or a picture through the desktop, and saves the picture
// on show under another name.
//
// Scan opens the source's own settings dialog (the paper source, the mode, the
// resolution and the scan area, as the device offers them): its Scan starts the scan,
// its Cancel leaves the window as it was. While pages arrive the window takes no input
// but for Stop, which ends a feeder's batch after the page being read; the pages that
// arrived are saved and the user is told. Closing the window during a scan stops it the
// same way and closes the window once the pages are saved. The device's calls never run on
// the GUI thread: a Stop during the opening, a slow start or a page that delivers nothing
// ends the scan at once (no page is kept of it), and a scanner that never comes back from
// a call keeps its own thread, never the window.
//
// The device arrives claimed and locked (the Network Scanner action hands it over as a
// copy of its record, so a tree refresh meanwhile changes nothing here). Before a scan
// the window locks it again when the lock was given back, and gives it back after 3
// minutes without a scan. "Locked" says only what this window's own requests achieved.

#include "platform/Acquisition.h"
#include "platform/Busdriver.h"
#include "scanner/Picturefile.h"
#include "scanner/Savescanningthread.h"
#include "scanner/Scanfiles.h"

#include <QDialog>
#include <QImage>
#include <QSize>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QWidget;

namespace veltrane::scanner {

class TSaveFileFm;

// What the window keeps of the device node it was handed: a copy, never the tree's record.
struct ScanDeviceRecord {
    std::string Owner;
    std::string Vid;
    std::string Pid;
    std::string Serial;
};

// The hand-over of the Network Scanner action.
struct ScanHandOver {
    std::string DefaultFolder;
    ScanDeviceRecord DeviceRecord;
    platform::BusHandle BusHandle = platform::INVALID_BUS_HANDLE;
    std::string DeviceNo = "-1";
    // This PC's name as the bus driver knows it (the main window's ComputerName).
    std::string ComputerName;
};

class TNetScanFm : public QDialog, public SaveScanningWindow {
    Q_OBJECT

public:
    explicit TNetScanFm(QWidget* owner = nullptr, platform::ScanDriverApi* driver = nullptr);
    ~TNetScanFm() override;

    // Left panel.
    QLabel* SrcLabel = nullptr;
    QLineEdit* FileNameEdit = nullptr;
    QComboBox* FileFmtComboBox = nullptr;
    QComboBox* FileFmtComboBox1 = nullptr; // hidden: the extension
    QLineEdit* FilePathEdit = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QLabel* PageLabel = nullptr;
    QLineEdit* LocationEdit = nullptr;
    QLabel* InfoSText_FileName = nullptr;
    QLabel* InfoSText_Pixel = nullptr;
    QLabel* InfoSText_CM = nullptr;
    QLabel* InfoSText_Res = nullptr;
    QLabel* InfoSText_Bits = nullptr;
    QLabel* InfoSText_FSize = nullptr;
    QPushButton* ScanBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    // Enabled only while pages arrive.
    QPushButton* StopBtn = nullptr;
    // Right side.
    QLabel* NoteSText = nullptr;
    QLabel* IndexLabel = nullptr;
    QLabel* TotalLabel = nullptr;
    QPushButton* PBtn = nullptr;
    QPushButton* NBtn = nullptr;
    QWidget* MainPanel = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QLabel* ScanImage = nullptr;
    QLabel* ScaleLabel = nullptr;
    QToolButton* ZInTBtn = nullptr;
    QToolButton* ZOutTBtn = nullptr;
    QToolButton* OPSizeTBtn = nullptr;
    QToolButton* ActualTBtn = nullptr;
    QToolButton* SaveBtn = nullptr;
    QWidget* ToolBar = nullptr;
    // Hidden labels that hold texts.
    QLabel* NoteLabel1 = nullptr;
    QLabel* NoteLabel21 = nullptr;
    QLabel* NoteLabel22 = nullptr;

    QTimer* TimeoutTimer = nullptr;
    QTimer* SaveFileTimer = nullptr;
    platform::TwainComponent Ombrel;

    // Members.
    uint8_t TwainReady = 0;
    std::optional<ScanDeviceRecord> DeviceRecord;
    platform::BusHandle BusHandle = platform::INVALID_BUS_HANDLE;
    std::string DeviceNo = "-1";
    uint8_t Locked = 0;
    std::string DefaultFolder;
    std::string ScanFileName;
    std::string PdfTempBase;
    int PageCount = 0;
    int CurrentPage = 0;
    int FitScale = 0;
    int Scale = 0;
    int ShownDpi = 0;
    uint8_t PdfTempPending = 0;
    std::string PdfFileName;
    std::string ComputerName;
    // The user agreed to overwrite the group's files (all names taken).
    bool ReplaceGroup = false;

    // The picture on show (as many of the page's pixels as the viewer needs, all of them
    // only once a zoom or Save As asked for them), the page's size in pixels, and the pixel
    // depth of the page it came from.
    QImage Picture;
    QSize PictureSize;
    int PictureBits = 24;

    // The program's wait window (the form table's SaveFileFm) once it is made, else the
    // window's own.
    TSaveFileFm* SaveFileForm() const;
    // The window is idle: Scan and Close enabled, no scan or saving running.
    bool Idle() const;

    // Takes the device from the Network Scanner action (Locked set, idle timer on).
    void HandOver(const ScanHandOver& handOver);

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormCloseQuery();
    void ScanBtnClick();
    void StopBtnClick();
    void OmbrelScanStart();
    void OmbrelScanReady();
    void OmbrelScanCancel();
    void OmbrelScanClose();
    void SaveFileTimerTimer();
    void TimeoutTimerTimer();
    void NBtnClick();
    void PBtnClick();
    void MainPanelResize();
    void ZInTBtnClick();
    void ZOutTBtnClick();
    void OPSizeTBtnClick();
    void ActualTBtnClick();
    void SaveBtnClick();
    void BrowseBtnClick();
    void FileFmtComboBoxChange();
    void LocationEditClick();
    void InfoSText_FileNameClick();

    // Operations.
    void ClearPictureInfo();
    void UpdatePageLabels(int page, const std::string& file);
    void ShowPage(int index);
    void ShowPictureInfo(int bits, int dpi);
    static int Fix32ToInt(platform::TW_FIX32 value) { return platform::Fix32ToInt(value); }
    static platform::TW_FIX32 IntToFix32(int value) { return platform::IntToFix32(value); }
    bool BrowseForFolder(const std::string& start, std::string& path, std::string& displayName);

    // The saving thread's calls, on the GUI thread.
    void EnablePageButtons() override;
    void SavingFinished(const TSaveScanningThread& thread) override;

    // Enables or disables the controls of idle (Scan, Close, the window's input) and the
    // idle timer.
    void SetIdleControls(bool enabled);
    // Loads a page file (.bmp or .jpg) into the viewer, as many of its pixels as the
    // viewer shows; false when it cannot be read.
    bool LoadPicture(const std::string& file);
    // Puts a whole picture into the viewer, fitted; false for a null one.
    bool ShowPicture(const QImage& image);
    // The page on show with all its pixels (read from its file when the viewer holds
    // fewer); null when they cannot be had.
    QImage FullPicture();
    // The caption of message boxes that name the window.
    std::string Caption() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A page as it arrives: its file and its picture for the viewer, made on the GUI
    // thread before the page is read, written on the transfer's thread as its rows come
    // (the component's events order the two), read again on the GUI thread once it is in.
    struct PageArrival {
        int number = 0;
        std::unique_ptr<ScannedPageFile> file;
        std::unique_ptr<ViewPictureSink> view;
    };
    // A page's picture kept for the viewer: the group's first page and its last, so that
    // the end of a scan shows its first page without reading it back.
    struct KeptPicture {
        int number = 0;
        std::string file;
        QImage picture;
        QSize size;
        int fileDpi = 0; // the resolution its file states
    };
    void PlanNextPage();
    // The room the viewer gives a page's picture.
    QSize ViewBox() const;
    // Reads more of the page's pixels from its file when the viewer holds fewer than
    // needed (at most the page's own).
    void EnsurePicturePixels(QSize needed);
    // A picture larger than the viewer shows is made smaller (the file keeps the rest).
    void KeepOnlyViewPixels();
    // The pages that arrived are saved; why is said afterwards when the scan ended early.
    void StartSaving(int dpi, const std::string& why);
    // While pages arrive or are saved the window takes no input but for Stop: the window
    // itself stays enabled, so that Stop can be pressed.
    void SetInputEnabled(bool enabled);
    // Why the scan ended before the feeder did: the user stopped it.
    std::string StopReason() const;
    // Removes the previous PDF group's private folder.
    void DropPdfTemp();
    // After a group that could not be saved as asked: the page's labels name a file of the
    // group's that is there (kept names the pages kept in another form or place), or none.
    void NameOnlyExistingFile(int page, const std::vector<std::string>& kept);
    // The data source's caption, for messages.
    std::string SourceName() const;
    void ApplyZoom();
    void CentreImage();

    std::unique_ptr<TSaveFileFm> saveFileFm_;
    std::unique_ptr<TSaveScanningThread> savingThread_;
    // The resolution of the group being scanned, for its saving.
    int groupDpi_ = 0;
    // A scan or its saving is running.
    bool busy_ = false;
    // Stop was pressed (or the window closed) during this scan; the window closes once
    // the pages are saved.
    bool stopRequested_ = false;
    bool closeRequested_ = false;
    // The panels that take no input during a scan.
    std::vector<QWidget*> inputPanels_;
    std::optional<PrivateFolder> pdfFolder_;
    bool keepPdfFolder_ = false;
    // The picture whose scaled copy the viewer shows, and the file it came from.
    qint64 shownPicture_ = 0;
    std::string shownFile_;
    PageArrival arrival_;
    std::vector<KeptPicture> keptPictures_;
    // What the saving of the group's pages told as they arrived.
    GroupResult arrivedPages_;
    // What is to be said of the pages of this scan that arrived cut short.
    std::string pageNotes_;
};

// The unit's image information, filled by the component's image-information request.
extern platform::TW_IMAGEINFO ScanImageInfo;
// The folder the folder dialog starts from.
extern std::string ScanBrowseStart;

} // namespace veltrane::scanner
