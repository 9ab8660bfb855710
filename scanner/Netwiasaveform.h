#pragma once
// TNetWIASaveFm: the transfer step of the WIA-style scan, "Scanning Picture". A second
// after it shows, it transfers the pages into files (Name, Name_001, Name_002 ...) with
// the page's progress and a preview, and stops by the feeder and flatbed rules; the pages
// go to JPEG when JPG was chosen and the device delivered bitmaps, each as it arrives
// (Netwiascan.h), and the step tells afterwards of any it could not save so. The location and
// the picture are links to the folder and the file; "< Back" scans again from the
// device's settings, Close ends the scan. While the pages arrive the button reads Cancel
// and cancels the transfer (so do Escape and the close box); the pages that arrived stay.
// The device's calls run on a thread of its own while the window stays live; a failure
// that ends the scan (also a sheet that jams as the feeder starts it) is said once the
// pages before it are saved, with them.
//
// Outside debug mode the window is narrowed to 534 pixels, which hides the log Memo1.

#include "scanner/Netwiascan.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace veltrane::scanner {

class TNetWIASaveFm : public QDialog, public WiaProgressView {
    Q_OBJECT

public:
    explicit TNetWIASaveFm(QWidget* owner = nullptr, bool debugMode = false);
    // Debug mode widens the window to show the log beside the steps; otherwise the
    // window ends before it. The Network Scanner action sets it from the main window.
    void ShowLog(bool debugMode);

    QLineEdit* Edit_Location = nullptr;
    QLineEdit* Edit_FileName = nullptr;
    QProgressBar* ProgressBar_Scan = nullptr;
    QLabel* Label_Percent = nullptr;
    QLabel* Label_Cancel = nullptr;
    QProgressBar* ProgressBar_Save = nullptr;
    QWidget* Panel_Image = nullptr;
    QLabel* ScanImage = nullptr;
    QPushButton* BackBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QTimer* Timer = nullptr;

    void FormShow();
    void TimerTimer();
    void CancelBtnClick();
    void Edit_LocationClick();
    void Edit_FileNameClick();
    void ScanImageClick();
    // The step's work: the pages, then what became of them.
    void TransferPages();

    // Adds a line to the log.
    void Log(const std::string& text) override;
    // The page's progress in ProgressBar_Scan and Label_Percent.
    void ShowScanProgress(int percent, const std::string& text) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page being transferred was not kept: its progress shows none.
    void ShowPageNotKept();
    // Shows the page just written in the preview, its proportions kept.
    void ShowPreview(const WiaWrittenPage& page);
    // Tells, once the pages are in, of those not saved as asked; false when a page could
    // not be saved (each said as it failed).
    bool ConvertPages(int pagesDone);
    // Names the last page written (index, from 0) as its file is now: the transfer's
    // transferExt while it is there, else ext; no name when none is there.
    void ShowWrittenPage(int page, const std::string& ext, const std::string& transferExt);

    bool transferring_ = false;
    bool converting_ = false;
    // What became of each page of the transfer (without its preview).
    std::vector<WiaWrittenPage> writtenPages_;
};

} // namespace veltrane::scanner
