/*
 * Saves scanned pages and single pictures to files. TSaveScanningThread runs on a worker thread.
 * Its Execute finishes the scan's group through FinishGroup and merges the failures, kept pages
 * and unflushed folders into the pages that arrived earlier. It reports each outcome in a message
 * box, with the program's words composed on the GUI thread through Synchronize, and then tells the
 * window saving ended. SavePictureAs asks for a name, settles its suffix and whether it may
 * replace a file, and turns the shown picture into a packed DIB. It writes that as a JPEG, a BMP
 * or a one-page PDF.
 */
#include "scanner/Savescanningthread.h"

#include "console/Appglobals.h"
#include "console/Filedialog.h"
#include "console/Reconst.h"
#include "platform/MessageBox.h"
#include "platform/Wholefile.h"
#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Newfile.h"
#include "scanner/Pdfwriter.h"
#include "scanner/Savefilefm.h"
#include "scanner/Scanfiles.h"
#include "scanner/Scanmessages.h"

#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace veltrane::scanner {

TSaveScanningThread* SaveScanningThread = nullptr;
// Atomic, so it may be read off the worker thread while Execute sets it.
std::atomic<bool> ScanSaveError { false };

namespace {

    std::string Upper(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    std::string Lines(const std::vector<std::string>& items)
    {
        std::string text;
        for (const std::string& item : items)
            text += "\n" + item;
        return text;
    }

    // The picture on show as a packed DIB (24-bit colour or 8-bit grey) carrying dpi.
    std::vector<uint8_t> ImageToDib(const QImage& source, int dpi)
    {
        const bool grey = source.format() == QImage::Format_Grayscale8;
        // Any format but grey is converted to RGB888 first, so only two layouts are handled below.
        const QImage image = grey ? source : source.convertToFormat(QImage::Format_RGB888);
        const uint32_t width = static_cast<uint32_t>(image.width());
        const uint32_t height = static_cast<uint32_t>(image.height());
        const uint32_t bits = grey ? 8 : 24;
        // DIB rows are padded to 4 bytes: 101 pixels at 24 bits give (2424 + 31) / 32 x 4 = 304
        // bytes.
        const uint32_t stride = ((width * bits + 31) / 32) * 4;
        const uint32_t colours = grey ? 256 : 0;
        // A grey DIB carries a 256-entry colour table after the 40-byte header: 1064 bytes before
        // the pixels.
        const uint32_t header = 40 + 4 * colours;
        std::vector<uint8_t> dib(header + static_cast<std::size_t>(stride) * height, 0);
        auto put32 = [&dib](std::size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put32(0, 40);
        put32(4, width);
        put32(8, height);
        // Planes (1) in the low half and bits per pixel in the high half, in one 32-bit write.
        put32(12, 1 | (bits << 16));
        put32(20, stride * height);
        put32(24, DpiToPixelsPerMetre(dpi));
        put32(28, DpiToPixelsPerMetre(dpi));
        put32(32, colours);
        for (uint32_t i = 0; i < colours; ++i)
            put32(40 + 4 * i, (i << 16) | (i << 8) | i);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = image.constScanLine(static_cast<int>(y));
            // Rows are stored bottom-up: picture row 0 becomes the last stored row.
            uint8_t* out = dib.data() + header + static_cast<std::size_t>(height - 1 - y) * stride;
            if (grey) {
                std::copy_n(in, width, out);
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    // RGB888 bytes are swapped into the DIB's blue-green-red order.
                    out[3 * x] = in[3 * x + 2];
                    out[3 * x + 1] = in[3 * x + 1];
                    out[3 * x + 2] = in[3 * x];
                }
            }
        }
        return dib;
    }

} // namespace

TSaveScanningThread::TSaveScanningThread(SaveScanningWindow& window, const SaveScanningGroup& group)
    : WorkerThread("SaveScanning")
    , window_(window)
    , scanFileName_(group.ScanFileName)
    , replace_(group.Replace)
{
    PdfTempBase = group.PdfTempBase;
    // The pages of a PDF group that cannot be saved are kept where the user's pictures
    // go: beside the document that was to be, else in the documents folder.
    keepFolders_.push_back(platform::PathFolder(scanFileName_));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder is a second choice only when it exists as a folder.
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        keepFolders_.push_back(documents.toStdString());
}

TSaveScanningThread::~TSaveScanningThread()
{
    // WaitFor follows Terminate, so the object is not destroyed while Execute may still use its
    // members.
    Terminate();
    WaitFor();
}

void TSaveScanningThread::UpdateLog() { }

void TSaveScanningThread::EnablePageButtons()
{
    window_.EnablePageButtons();
}

void TSaveScanningThread::FinishSaving()
{
    window_.SavingFinished(*this);
}

void TSaveScanningThread::Execute()
{
    LogText = "=================> SaveScanning TThread Execute : Page : " + std::to_string(PageCount);
    Synchronize([this] { UpdateLog(); });
    Ext = ExtensionOf(scanFileName_);
    Base = GroupBase(scanFileName_);
    CurrentFile = scanFileName_;
    // Reset for each group, so an earlier group's failure does not hold back this group's page
    // buttons.
    ScanSaveError = false;

    // The pages that arrived before are the starting point, and the group's outcome is added to
    // them.
    GroupResult result = std::move(Arrived);
    const GroupResult finished = FinishGroup(GroupJob { scanFileName_, PdfTempBase, PageCount, Dpi, replace_, keepFolders_ },
        [this](int page) { CurrentFile = PageFileName(PdfTempBase, page, ".jpg"); });
    // Failures and kept pages are merged only when the group failed; unflushed folders are merged
    // either way, since a written group may still have one.
    if (!finished.ok) {
        for (const std::string& file : finished.failed)
            result.Fail(file, finished.error);
        result.kept.insert(result.kept.end(), finished.kept.begin(), finished.kept.end());
        result.keptInTemporaryFolder = finished.keptInTemporaryFolder;
    }
    for (const std::string& file : finished.unflushed)
        result.Unflushed(file, finished.unflushedError);
    // Kept pages are published on the thread object for the window to read.
    KeptPages = result.kept;
    KeptInTemporaryFolder = result.keptInTemporaryFolder;
    if (!result.ok) {
        ScanSaveError = true;
        std::string text = console::LoadResourceString(console::SFile_Save_Err) + " : " + Lines(result.failed);
        text += FailureReason(result.error);
        // The program's own words are chosen on the GUI thread, where the language is.
        if (!result.kept.empty())
            Synchronize([&] { text += "\n\n" + KeptPagesText(result.kept, result.keptInTemporaryFolder); });
        platform::ShowMessageBox(console::ApplicationTitle(), text, platform::MessageButtons::Ok,
            platform::MessageIcon::Error);
    }
    if (!result.unflushed.empty()) {
        std::string text;
        Synchronize([&] { text = UnflushedFolderText(result.unflushed, result.unflushedError); });
        platform::ShowMessageBox(console::ApplicationTitle(), text, platform::MessageButtons::Ok,
            platform::MessageIcon::Warning);
    }
    if (!IncompleteReason.empty()) {
        // A scan that ended early still keeps what arrived; the user hears of both.
        std::string text;
        // The text is composed on the GUI thread from the reason, the page count and whether the
        // save succeeded.
        Synchronize([&] { text = ArrivedPagesText(IncompleteReason, PageCount, result.ok, scanFileName_); });
        platform::ShowMessageBox(console::ApplicationTitle(), text, platform::MessageButtons::Ok,
            platform::MessageIcon::Warning);
    }
    // Page buttons are enabled only after a save without error of more than one page.
    if (!ScanSaveError && PageCount > 1)
        Synchronize([this] { EnablePageButtons(); });
    // The window always hears that saving ended, failure or not, and hears it on the GUI thread.
    Synchronize([this] { FinishSaving(); });
    LogText = "=================> SaveScanning TThread Terminated : Page : " + std::to_string(PageCount);
    Synchronize([this] { UpdateLog(); });
}

void SavePictureAs(const PictureToSave& request)
{
    if (!request.picture)
        return;
    const QStringList filters { "JPEG Image (*.jpg)", "Bitmap Image (*.bmp)", "Portable Document Format (*.pdf)" };
    const auto choice = console::GetSaveFileName(request.parent, { "Save As", request.folder, filters, 0, "jpg" });
    if (!choice)
        return;
    std::string name = choice->path.toStdString();
    std::string ext = Upper(ExtensionOf(name));
    // Any suffix other than the four, or none at all, takes the filter's suffix: "scan" saved with
    // the PDF filter becomes scan.pdf.
    if (ext.empty() || (ext != ".JPG" && ext != ".JPEG" && ext != ".BMP" && ext != ".PDF")) {
        // A name without one of the three suffixes takes the chosen filter's, so that the
        // file says what it holds.
        static const char* const suffixes[] = { ".jpg", ".bmp", ".pdf" };
        // An out-of-range filter index falls back to JPEG.
        const int index = choice->filterIndex >= 0 && choice->filterIndex < 3 ? choice->filterIndex : 0;
        name += suffixes[index];
        ext = Upper(ExtensionOf(name));
    }
    // A file that is there is replaced only when the user says so; one that appears
    // meanwhile is not.
    CreateMode mode = CreateMode::Exclusive;
    if (QFileInfo::exists(QString::fromStdString(name))) {
        const auto answer = platform::ShowMessageBox(request.caption,
            console::LoadResourceString(console::SFile_Open_Exist), platform::MessageButtons::YesNo,
            platform::MessageIcon::Question);
        // Any answer but Yes abandons the save with nothing written.
        if (answer != platform::MessageAnswer::Yes)
            return;
        mode = CreateMode::Replace;
    }
    if (request.wait) {
        request.wait->show();
        // repaint draws the wait window at once, since the picture and the file are made before
        // control returns here.
        request.wait->repaint();
    }
    // The picture is asked for only once the name is settled; a null one stops the save with the
    // picture file named.
    const QImage picture = request.picture();
    if (picture.isNull()) {
        if (request.wait)
            request.wait->hide();
        platform::ShowMessageBox(console::ApplicationTitle(),
            console::LoadResourceString(console::SFile_Open_Err) + " : " + request.pictureFile + " .");
        return;
    }
    // Every format is written whole beside the name and only then takes it: a failed
    // write leaves the user's file as it was.
    const std::vector<uint8_t> dib = ImageToDib(picture, request.dpi);
    NewFileResult written;
    if (ext == ".JPG" || ext == ".JPEG") {
        written = EncodeDibToJpeg(dib, name, kJpegQuality, request.dpi, mode);
    } else if (ext == ".BMP") {
        // The BMP is the DIB made above, written into the new file's descriptor by WriteDibFile.
        written = WriteNewFile(name, mode, [&dib](int fd, std::string&) { return WriteDibFile(dib, fd); });
    } else if (auto folder = PrivateFolder::Make()) {
        // The page picture is made in a private folder, never beside the document; it is
        // thrown away with the folder once the document is written. A failure there names
        // that folder: the document's own folder may well have room.
        const std::string page = JoinPath(folder->Path(), "page.jpg");
        // Scratch replaces any file there and is not flushed, since the page picture is read once
        // and thrown away.
        written = EncodeDibToJpeg(dib, page, kJpegQuality, request.dpi, CreateMode::Scratch);
        if (written.ok) {
            const PdfResult document = WriteJpegPdf({ PdfPage { page, request.dpi } }, name, mode == CreateMode::Replace);
            // The PDF result is recast as a file result: its error becomes the reason with no
            // errno, and an unflushed folder carries over.
            written = document.ok ? NewFileResult { true, 0, {}, document.unflushedFolder }
                                  : platform::WriteFailure(0, document.error);
        } else {
            written.why = InTemporaryFolder(written.why, TemporaryFolder());
        }
    } else {
        // When no private folder was had, the reason is the system's current errno, named as the
        // temporary folder's.
        written = platform::WriteFailure(errno, InTemporaryFolder(std::strerror(errno), TemporaryFolder()));
    }
    if (request.wait)
        request.wait->hide();
    // An unflushed folder is only a warning: the file was written under its name.
    if (!written.ok)
        platform::ShowMessageBox(console::ApplicationTitle(),
            console::LoadResourceString(console::SFile_Save_Err) + " : " + name + FailureReason(written.why));
    else if (written.unflushedFolder != 0)
        platform::ShowMessageBox(console::ApplicationTitle(), UnflushedFolderText({ name }, written.unflushedFolder),
            platform::MessageButtons::Ok, platform::MessageIcon::Warning);
}

} // namespace veltrane::scanner
