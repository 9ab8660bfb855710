#include "scanner/Netwiasaveform.h"

#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Reconst.h"
#include "link/Debugprint.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Shell.h"
#include "scanner/Links.h"
#include "scanner/Netwiascan.h"
#include "scanner/Netwiasetform.h"
#include "scanner/Picturefile.h"
#include "scanner/Scanfiles.h"
#include "scanner/Scanmessages.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>


namespace veltrane::scanner {

namespace {

    constexpr int kDesignedPreviewWidth = 145;
    constexpr int kDesignedPreviewHeight = 200;
    constexpr int kNarrowWidth = 534;
    constexpr int kFullWidth = 800;
    constexpr int kHeight = 330;
    // An empty feeder at the first page is tried again at most this often in all.
    constexpr int kEmptyFeederTries = 3;

    QLineEdit* MakeLinkEdit(QWidget* parent, const char* name, const QString& hint, int y)
    {
        auto* edit = new LinkEdit(parent);
        edit->setObjectName(name);
        edit->setGeometry(96, y, 262, 22);
        edit->setFrame(false);
        edit->setToolTip(hint);
        return edit;
    }

    void Message(const std::string& text)
    {
        platform::ShowMessageBox(console::ApplicationTitle(), text);
    }

    // A page's file: folder + name + the page's suffix + ext.
    std::string PageFile(int page, const std::string& ext)
    {
        return JoinPath(WiaSaveFolder, WiaSaveName + WiaPageSuffix(page)) + ext;
    }

} // namespace

void TNetWIASaveFm::ShowLog(bool debugMode)
{
    setFixedSize(debugMode ? kFullWidth : kNarrowWidth, kHeight);
    // The narrow window has no room for the log: it is hidden, not left cut at the edge.
    Memo1->setVisible(debugMode);
}

TNetWIASaveFm::TNetWIASaveFm(QWidget* owner, bool debugMode)
    : QDialog(owner)
{
    setObjectName("NetWIASaveFm");
    setWindowTitle("Network Scanner");
    setModal(true);

    MakeWizardHeading(this, "           Scanning Picture ", "Please wait while the wizard scans your pictures.",
        kNarrowWidth);
    console::MakeLabel(this, "LocationLabel", "Location :", 16, 72, 78);
    Edit_Location = MakeLinkEdit(
        this, "Edit_Location", "To see your pictures on your computer, please click this location.", 70);
    console::MakeLabel(this, "PictureLabel", "Picture :", 16, 100, 78);
    Edit_FileName = MakeLinkEdit(this, "Edit_FileName", "To see this picture, please click here.", 98);
    console::MakeLabel(this, "ScanProgressLabel", "Picture scan progress :", 16, 134, 300);
    ProgressBar_Scan = new QProgressBar(this);
    ProgressBar_Scan->setObjectName("ProgressBar_Scan");
    ProgressBar_Scan->setRange(0, 100);
    ProgressBar_Scan->setTextVisible(false);
    ProgressBar_Scan->setGeometry(16, 156, 224, 18);
    Label_Percent = console::MakeLabel(this, "Label_Percent", "0%", 246, 155, 116);
    Label_Cancel = console::MakeLabel(this, "Label_Cancel", "Canceling scan...", 16, 178, 250);
    Label_Cancel->setStyleSheet("color: red;");
    Label_Cancel->hide();
    console::MakeLabel(this, "SaveProgressLabel", "Picture save progress :", 16, 202, 300);
    ProgressBar_Save = new QProgressBar(this);
    ProgressBar_Save->setObjectName("ProgressBar_Save");
    ProgressBar_Save->setTextVisible(false);
    ProgressBar_Save->setGeometry(16, 224, 224, 18);

    Panel_Image = new QFrame(this);
    Panel_Image->setObjectName("Panel_Image");
    static_cast<QFrame*>(Panel_Image)->setFrameShape(QFrame::StyledPanel);
    Panel_Image->setGeometry(366, 70, kDesignedPreviewWidth + 10, kDesignedPreviewHeight + 10);
    ScanImage = new QLabel(Panel_Image);
    ScanImage->setObjectName("ScanImage");
    ScanImage->setScaledContents(true);
    ScanImage->setCursor(Qt::PointingHandCursor);
    ScanImage->setGeometry(5, 5, kDesignedPreviewWidth, kDesignedPreviewHeight);
    ScanImage->installEventFilter(this);
    PreviewWidth = ScanImage->width();
    PreviewHeight = ScanImage->height();

    auto* bottom = new QFrame(this);
    bottom->setFrameShape(QFrame::HLine);
    bottom->setGeometry(0, 278, kNarrowWidth, 4);
    BackBtn = console::MakeButton(this, "BackBtn", "< Back", 316, 290, 95);
    CancelBtn = console::MakeButton(this, "CancelBtn", "Cancel", 424, 290, 95);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setGeometry(kNarrowWidth + 6, 10, kFullWidth - kNarrowWidth - 16, kHeight - 20);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setSingleShot(true);
    Timer->setInterval(1000);

    ShowLog(debugMode);

    Edit_Location->installEventFilter(this);
    Edit_FileName->installEventFilter(this);
    connect(Timer, &QTimer::timeout, this, &TNetWIASaveFm::TimerTimer);
    connect(BackBtn, &QPushButton::clicked, this, [this] { done(mrRetry); });
    connect(CancelBtn, &QPushButton::clicked, this, &TNetWIASaveFm::CancelBtnClick);
}

void TNetWIASaveFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TNetWIASaveFm::FormShow()
{
    Edit_Location->clear();
    Edit_FileName->clear();
    ProgressBar_Scan->setValue(0);
    Label_Percent->setText("0%");
    ProgressBar_Save->setRange(0, 100);
    ProgressBar_Save->setValue(0);
    ScanImage->clear();
    ScanImage->resize(PreviewWidth, PreviewHeight);
    BackBtn->setEnabled(false);
    // Cancel stays at hand while the pages arrive; it reads Close once they are saved.
    CancelBtn->setText("Cancel");
    CancelBtn->setEnabled(true);
    Label_Cancel->setText("Canceling scan...");
    Label_Cancel->hide();
    WiaCancelRequested = false;
    WiaTransferEnded = false;
    Memo1->clear();
    Timer->start();
}

void TNetWIASaveFm::TimerTimer()
{
    Timer->stop();
    TransferPages();
}

void TNetWIASaveFm::CancelBtnClick()
{
    // Close once the transfer has ended, or before it began; while it runs, a cancel
    // request (the step cannot go away beneath its own transfer). Once the pages are in,
    // what became of them is told whole.
    if (WiaTransferEnded || !transferring_) {
        Timer->stop();
        done(mrCancel);
        return;
    }
    if (converting_)
        return;
    Label_Cancel->show();
    WiaCancelRequested = true;
    CancelBtn->setEnabled(false);
    // A start or a page that delivers nothing ends at once; the device's own end runs on
    // its thread.
    if (WiaTransfer)
        WiaTransfer->Stop();
}

void TNetWIASaveFm::reject()
{
    // Escape and the window's close box do what Cancel does.
    CancelBtnClick();
}

void TNetWIASaveFm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

bool TNetWIASaveFm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == Edit_Location)
            Edit_LocationClick();
        else if (watched == Edit_FileName)
            Edit_FileNameClick();
        else if (watched == ScanImage)
            ScanImageClick();
    }
    return QDialog::eventFilter(watched, event);
}

void TNetWIASaveFm::Edit_LocationClick()
{
    // Only a folder that exists is handed to the desktop, as a file URL: no command line.
    const QString folder = Edit_Location->text();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        platform::OpenUrl(QUrl::fromLocalFile(folder).toString().toStdString());
}

void TNetWIASaveFm::Edit_FileNameClick()
{
    const QString file = QDir(Edit_Location->text()).filePath(Edit_FileName->text());
    if (!Edit_Location->text().isEmpty() && !Edit_FileName->text().isEmpty() && QFileInfo(file).isFile())
        platform::OpenUrl(QUrl::fromLocalFile(file).toString().toStdString());
}

void TNetWIASaveFm::ScanImageClick()
{
    if (!ScanImage->pixmap().isNull())
        Edit_FileNameClick();
}

void TNetWIASaveFm::Log(const std::string& text)
{
    Memo1->appendPlainText(QString::fromStdString(text));
}

void TNetWIASaveFm::ShowScanProgress(int percent, const std::string& text)
{
    ProgressBar_Scan->setValue(percent);
    Label_Percent->setText(QString::fromStdString(text));
}

void TNetWIASaveFm::ShowPageNotKept()
{
    ProgressBar_Scan->setValue(0);
    Label_Percent->setText("0%");
}

void TNetWIASaveFm::ShowPreview(const WiaWrittenPage& page)
{
    ScanImage->clear();
    ScanImage->resize(PreviewWidth, PreviewHeight);
    // The size comes from the page the device sent: a picture without a width or height
    // has no proportions to keep, and no preview.
    const auto box = page.size ? PreviewSize(page.size->width, page.size->height, PreviewWidth, PreviewHeight)
                               : std::nullopt;
    if (!box) {
        Log("Preview : no picture size in " + page.file);
        return;
    }
    if (page.preview.isNull()) {
        Log("Preview : cannot read " + page.file);
        return;
    }
    ScanImage->resize(box->width, box->height);
    ScanImage->move(5 + (PreviewWidth - box->width) / 2, 5 + (PreviewHeight - box->height) / 2);
    ScanImage->setPixmap(QPixmap::fromImage(ScaledForView(page.preview, QSize(box->width, box->height))));
}

void TNetWIASaveFm::TransferPages()
{
    transferring_ = true;
    auto* callback = new CWiaDataCallback(this);
    void* queried = nullptr;
    const platform::HRESULT set = callback->QueryInterface(platform::IID_IWiaDataCallback, &queried);
    // WiaCallback keeps the one reference from here on (ReleaseWiaItems gives it back).
    callback->Release();
    if (set != platform::S_OK || !queried) {
        Log("Error: pWiaDataCallback->QueryInterface() : IID_IWiaDataCallback.");
        ReleaseWiaItems();
        BackBtn->setEnabled(true);
        CancelBtn->setText("Close");
        CancelBtn->setEnabled(true);
        WiaTransferEnded = true;
        transferring_ = false;
        return;
    }
    WiaCallback = static_cast<platform::IWiaDataCallback*>(queried);

    const bool userJpg = WiaSaveExt == ".jpg";
    const std::string transferExt = WiaJpegFormat && userJpg ? ".jpg" : ".bmp";
    Edit_Location->setText(QString::fromStdString(WiaSaveFolder));
    Edit_Location->setCursorPosition(Edit_Location->text().size());
    Log("idtGetData() Start !!! Source Select: " + std::to_string(WiaDocHandlingSelect));
    if (WiaDocHandlingSelect & platform::FEEDER)
        Log("idtGetData() Start !!! Source Select & FEEDER(" + std::to_string(platform::FEEDER) + ")");
    if (WiaDocHandlingSelect & platform::FLATBED)
        Log("idtGetData() Start !!! Source Select & FLATBED(" + std::to_string(platform::FLATBED) + ")");

    platform::STGMEDIUM medium;
    medium.tymed = platform::TYMED_FILE;
    int pagesDone = 0;
    // The last page whose file was written, for the name the step shows at its end.
    int lastWritten = -1;
    int emptyTries = 0;
    writtenPages_.clear();
    // Why the scan ended before the feeder did, said once the pages that arrived are saved;
    // and what is to be said of pages kept shorter than announced.
    std::string stopReason;
    std::string pageNotes;
    // The driver's failure of a page, in the scan window's words.
    auto failed = [&stopReason](platform::HRESULT hr) {
        const std::string words = WiaTransfer->LastErrorText();
        const auto refusal = WiaTransfer->LastRefusal();
        const auto status = hr == platform::WIA_ERROR_BUSY ? platform::ScanStatus::DeviceBusy : platform::ScanStatus::Other;
        stopReason = ScanStopText(WiaDeviceName, status, words.empty() ? WiaErrorText(hr) : words, refusal);
    };
    const bool special = IsSpecialWiaDevice(ScanVid, ScanPid);
    bool stoppedByRules = false;
    for (int p = 0; !WiaCancelRequested && WiaTransfer; ++p) {
        const std::string shownExt = userJpg ? ".jpg" : transferExt;
        Edit_FileName->setText(QString::fromStdString(WiaSaveName + WiaPageSuffix(p) + shownExt));
        medium.lpszFileName = PageFile(p, transferExt);
        const platform::HRESULT hr = WiaTransfer->idtGetData(medium, WiaCallback);
        if (hr == platform::S_OK) {
            ++pagesDone;
            lastWritten = p;
            ProgressBar_Scan->setValue(100);
            Label_Percent->setText("100% complete");
            Log("idtGetData() S_OK !!!");
            WiaProgressStarted = false;
            if (const auto note = WiaTransfer->LastRefusal())
                pageNotes += (pageNotes.empty() ? "" : "\n") + PageRefusalText(*note);
            // The preview comes from the page as it was in memory, not from its file.
            ShowPreview(WiaLastPage);
            WiaLastPage.preview = QImage();
            writtenPages_.push_back(WiaLastPage);
        } else if (hr == platform::S_FALSE) {
            Message("The user canceled the scan job.");
            WiaProgressStarted = false;
            // A page cancelled on its last read reached 100% but was not kept.
            ShowPageNotKept();
            Label_Cancel->setText("Canceled scan.");
            Label_Cancel->show();
            break;
        } else {
            Log("idtGetData() : other error. " + WiaErrorText(hr));
            if (hr == platform::WIA_ERROR_PAPER_EMPTY) {
                if (p > 0) {
                    // The feeder ran empty after the last page.
                    Edit_FileName->setText(QString::fromStdString(WiaSaveName + WiaPageSuffix(p - 1) + shownExt));
                    WiaProgressStarted = false;
                    break;
                }
                Message("The user requested a scan and there are no documents left in the document feeder.");
                if (++emptyTries >= kEmptyFeederTries)
                    break;
                p = p - 1;
            } else {
                if (hr == platform::E_FILE_EXISTS || hr == platform::STG_E_WRITEFAULT) {
                    Message(console::LoadResourceString(console::SFile_Save_Err) + " : "
                        + (WiaPageWriteFile.empty() ? medium.lpszFileName : WiaPageWriteFile)
                        + FailureReason(WiaPageWriteError));
                } else {
                    // The error ends the scan: the user hears why, in the driver's words or
                    // what was wrong with the page, once the pages before it are saved.
                    failed(hr);
                }
                // The page did not arrive whole: its progress is not complete.
                ShowPageNotKept();
                WiaCancelRequested = true;
            }
        }
        const int status = GetDocumentHandlingStatus();
        Log("idtGetData() : SrcStatus : " + std::to_string(status));
        if (status & platform::FEED_READY)
            Log("idtGetData() : SrcStatus & FEED_READY(" + std::to_string(platform::FEED_READY) + ")");
        if (status & platform::FLAT_READY)
            Log("idtGetData() : SrcStatus & FLAT_READY(" + std::to_string(platform::FLAT_READY) + ")");
        if (special) {
            link::DebugPrint("special WIA scan.");
            if (status != platform::FEED_READY) {
                stoppedByRules = true;
                break;
            }
        } else if (!(status & platform::FEED_READY)) {
            Log("idtGetData() : break scan if(!(iStatus & FEED_READY))");
            stoppedByRules = true;
            break;
        }
        if (WiaDocHandlingSelect & platform::FLATBED) {
            Log("idtGetData() : break scan if(DocumentHandlingSelect & FLATBED)");
            break;
        }
    }
    // The next sheet failed as the feeder's status started it (it jammed, the cover was
    // opened): the scan ended there, not with an empty feeder.
    if (stoppedByRules && !WiaCancelRequested && WiaTransfer) {
        if (const platform::HRESULT pending = WiaTransfer->PendingFailure(); pending != platform::S_OK) {
            Log("idtGetData() : the next sheet failed. " + WiaErrorText(pending));
            failed(pending);
            WiaCancelRequested = true;
        }
    }
    Log("idtGetData() Finish !!!" + std::to_string(pagesDone) + " pages");
    converting_ = true;
    CancelBtn->setEnabled(false);
    const bool saved = ConvertPages(pagesDone);
    converting_ = false;
    const std::string why
        = pageNotes.empty() ? stopReason : stopReason.empty() ? pageNotes : pageNotes + "\n" + stopReason;
    if (!why.empty())
        Message(pagesDone > 0 ? ArrivedPagesText(why, pagesDone, saved, PageFile(0, userJpg ? ".jpg" : transferExt))
                              : why);
    ShowWrittenPage(lastWritten, userJpg ? ".jpg" : transferExt, transferExt);

    CancelBtn->setText("Close");
    WiaTransferEnded = true;
    BackBtn->setEnabled(!WiaCancelRequested);
    CancelBtn->setEnabled(true);
    transferring_ = false;
}

void TNetWIASaveFm::ShowWrittenPage(int page, const std::string& ext, const std::string& transferExt)
{
    // The link names only a file of this transfer's: the page's bitmap while it is there
    // (kept when its picture could not be written), else its picture; nothing when no page
    // was written.
    std::string shown;
    if (page >= 0) {
        for (const std::string& candidate : { PageFile(page, transferExt), PageFile(page, ext) }) {
            if (QFileInfo(QString::fromStdString(candidate)).isFile()) {
                shown = WiaSaveName + WiaPageSuffix(page) + ExtensionOf(candidate);
                break;
            }
        }
    }
    Edit_FileName->setText(QString::fromStdString(shown));
}

bool TNetWIASaveFm::ConvertPages(int pagesDone)
{
    if (pagesDone <= 0)
        return true;
    // Every page was saved whole as it arrived, a JPG group's straight as its JPEG: what is
    // left is to tell of the pictures that could not be written (their bitmaps stay) and of
    // folders that could not be flushed.
    bool saved = true;
    ProgressBar_Save->setRange(0, pagesDone);
    ProgressBar_Save->setValue(0);
    std::vector<std::string> unflushed;
    int unflushedError = 0;
    for (int i = 0; i < pagesDone; ++i) {
        if (static_cast<std::size_t>(i) < writtenPages_.size()) {
            const WiaWrittenPage& page = writtenPages_[static_cast<std::size_t>(i)];
            if (!page.failed.empty()) {
                saved = false;
                Message(console::LoadResourceString(console::SFile_Save_Err) + " : " + page.failed
                    + FailureReason(page.why));
            }
            if (page.unflushedFolder != 0) {
                unflushed.push_back(page.file);
                if (unflushedError == 0)
                    unflushedError = page.unflushedFolder;
            }
        }
        ProgressBar_Save->setValue(i + 1);
        Log("Save JPEG Finish !!!" + std::to_string(i + 1) + " th page");
        platform::ProcessMessages();
    }
    if (!unflushed.empty())
        platform::ShowMessageBox(console::ApplicationTitle(), UnflushedFolderText(unflushed, unflushedError),
            platform::MessageButtons::Ok, platform::MessageIcon::Warning);
    return saved;
}

} // namespace veltrane::scanner
