#pragma once
// TSaveScanningThread: after the last page of a scan (or after a scan that ended early
// with pages), it turns the received pages into the group's format (Scanfiles.h's
// ConvertGroup) beside the GUI thread, then hands the scan window back to idle through
// synchronised calls. A failure is said once, naming the files that could not be written
// and the page bitmaps that were kept; nothing is removed that was not saved.
//
// SavePictureAs: the scan window's "Save this picture as ..." command.

#include "platform/Workerthread.h"

#include <atomic>
#include <memory>
#include <string>

namespace veltrane::scanner {

class TNetScanFm;

class TSaveScanningThread : public platform::WorkerThread {
public:
    explicit TSaveScanningThread(TNetScanFm& window);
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

    void UpdateLog();
    void EnablePageButtons();
    void FinishSaving();

protected:
    void Execute() override;

private:
    TNetScanFm& window_;
    std::string scanFileName_;
    bool replace_ = false;
};

// The last thread started (the scan window keeps it), and whether saving a page of the
// last group failed.
extern TSaveScanningThread* SaveScanningThread;
extern std::atomic<bool> ScanSaveError;

void SavePictureAs(TNetScanFm& window);

} // namespace veltrane::scanner
