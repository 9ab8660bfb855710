#pragma once
// TSaveScanningThread: after the last page of a scan (or after a scan that ended early
// with pages), it finishes the group beside the GUI thread (Scanfiles.h's FinishGroup: a
// PDF group's document; the pages of the other formats were saved as they arrived), then
// hands the scan window back to idle through synchronised calls. A failure is said once,
// naming the files that could not be written and the pages that were kept; nothing is
// removed that was not saved. Files saved whose folder could not be flushed are said
// too, as saved.
//
// SavePictureAs: the scan window's "Save this picture as ...".

#include "platform/Workerthread.h"
#include "scanner/Scanfiles.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::scanner {

class TSaveFileFm;
class TSaveScanningThread;

// What the thread needs of the scan window, on the GUI thread: the page buttons, and the
// way back to idle once the pages are saved.
class SaveScanningWindow {
public:
    virtual ~SaveScanningWindow() = default;
    virtual void EnablePageButtons() = 0;
    virtual void SavingFinished(const TSaveScanningThread& thread) = 0;
};

// The group the thread saves, taken from the window when it is made.
struct SaveScanningGroup {
    std::string ScanFileName;
    std::string PdfTempBase;
    bool Replace = false; // the user agreed to overwrite the group's files
};

class TSaveScanningThread : public platform::WorkerThread {
public:
    TSaveScanningThread(SaveScanningWindow& window, const SaveScanningGroup& group);
    ~TSaveScanningThread() override;

    std::string Base;
    std::string CurrentFile;
    std::string Ext;
    std::string PdfTempBase;
    int PageCount = 0;
    int Dpi = 0;
    std::string LogText;
    // The scan ended before its last page: the message says so after the saving.
    std::string IncompleteReason;
    // What the pages' saving told as they arrived (their own failures, their folders).
    GroupResult Arrived;
    // After the saving: the pages kept because they could not be saved as asked, and
    // whether they are still in the temporary folder (a PDF group's were not moved out).
    std::vector<std::string> KeptPages;
    bool KeptInTemporaryFolder = false;

    void UpdateLog();
    void EnablePageButtons();
    void FinishSaving();

    const std::string& ScanFileName() const { return scanFileName_; }

protected:
    void Execute() override;

private:
    SaveScanningWindow& window_;
    std::string scanFileName_;
    bool replace_ = false;
    std::vector<std::string> keepFolders_;
};

// The last thread started (the scan window keeps it), and whether saving a page of the
// last group failed.
extern TSaveScanningThread* SaveScanningThread;
extern std::atomic<bool> ScanSaveError;

// What "Save this picture as ..." saves: the picture on show with its resolution, the
// folder the dialog starts in, the caption of the overwrite question and the wait window.
// The picture is had only once a name was chosen (the whole page, which the window may
// have to read); a null one is said as the page's file that could not be read.
struct PictureToSave {
    QWidget* parent = nullptr;
    std::function<QImage()> picture;
    std::string pictureFile;
    int dpi = 0;
    QString folder;
    std::string caption;
    TSaveFileFm* wait = nullptr;
};
void SavePictureAs(const PictureToSave& request);

} // namespace veltrane::scanner
