#include "scanner/Netscanfm.h"

#include "console/Appglobals.h"
#include "console/Filedialog.h"
#include "console/Forms.h"
#include "console/Reconst.h"
#include "link/Debugprint.h"
#include "link/Uds_function.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/Shell.h"
#include "platform/Wholefile.h"
#include "scanner/Dibfile.h"
#include "scanner/Jpegfile.h"
#include "scanner/Links.h"
#include "scanner/Newfile.h"
#include "scanner/Picturefile.h"
#include "scanner/Savefilefm.h"
#include "scanner/Scanfiles.h"
#include "scanner/Scanmessages.h"
#include "scanner/Wiadevicedlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace veltrane::scanner {

platform::TW_IMAGEINFO ScanImageInfo;
std::string ScanBrowseStart;

namespace {

    constexpr int kIdleUnlockMs = 180000;
    constexpr std::size_t kMaxFullName = 250;

    QString Q(const std::string& text) { return QString::fromStdString(text); }
    std::string S(const QString& text) { return text.toStdString(); }

    QLabel* PlainLabel(const QString& text, QWidget* parent, const char* name = nullptr)
    {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        if (name)
            label->setObjectName(name);
        return label;
    }

    std::string Upper(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    // The class library's float text: the shortest form, no trailing zeros.
    QString FloatText(double value) { return QString::number(value, 'g', 15); }

    // A folder text as the window proposes it: with its trailing separator.
    QString WithSeparator(const QString& folder)
    {
        return folder.endsWith('/') ? folder : folder + '/';
    }

    void Message(const std::string& caption, const std::string& text,
        platform::MessageIcon icon = platform::MessageIcon::None, bool topMost = false)
    {
        platform::ShowMessageBox(caption, text, platform::MessageButtons::Ok, icon, topMost);
    }

} // namespace

TNetScanFm::TNetScanFm(QWidget* owner, platform::ScanDriverApi* driver)
    : QDialog(owner)
    , Ombrel(driver)
{
    setObjectName("NetScanFm");
    setWindowTitle("Welcome to the Auto-Connect Scanner");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(true);

    auto* root = new QHBoxLayout(this);

    // The left panel: source, name and destination, picture information, Scan and Close.
    auto* left = new QVBoxLayout;
    SrcLabel = PlainLabel(QString(), this, "SrcLabel");
    QFont bold = SrcLabel->font();
    bold.setBold(true);
    SrcLabel->setFont(bold);
    left->addWidget(SrcLabel);

    auto* nameGroup = new QGroupBox("        Picture Name and Destination ", this);
    nameGroup->setObjectName("NameGroupBox");
    auto* nameLayout = new QVBoxLayout(nameGroup);
    nameLayout->addWidget(PlainLabel("Select a name and destination for your pictures.", nameGroup));
    nameLayout->addWidget(PlainLabel("1. Type a name for this group of pictures :", nameGroup));
    FileNameEdit = new QLineEdit("Picture", nameGroup);
    FileNameEdit->setObjectName("FileNameEdit");
    FileNameEdit->setMaxLength(64);
    nameLayout->addWidget(FileNameEdit);
    nameLayout->addWidget(PlainLabel("2. Select a file format :", nameGroup));
    FileFmtComboBox = new QComboBox(nameGroup);
    FileFmtComboBox->setObjectName("FileFmtComboBox");
    FileFmtComboBox->addItems({ "JPG (JPEG Image)", "BMP (Bitmap Image)", "PDF (Portable Document Format)" });
    nameLayout->addWidget(FileFmtComboBox);
    FileFmtComboBox1 = new QComboBox(nameGroup);
    FileFmtComboBox1->setObjectName("FileFmtComboBox1");
    FileFmtComboBox1->addItems({ "JPG", "BMP", "PDF" });
    FileFmtComboBox1->hide();
    nameLayout->addWidget(PlainLabel("3. Choose a place to save this group of pictures :", nameGroup));
    auto* pathRow = new QHBoxLayout;
    FilePathEdit = new QLineEdit(nameGroup);
    FilePathEdit->setObjectName("FilePathEdit");
    BrowseBtn = new QPushButton("Browse ...", nameGroup);
    BrowseBtn->setObjectName("BrowseBtn");
    pathRow->addWidget(FilePathEdit, 1);
    pathRow->addWidget(BrowseBtn);
    nameLayout->addLayout(pathRow);
    left->addWidget(nameGroup);

    auto* infoGroup = new QGroupBox("        Picture Information ", this);
    infoGroup->setObjectName("InfoGroupBox");
    auto* info = new QGridLayout(infoGroup);
    PageLabel = PlainLabel("No. 0 Page.", infoGroup, "PageLabel");
    info->addWidget(PageLabel, 0, 0, 1, 2);
    info->addWidget(PlainLabel("Location :", infoGroup), 1, 0);
    // The two links look disabled while their panel is, during a scan.
    LocationEdit = new LinkEdit(infoGroup);
    LocationEdit->setObjectName("LocationEdit");
    LocationEdit->setToolTip("To see your pictures on your computer, please click this location.");
    LocationEdit->installEventFilter(this);
    info->addWidget(LocationEdit, 1, 1);
    info->addWidget(PlainLabel("Picture :", infoGroup), 2, 0);
    InfoSText_FileName = new LinkLabel(infoGroup);
    InfoSText_FileName->setObjectName("InfoSText_FileName");
    InfoSText_FileName->installEventFilter(this);
    info->addWidget(InfoSText_FileName, 2, 1);
    const char* captions[] = { "Width * Height :", "Dimensions :", "Resolution :", "Bit Depth :", "File Size :" };
    QLabel** values[] = { &InfoSText_Pixel, &InfoSText_CM, &InfoSText_Res, &InfoSText_Bits, &InfoSText_FSize };
    const char* names[] = { "InfoSText_Pixel", "InfoSText_CM", "InfoSText_Res", "InfoSText_Bits", "InfoSText_FSize" };
    for (int i = 0; i < 5; ++i) {
        info->addWidget(PlainLabel(captions[i], infoGroup), 3 + i, 0);
        *values[i] = PlainLabel(QString(), infoGroup, names[i]);
        info->addWidget(*values[i], 3 + i, 1);
    }
    left->addWidget(infoGroup);

    auto* buttons = new QHBoxLayout;
    ScanBtn = new QPushButton("Scan", this);
    ScanBtn->setObjectName("ScanBtn");
    StopBtn = new QPushButton("Stop", this);
    StopBtn->setObjectName("StopBtn");
    StopBtn->setToolTip("Stop the scan after the page being read; the pages so far are saved.");
    StopBtn->setEnabled(false);
    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    buttons->addStretch();
    buttons->addWidget(ScanBtn);
    buttons->addWidget(StopBtn);
    buttons->addWidget(CloseBtn);
    left->addLayout(buttons);
    left->addStretch();
    root->addLayout(left);

    // The right side: the note, the page counter, the viewer and its tool bar.
    auto* right = new QVBoxLayout;
    auto* counter = new QHBoxLayout;
    NoteSText = PlainLabel(QString(), this, "NoteSText");
    NoteSText->setStyleSheet("color: red;");
    counter->addWidget(NoteSText, 1);
    PBtn = new QPushButton("<", this);
    PBtn->setObjectName("PBtn");
    PBtn->setToolTip("Previous Picture (<-)");
    PBtn->setEnabled(false);
    IndexLabel = PlainLabel("0", this, "IndexLabel");
    TotalLabel = PlainLabel("0", this, "TotalLabel");
    NBtn = new QPushButton(">", this);
    NBtn->setObjectName("NBtn");
    NBtn->setToolTip("Next Picture (->)");
    NBtn->setEnabled(false);
    counter->addWidget(PBtn);
    counter->addWidget(IndexLabel);
    counter->addWidget(PlainLabel("of", this));
    counter->addWidget(TotalLabel);
    counter->addWidget(NBtn);
    right->addLayout(counter);

    MainPanel = new QWidget(this);
    MainPanel->setObjectName("MainPanel");
    MainPanel->setMinimumSize(420, 440);
    MainPanel->installEventFilter(this);
    ScrollBox = new QScrollArea(MainPanel);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setWidgetResizable(false);
    auto* canvas = new QWidget;
    canvas->setObjectName("ScrollCanvas");
    ScanImage = new QLabel(canvas);
    ScanImage->setObjectName("ScanImage");
    ScrollBox->setWidget(canvas);
    right->addWidget(MainPanel, 1);

    ToolBar = new QWidget(this);
    ToolBar->setObjectName("ToolBar");
    auto* tools = new QHBoxLayout(ToolBar);
    tools->addWidget(PlainLabel("Scale : ", ToolBar));
    ScaleLabel = PlainLabel(QString(), ToolBar, "ScaleLabel");
    tools->addWidget(ScaleLabel);
    auto tool = [this, tools](QToolButton*& button, const char* name, const char* text) {
        button = new QToolButton(ToolBar);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(text);
        tools->addWidget(button);
    };
    tool(ZInTBtn, "ZInTBtn", "Zoom In (+)");
    tool(ZOutTBtn, "ZOutTBtn", "Zoom Out (-)");
    tool(OPSizeTBtn, "OPSizeTBtn", "Optimum Size");
    tool(ActualTBtn, "ActualTBtn", "Actual Pixels");
    tool(SaveBtn, "SaveBtn", "Save this picture as ...");
    right->addWidget(ToolBar, 0, Qt::AlignHCenter);
    root->addLayout(right, 1);
    // The viewer stays as it is: the page on show is not greyed while the next arrives.
    inputPanels_ = { nameGroup, infoGroup, ToolBar };

    NoteLabel1 = PlainLabel("Please wait while the wizard scans your pictures.", this, "NoteLabel1");
    NoteLabel21 = PlainLabel(" ", this, "NoteLabel21");
    NoteLabel22 = PlainLabel(" picture(s) were scanned.", this, "NoteLabel22");
    for (QLabel* hidden : { NoteLabel1, NoteLabel21, NoteLabel22 })
        hidden->hide();

    TimeoutTimer = new QTimer(this);
    TimeoutTimer->setObjectName("TimeoutTimer");
    SaveFileTimer = new QTimer(this);
    SaveFileTimer->setObjectName("SaveFileTimer");
    SaveFileTimer->setInterval(400);
    saveFileFm_ = std::make_unique<TSaveFileFm>(this);

    connect(ScanBtn, &QPushButton::clicked, this, &TNetScanFm::ScanBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(StopBtn, &QPushButton::clicked, this, &TNetScanFm::StopBtnClick);
    connect(NBtn, &QPushButton::clicked, this, &TNetScanFm::NBtnClick);
    connect(PBtn, &QPushButton::clicked, this, &TNetScanFm::PBtnClick);
    connect(ZInTBtn, &QToolButton::clicked, this, &TNetScanFm::ZInTBtnClick);
    connect(ZOutTBtn, &QToolButton::clicked, this, &TNetScanFm::ZOutTBtnClick);
    connect(OPSizeTBtn, &QToolButton::clicked, this, &TNetScanFm::OPSizeTBtnClick);
    connect(ActualTBtn, &QToolButton::clicked, this, &TNetScanFm::ActualTBtnClick);
    connect(SaveBtn, &QToolButton::clicked, this, &TNetScanFm::SaveBtnClick);
    connect(BrowseBtn, &QPushButton::clicked, this, &TNetScanFm::BrowseBtnClick);
    connect(FileFmtComboBox, &QComboBox::currentIndexChanged, this, &TNetScanFm::FileFmtComboBoxChange);
    connect(TimeoutTimer, &QTimer::timeout, this, &TNetScanFm::TimeoutTimerTimer);
    connect(SaveFileTimer, &QTimer::timeout, this, &TNetScanFm::SaveFileTimerTimer);

    Ombrel.OnScanStart = [this] {
        OmbrelScanStart();
        PlanNextPage();
    };
    // The page's rows go to its file and its picture as they are read.
    Ombrel.OnPageRows = [this]() -> platform::PageSink* { return arrival_.view.get(); };
    Ombrel.OnScanReady = [this] { OmbrelScanReady(); };
    Ombrel.OnScanCancel = [this] { OmbrelScanCancel(); };
    Ombrel.OnScanClose = [this] { OmbrelScanClose(); };
    // The source's own settings dialog, captioned with the source's name.
    Ombrel.SourceUi = [this](const platform::ScanChoices& offered, platform::ScanOptions& chosen) {
        const auto source = Ombrel.DataSource();
        return RunDeviceDialog(offered, chosen, source ? source->ProductName : S(SrcLabel->text()))
            == platform::S_OK;
    };

    FormCreate();
}

TNetScanFm::~TNetScanFm()
{
    Ombrel.CloseDataSource();
    if (savingThread_)
        savingThread_->WaitFor();
    if (SaveScanningThread == savingThread_.get())
        SaveScanningThread = nullptr;
    DropPdfTemp();
}

std::string TNetScanFm::Caption() const
{
    return S(windowTitle());
}

TSaveFileFm* TNetScanFm::SaveFileForm() const
{
    if (auto* shared = qobject_cast<TSaveFileFm*>(console::SaveFileFm))
        return shared;
    return saveFileFm_.get();
}

bool TNetScanFm::Idle() const
{
    return !busy_ && ScanBtn->isEnabled() && CloseBtn->isEnabled() && inputPanels_.front()->isEnabled();
}

void TNetScanFm::HandOver(const ScanHandOver& handOver)
{
    DefaultFolder = handOver.DefaultFolder;
    DeviceRecord = handOver.DeviceRecord;
    BusHandle = handOver.BusHandle;
    DeviceNo = handOver.DeviceNo;
    ComputerName = handOver.ComputerName;
    Locked = 1;
    TimeoutTimer->start();
}

void TNetScanFm::FormCreate()
{
    TwainReady = 0;
    DeviceRecord.reset();
    BusHandle = platform::INVALID_BUS_HANDLE;
    DeviceNo = "-1";
    Locked = 0;
    TimeoutTimer->setInterval(kIdleUnlockMs);
    TimeoutTimer->stop();
    if (Ombrel.IsTwainDriverAvailable()) {
        TwainReady = 1;
        Ombrel.InitTWAIN();
    }
    // A PDF group's page pictures live in a private folder made for each group (see
    // ScanBtnClick), not beside the user's documents; those a killed program left go now.
    PdfTempBase.clear();
    ClearAbandonedPrivateFolders();
}

void TNetScanFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TNetScanFm::FormShow()
{
    PdfTempPending = 0;
    PdfFileName.clear();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        DefaultFolder = S(WithSeparator(pictures));
    if (FilePathEdit->text().isEmpty()) {
        FilePathEdit->setText(Q(DefaultFolder));
        FilePathEdit->setCursorPosition(FilePathEdit->text().size());
    }
    ClearPictureInfo();
}

void TNetScanFm::closeEvent(QCloseEvent* event)
{
    // During a scan the window's close stops it after the page being read; the window
    // closes once the pages are saved.
    if (busy_) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void TNetScanFm::reject()
{
    // Escape and the close box come here too: never away beneath a scan or its saving.
    if (busy_) {
        closeRequested_ = true;
        StopBtnClick();
        return;
    }
    QDialog::reject();
}

void TNetScanFm::FormCloseQuery() { }

void TNetScanFm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TNetScanFm::FormClose()
{
    if (PdfTempPending)
        DropPdfTemp();
    Picture = QImage();
    ScanImage->clear();
    if (Ombrel.IsDataSourceEnabled())
        Ombrel.DisableDataSource();
    if (Ombrel.IsDataSourceOpen())
        Ombrel.CloseDataSource();
    TimeoutTimer->stop();
}

void TNetScanFm::DropPdfTemp()
{
    // A group whose document could not be written keeps its pages where the message said.
    if (pdfFolder_ && keepPdfFolder_)
        pdfFolder_->Release();
    pdfFolder_.reset();
    keepPdfFolder_ = false;
}

bool TNetScanFm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == LocationEdit)
            LocationEditClick();
        else if (watched == InfoSText_FileName)
            InfoSText_FileNameClick();
    } else if (event->type() == QEvent::Resize && watched == MainPanel) {
        ScrollBox->setGeometry(MainPanel->rect());
        MainPanelResize();
    }
    return QDialog::eventFilter(watched, event);
}

void TNetScanFm::SetInputEnabled(bool enabled)
{
    for (QWidget* panel : inputPanels_)
        panel->setEnabled(enabled);
}

void TNetScanFm::SetIdleControls(bool enabled)
{
    ScanBtn->setEnabled(enabled);
    CloseBtn->setEnabled(enabled);
    SetInputEnabled(enabled);
    if (enabled) {
        // An idle window asks nobody to wait.
        if (NoteSText->text() == NoteLabel1->text())
            NoteSText->clear();
        busy_ = false;
        StopBtn->setEnabled(false);
        TimeoutTimer->start();
        unsetCursor();
        // A close asked for during the scan is done now, outside the event that ended it.
        if (closeRequested_)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (busy_ || !closeRequested_)
                        return;
                    closeRequested_ = false;
                    reject();
                },
                Qt::QueuedConnection);
    } else {
        TimeoutTimer->stop();
    }
}

void TNetScanFm::StopBtnClick()
{
    if (!StopBtn->isEnabled())
        return;
    // The page being read arrives whole: cancelling it while the backend's reader runs
    // can hang some backends for good.
    stopRequested_ = true;
    StopBtn->setEnabled(false);
    Ombrel.StopAfterPage();
    NoteSText->setText("The scan stops after the page being read.");
}

std::string TNetScanFm::StopReason() const
{
    // A stop that came after the batch had ended by itself (the feeder ran empty, the
    // last page wanted arrived) cut nothing short.
    if (!stopRequested_ || !Ombrel.StoppedEarly())
        return std::string();
    return "The scan was stopped after page " + std::to_string(PageCount) + ".";
}

void TNetScanFm::ClearPictureInfo()
{
    Picture = QImage();
    PictureSize = QSize();
    shownFile_.clear();
    keptPictures_.clear();
    ScanImage->clear();
    for (QLabel* label : { ScaleLabel, NoteSText, InfoSText_FileName, InfoSText_Bits, InfoSText_Pixel, InfoSText_CM,
             InfoSText_FSize, InfoSText_Res })
        label->clear();
    LocationEdit->clear();
    IndexLabel->setText("0");
    TotalLabel->setText("0");
    PageLabel->setText("No. 0 Page.");
}

void TNetScanFm::UpdatePageLabels(int page, const std::string& file)
{
    PageLabel->setText(QString("No. %1 Page.").arg(page));
    if (!file.empty()) {
        const auto slash = file.rfind('/');
        LocationEdit->setText(Q(slash == std::string::npos ? std::string() : file.substr(0, slash + 1)));
        LocationEdit->setCursorPosition(LocationEdit->text().size());
        InfoSText_FileName->setText(Q(slash == std::string::npos ? file : file.substr(slash + 1)));
    }
    // Painted once the GUI thread is back in its loop, with whatever else changed by then.
    update();
}

void TNetScanFm::ScanBtnClick()
{
    const std::string name = S(FileNameEdit->text());
    const std::string folder = S(FilePathEdit->text());
    if (name.empty()) {
        Message(console::ApplicationTitle(), console::LoadResourceString(console::SNo_PFile_Name));
        return;
    }
    if (folder.empty()) {
        Message(console::ApplicationTitle(), console::LoadResourceString(console::SNo_PFile_Path));
        return;
    }
    // A name is a file's name in the chosen folder, never a way into another folder.
    if (!IsPlainName(name)) {
        Message(console::ApplicationTitle(), console::LoadResourceString(console::SFile_Save_Err) + "\n\n" + name);
        return;
    }
    const std::string ext = S(FileFmtComboBox1->currentText().toLower());
    // The group on show, for a settings dialog that is cancelled.
    const std::string previousFile = ScanFileName;
    const bool previousReplace = ReplaceGroup;
    ScanFileName = JoinPath(folder, name) + "." + ext;
    if (static_cast<std::size_t>(Q(ScanFileName).size()) > kMaxFullName) {
        Message(console::ApplicationTitle(),
            console::LoadResourceString(console::SFile_Save_Err) + "\n\n" + ScanFileName);
        return;
    }
    ReplaceGroup = false;
    if (const auto free = FreeGroupName(folder, name, ext)) {
        ScanFileName = *free;
    } else {
        const auto answer = platform::ShowMessageBox(Caption(),
            console::LoadResourceString(console::SFile_Open_Exist), platform::MessageButtons::YesNo,
            platform::MessageIcon::Question);
        if (answer != platform::MessageAnswer::Yes)
            return;
        ReplaceGroup = true;
    }
    link::WriteDebugLog("Auto-Scan : SaveFileName : " + ScanFileName);

    if (!Locked) {
        link::WriteDebugLog(">>> Lock Timeout : 1200");
        // The copy of the device record names another PC: the device is not ours to
        // lock. Otherwise the driver's answer decides.
        const bool otherOwner = DeviceRecord && !DeviceRecord->Owner.empty() && DeviceRecord->Owner != ComputerName;
        if (otherOwner)
            link::WriteDebugLog(">>> Lock Before : Owner change to : " + DeviceRecord->Owner);
        if (otherOwner || !link::LockDevice(BusHandle, DeviceNo, link::LOCK_KIND_AUTO, 1200)) {
            Message(console::ApplicationTitle(),
                ScannerInUseText(SourceName(),
                    otherOwner ? HeldByAnotherComputerText(DeviceRecord->Owner) : LockRefusedText()));
            reject();
            return;
        }
        Locked = 1;
    }

    const int previousCount = PageCount;
    const int previousPage = CurrentPage;
    const bool previousPaging = PBtn->isEnabled();
    const QString previousIndex = IndexLabel->text();
    const QString previousTotal = TotalLabel->text();

    busy_ = true;
    stopRequested_ = false;
    closeRequested_ = false;
    TimeoutTimer->stop();
    ScanBtn->setEnabled(false);
    CloseBtn->setEnabled(false);
    PBtn->setEnabled(false);
    NBtn->setEnabled(false);
    SetInputEnabled(false);
    PageCount = 0;
    CurrentPage = 0;
    IndexLabel->setText("0");
    TotalLabel->setText("0");

    // A PDF group's pages go to a private folder of its own.
    std::optional<PrivateFolder> newPdfFolder;
    if (ext == "pdf") {
        newPdfFolder = PrivateFolder::Make();
        if (!newPdfFolder) {
            Message(console::ApplicationTitle(),
                console::LoadResourceString(console::SFile_Save_Err) + " : " + ScanFileName
                    + FailureReason(InTemporaryFolder(std::strerror(errno), TemporaryFolder())));
            SetIdleControls(true);
            return;
        }
    }

    // The pages may arrive as soon as the source is enabled: their names are set first.
    const std::string previousPdfTempBase = PdfTempBase;
    if (newPdfFolder)
        PdfTempBase = JoinPath(newPdfFolder->Path(), name);
    pageNotes_.clear();
    // The page being read takes the memory a zoomed picture of the last group held.
    KeepOnlyViewPixels();
    // The source is opened and set on a thread of its own while the window stays live:
    // Stop, or the window's close, gives the opening up.
    StopBtn->setEnabled(true);
    const bool enabled = Ombrel.Acquire() && Ombrel.IsDataSourceEnabled();
    if (enabled || Ombrel.IsDataSourceOpen()) {
        NoteSText->setText(NoteLabel1->text());
        StopBtn->setEnabled(enabled && !stopRequested_);
        // The previous PDF group's pictures go now that a new group is on its way.
        DropPdfTemp();
        PdfTempPending = 0;
        PdfFileName.clear();
        pdfFolder_ = std::move(newPdfFolder);
        arrivedPages_ = GroupResult();
        keptPictures_.clear();
        return;
    }
    PdfTempBase = previousPdfTempBase;
    if (Ombrel.LastStatus() == platform::ScanStatus::Cancelled) {
        // The source's settings dialog was cancelled: the scan ends as when the source's
        // window is closed, and the previous group stays as it was.
        OmbrelScanClose();
        ScanFileName = previousFile;
        ReplaceGroup = previousReplace;
        PageCount = previousCount;
        CurrentPage = previousPage;
        PBtn->setEnabled(previousPaging);
        NBtn->setEnabled(previousPaging);
        IndexLabel->setText(previousIndex);
        TotalLabel->setText(previousTotal);
        return;
    }
    if (Ombrel.IsDataSourceEnabled())
        Ombrel.DisableDataSource();
    if (Ombrel.IsDataSourceOpen())
        Ombrel.CloseDataSource();
    ClearPictureInfo();
    SetIdleControls(true);
    // The user pressed Scan: a source that could not be started is said, with the
    // driver's reason (a source the user's own window closed is not a failure).
    if (Ombrel.LastStatus() == platform::ScanStatus::DeviceBusy)
        Message(console::ApplicationTitle(), ScannerInUseText(SourceName(), InUseElsewhereText()));
    else if (Ombrel.SourceOpenFailed())
        Message(console::ApplicationTitle(), ScannerUnavailableText(SourceName(), Ombrel.LastErrorText()));
    else if (Ombrel.LastStatus() != platform::ScanStatus::Good)
        Message(console::ApplicationTitle(), "The scan cannot start." + FailureReason(Ombrel.LastErrorText()));
}

void TNetScanFm::OmbrelScanStart()
{
    link::DebugPrint("-----OmbrelScanStart-----\n");
    Ombrel.GetImageInfo(ScanImageInfo);
    const int res = Fix32ToInt(ScanImageInfo.XResolution);
    const int bits = ScanImageInfo.BitsPerPixel;
    const bool common = bits == 1 || bits == 8 || bits == 24;
    const bool tooHigh = common ? res > 600 : res >= 600;
    if (!tooHigh)
        return;
    int target = 600;
    int x = 0;
    int y = 0;
    do {
        ScanImageInfo.XResolution = IntToFix32(target);
        ScanImageInfo.YResolution = IntToFix32(target);
        Ombrel.SetImageInfo(ScanImageInfo);
        Ombrel.GetImageInfo(ScanImageInfo);
        x = Fix32ToInt(ScanImageInfo.XResolution);
        y = Fix32ToInt(ScanImageInfo.YResolution);
        if (x != target || y != target)
            target -= 50;
    } while (!(x == target && y == x) && target >= 100);
    if (x == target && y == target)
        return;
    Ombrel.SetCanel(true);
    Message(Caption(), console::LoadResourceString(console::SNo_Resolution), platform::MessageIcon::Information, true);
    if (PageCount > 0)
        StartSaving(groupDpi_, std::string());
    else
        SetIdleControls(true);
}

void TNetScanFm::PlanNextPage()
{
    // The page's files by the table of page files; every page file is new: a name that
    // exists (another group's page) is never overwritten, unless the user agreed to
    // overwrite this group.
    PagePlan plan;
    const int number = PageCount + 1;
    const std::string ext = Upper(ExtensionOf(ScanFileName));
    const std::string base = GroupBase(ScanFileName);
    plan.replace = ReplaceGroup && ext != ".PDF";
    plan.dpi = Fix32ToInt(ScanImageInfo.XResolution);
    // A bitmap states the group's resolution, trunc(dpi x 39.37 + 0.5) pixels per metre.
    plan.stampBitmap = true;
    if (ext == ".PDF") {
        plan.form = PagePlan::Form::PdfPage;
        plan.file = PageFileName(PdfTempBase, number, ".jpg");
    } else if (ext == ".JPG") {
        plan.form = PagePlan::Form::Jpeg;
        plan.file = PageFileName(base, number, ".jpg");
        plan.fallback = PageFileName(base, number, ".bmp");
    } else {
        plan.form = PagePlan::Form::Bitmap;
        plan.file = PageFileName(base, number, ".bmp");
    }
    PageArrival next;
    next.number = number;
    next.file = std::make_unique<ScannedPageFile>(std::move(plan));
    next.view = std::make_unique<ViewPictureSink>(*next.file, ViewBox());
    arrival_ = std::move(next);
}

QSize TNetScanFm::ViewBox() const
{
    // At least a small picture's worth, for a panel not laid out yet.
    return QSize(std::max(MainPanel->width() - 16, 256), std::max(MainPanel->height() - 16, 256));
}

void TNetScanFm::OmbrelScanReady()
{
    std::optional<std::vector<uint8_t>> page = Ombrel.GetBmpHandle();
    if (!page) {
        if (PageCount == 0) {
            ClearPictureInfo();
            // Stopped before any page arrived: nothing to save.
            if (Ombrel.IsLastPage())
                SetIdleControls(true);
        } else if (Ombrel.IsLastPage())
            // The batch ended after the page on show (the feeder ran empty or the user
            // stopped it before the next sheet).
            StartSaving(groupDpi_, StopReason());
        return;
    }
    // The page was saved, and its picture made, as its rows arrived (it was never held
    // whole).
    page.reset();
    PageArrival arrived = std::move(arrival_);
    arrival_ = PageArrival();
    const int number = PageCount + 1;
    if (!arrived.file || arrived.number != number) {
        // No page was planned for (an event out of order): none is taken for saved.
        arrived.number = 0;
        arrived.file = std::make_unique<ScannedPageFile>(PagePlan {});
    }
    const SavedPage& saved = arrived.file->Saved();
    const PagePlan& plan = arrived.file->Plan();
    link::WriteDebugLog("Auto-Scan : MFileName : " + plan.file);
    if (!saved.ok || arrived.number != number) {
        // No further page: the pages so far are kept and saved; nothing is overwritten.
        Ombrel.SetCanel(true);
        Message(console::ApplicationTitle(),
            console::LoadResourceString(console::SFile_Open_Err) + " : " + saved.failed + FailureReason(saved.why));
        if (PageCount > 0)
            StartSaving(groupDpi_, "The scan stopped at page " + std::to_string(number) + ".");
        else {
            ClearPictureInfo();
            SetIdleControls(true);
        }
        return;
    }
    PageCount = number;
    arrivedPages_.Add(saved);

    // The page is shown from the picture made of it as it arrived, never read back.
    const std::string ext = Upper(ExtensionOf(ScanFileName));
    const bool bitmap = Upper(ExtensionOf(saved.file)) == ".BMP";
    KeptPicture kept { number, saved.file, arrived.view->Picture(), arrived.view->PageSize(),
        bitmap ? PixelsPerMetreToDpi(DpiToPixelsPerMetre(plan.dpi)) : JpegStatedDpi(plan.dpi) };
    const bool shown = !kept.picture.isNull();
    if (shown) {
        Picture = kept.picture;
        PictureSize = kept.size;
        shownFile_ = kept.file;
        MainPanelResize();
        // The group's first page and its last are kept: the end shows the first.
        if (keptPictures_.size() > 1)
            keptPictures_.pop_back();
        keptPictures_.push_back(std::move(kept));
    } else {
        // The page is on the disk: a picture that there is no memory to show does not make
        // it a file that cannot be opened.
        Message(console::ApplicationTitle(), SavedNotShownText(saved.file));
    }
    if (const auto note = Ombrel.PageNote())
        pageNotes_ += (pageNotes_.empty() ? "" : "\n") + PageRefusalText(*note);
    IndexLabel->setText(QString::number(PageCount));
    TotalLabel->setText(QString::number(PageCount));
    const int dpi = plan.dpi;
    const int bits = ScanImageInfo.BitsPerPixel;
    groupDpi_ = dpi;
    ShowPictureInfo(bits, dpi);
    if (bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32)
        PictureBits = bits;
    if (ext == ".BMP")
        UpdatePageLabels(PageCount, plan.file);
    else if (ext == ".JPG")
        UpdatePageLabels(PageCount, PageFileName(GroupBase(ScanFileName), PageCount, ".jpg"));
    else
        UpdatePageLabels(PageCount, ScanFileName);
    setCursor(Qt::WaitCursor);
    update();
    if (Ombrel.IsLastPage())
        StartSaving(dpi, StopReason());
    link::DebugPrint("-----OmbrelScanReady End ------\n");
}

void TNetScanFm::StartSaving(int dpi, const std::string& reason)
{
    // Pages kept shorter than announced are said with why the scan ended.
    const std::string why = pageNotes_.empty() ? reason : reason.empty() ? pageNotes_ : pageNotes_ + "\n" + reason;
    busy_ = true;
    StopBtn->setEnabled(false);
    SaveFileForm()->show();
    SaveFileForm()->repaint();
    if (savingThread_) {
        savingThread_->WaitFor();
        savingThread_.reset();
    }
    savingThread_ = std::make_unique<TSaveScanningThread>(
        *this, SaveScanningGroup { ScanFileName, PdfTempBase, ReplaceGroup });
    savingThread_->PageCount = PageCount;
    savingThread_->Dpi = dpi;
    savingThread_->IncompleteReason = why;
    savingThread_->Arrived = std::move(arrivedPages_);
    arrivedPages_ = GroupResult();
    savingThread_->SetPriority(platform::ThreadPriority::Higher);
    SaveScanningThread = savingThread_.get();
    if (!savingThread_->Start()) {
        SaveFileForm()->hide();
        SetIdleControls(true);
        return;
    }
    SaveFileTimer->start();
}

void TNetScanFm::OmbrelScanCancel()
{
    const std::string why
        = ScanStopText(SourceName(), Ombrel.LastStatus(), Ombrel.LastErrorText(), Ombrel.LastRefusal());
    if (PageCount > 0) {
        StartSaving(groupDpi_, why);
        return;
    }
    Message(console::ApplicationTitle(), why);
    SetIdleControls(true);
}

void TNetScanFm::OmbrelScanClose()
{
    if (PageCount > 0 && !SaveFileTimer->isActive()) {
        StartSaving(groupDpi_, "The scanner's window was closed.");
        return;
    }
    SetIdleControls(true);
}

void TNetScanFm::SaveFileTimerTimer()
{
    platform::ProcessMessages();
    if (savingThread_ && !savingThread_->Finished()) {
        SaveFileForm()->repaint();
        return;
    }
    SaveFileForm()->hide();
    SaveFileTimer->stop();
    if (Ombrel.IsDataSourceEnabled())
        Ombrel.DisableDataSource();
    if (Ombrel.IsDataSourceOpen())
        Ombrel.CloseDataSource();
    if (savingThread_)
        savingThread_->WaitFor();
    busy_ = false;
    repaint();
    if (closeRequested_) {
        closeRequested_ = false;
        reject();
    }
}

void TNetScanFm::TimeoutTimerTimer()
{
    link::WriteDebugLog("Auto-Scan : TimeoutTimer OnTimer : " + std::to_string(TimeoutTimer->interval()));
    if (Locked && link::UnlockDevice(BusHandle, DeviceNo, link::LOCK_KIND_AUTO, 0))
        Locked = 0;
    TimeoutTimer->stop();
}

void TNetScanFm::NBtnClick()
{
    CurrentPage = CurrentPage < PageCount - 1 ? CurrentPage + 1 : 0;
    ShowPage(CurrentPage);
}

void TNetScanFm::PBtnClick()
{
    CurrentPage = CurrentPage <= 0 ? PageCount - 1 : CurrentPage - 1;
    ShowPage(CurrentPage);
}

bool TNetScanFm::LoadPicture(const std::string& file)
{
    const QImage picture = LoadViewImage(file, ViewBox());
    const auto size = PictureFileSize(file);
    if (picture.isNull() || !size)
        return false;
    Picture = picture;
    PictureSize = *size;
    shownFile_ = file;
    MainPanelResize();
    return true;
}

bool TNetScanFm::ShowPicture(const QImage& image)
{
    if (image.isNull())
        return false;
    Picture = image;
    PictureSize = image.size();
    shownFile_.clear();
    MainPanelResize();
    return true;
}

QImage TNetScanFm::FullPicture()
{
    EnsurePicturePixels(PictureSize);
    return Picture.size() == PictureSize ? Picture : QImage();
}

void TNetScanFm::EnsurePicturePixels(QSize needed)
{
    needed = needed.boundedTo(PictureSize);
    if (Picture.isNull() || shownFile_.empty()
        || (Picture.width() >= needed.width() && Picture.height() >= needed.height()))
        return;
    // Only the pixels asked for are read: a JPEG at the smallest of its scales that has
    // them, a bitmap's rows thinned as far as it can be.
    const QImage more = LoadViewImage(shownFile_, needed);
    if (more.width() > Picture.width() && more.height() > Picture.height())
        Picture = more;
}

void TNetScanFm::KeepOnlyViewPixels()
{
    const QSize box = ViewBox();
    if (Picture.width() <= 2 * box.width() && Picture.height() <= 2 * box.height())
        return;
    Picture = ScaledForView(Picture, Picture.size().scaled(box, Qt::KeepAspectRatio));
    FitScale = 0;
    Scale = 0;
    ActualTBtn->setEnabled(true);
    OPSizeTBtn->setEnabled(false);
    MainPanelResize();
}

void TNetScanFm::ShowPage(int index)
{
    IndexLabel->setText(QString::number(index + 1));
    const std::string ext = Upper(ExtensionOf(ScanFileName));
    const std::string base = GroupBase(ScanFileName);
    const int b = PictureBits;
    const int bits = (b == 1 || b == 4 || b == 8 || b == 15 || b == 16 || b == 32) ? b : 24;
    int dpi = 0;
    std::string file;
    if (ext == ".BMP")
        file = PageFileName(base, index + 1, ".bmp");
    else if (ext == ".JPG")
        file = PageFileName(base, index + 1, ".jpg");
    else
        file = PageFileName(PdfTempBase, index + 1, ".jpg");
    // A page whose picture the window kept is shown from it; any other is read from its
    // file, only as many pixels as the viewer shows.
    const auto kept = std::find_if(keptPictures_.begin(), keptPictures_.end(),
        [&](const KeptPicture& picture) { return picture.number == index + 1 && picture.file == file; });
    if (kept != keptPictures_.end()) {
        Picture = kept->picture;
        PictureSize = kept->size;
        shownFile_ = kept->file;
        dpi = kept->fileDpi;
    } else {
        if (!LoadPicture(file)) {
            Message(console::ApplicationTitle(),
                console::LoadResourceString(console::SFile_Open_Err) + " : " + file + " .");
            return;
        }
        if (ext == ".BMP")
            dpi = ReadBmpResolution(file).value_or(0);
        else
            dpi = GetJpegDensity(file);
    }
    UpdatePageLabels(index + 1, ext == ".PDF" ? ScanFileName : file);
    ShowPictureInfo(bits, dpi);
    FitScale = 0;
    Scale = 0;
    MainPanelResize();
    repaint();
}

void TNetScanFm::ShowPictureInfo(int bits, int dpi)
{
    const int64_t width = PictureSize.width();
    const int64_t height = PictureSize.height();
    ShownDpi = dpi;
    InfoSText_Bits->setText(QString("%1 bit(s)").arg(bits));
    InfoSText_Pixel->setText(QString("%1 x %2 pixels").arg(width).arg(height));
    const int64_t size = width * height * bits / 8;
    if (size < 1025)
        InfoSText_FSize->setText(QString("%1 Bytes").arg(size));
    else if (size < 1048576)
        InfoSText_FSize->setText(FloatText(std::trunc(size / 1024.0 * 10 + 0.5) / 10) + " KB");
    else
        InfoSText_FSize->setText(FloatText(std::trunc(size / 1048576.0 * 10 + 0.5) / 10) + " MB");
    const int64_t mmW = dpi > 0 ? static_cast<int64_t>(std::trunc(width / static_cast<double>(dpi) * 25.4)) : 0;
    const int64_t mmH = dpi > 0 ? static_cast<int64_t>(std::trunc(height / static_cast<double>(dpi) * 25.4)) : 0;
    if (dpi > 0 && mmW > 0 && mmH > 0) {
        InfoSText_CM->setText(FloatText(mmW / 10.0) + " x " + FloatText(mmH / 10.0) + " cm");
        InfoSText_Res->setText(QString("%1 dpi").arg(dpi));
    } else {
        InfoSText_CM->clear();
        InfoSText_Res->clear();
    }
}

void TNetScanFm::CentreImage()
{
    // The viewer shows the picture scaled once to the control's size, not at every paint.
    if (!Picture.isNull())
        EnsurePicturePixels(ScanImage->size());
    if (Picture.isNull())
        ScanImage->clear();
    else if (shownPicture_ != Picture.cacheKey() || ScanImage->pixmap().size() != ScanImage->size()) {
        ScanImage->setPixmap(QPixmap::fromImage(ScaledForView(Picture, ScanImage->size())));
        shownPicture_ = Picture.cacheKey();
    }
    QWidget* canvas = ScrollBox->widget();
    const QSize view = ScrollBox->viewport()->size();
    const QSize control = ScanImage->size();
    canvas->resize(std::max(view.width(), control.width() + 16), std::max(view.height(), control.height() + 16));
    const int left = std::max(8, (canvas->width() - control.width()) / 2);
    const int top = std::max(8, (canvas->height() - control.height()) / 2);
    ScanImage->move(left, top);
    ScrollBox->horizontalScrollBar()->setValue(0);
    ScrollBox->verticalScrollBar()->setValue(0);
}

void TNetScanFm::MainPanelResize()
{
    const int pw = PictureSize.width();
    const int ph = PictureSize.height();
    if (ph > 0 && pw > 0) {
        const double ratio = static_cast<double>(ph) / pw;
        int w = std::min(pw, MainPanel->width() - 16);
        int h = static_cast<int>(std::trunc(w * ratio));
        if (h > MainPanel->height() - 16) {
            h = MainPanel->height() - 16;
            w = static_cast<int>(std::trunc(h / ratio));
        }
        ScanImage->resize(std::max(w, 1), std::max(h, 1));
        Scale = static_cast<int>(std::trunc(static_cast<double>(w) / pw * 100));
        if (FitScale == 0)
            FitScale = Scale;
        ScaleLabel->setText(QString("%1 %").arg(Scale));
    }
    CentreImage();
}

void TNetScanFm::ApplyZoom()
{
    ScanImage->resize(static_cast<int>(std::trunc(PictureSize.width() * Scale / 100.0)),
        static_cast<int>(std::trunc(PictureSize.height() * Scale / 100.0)));
    CentreImage();
    ScaleLabel->setText(QString("%1 %").arg(Scale));
}

void TNetScanFm::ZInTBtnClick()
{
    if (Scale >= 300)
        return;
    Scale = Scale - Scale % 10 + 10;
    ApplyZoom();
}

void TNetScanFm::ZOutTBtnClick()
{
    if (Scale <= FitScale)
        return;
    Scale = std::max(FitScale, Scale - (10 - Scale % 10));
    ApplyZoom();
}

void TNetScanFm::ActualTBtnClick()
{
    OPSizeTBtn->setEnabled(true);
    ActualTBtn->setEnabled(false);
    Scale = 100;
    ApplyZoom();
}

void TNetScanFm::OPSizeTBtnClick()
{
    ActualTBtn->setEnabled(true);
    OPSizeTBtn->setEnabled(false);
    MainPanelResize();
}

void TNetScanFm::SaveBtnClick()
{
    if (Picture.isNull())
        return;
    SavePictureAs({ this, [this] { return FullPicture(); }, shownFile_, ShownDpi,
        LocationEdit->text().isEmpty() ? FilePathEdit->text() : LocationEdit->text(), Caption(), SaveFileForm() });
}

void TNetScanFm::EnablePageButtons()
{
    PBtn->setEnabled(true);
    NBtn->setEnabled(true);
}

void TNetScanFm::SavingFinished(const TSaveScanningThread& thread)
{
    CurrentPage = 0;
    if (Upper(ExtensionOf(thread.ScanFileName())) == ".PDF") {
        PdfTempPending = 1;
        PdfFileName = thread.ScanFileName();
        // Pages that could not be moved out of the private folder stay where the message
        // said, in the folder the saving kept for them.
        keepPdfFolder_ = thread.KeptInTemporaryFolder;
        if (keepPdfFolder_ && !thread.KeptPages.empty())
            PdfTempBase = JoinPath(platform::PathFolder(thread.KeptPages.front()), platform::PathBaseName(PdfTempBase));
    }
    if (!ScanSaveError)
        ShowPage(0);
    else
        NameOnlyExistingFile(thread.PageCount, thread.KeptPages);
    NoteSText->setText(NoteLabel21->text() + QString::number(thread.PageCount) + NoteLabel22->text());
    ScanBtn->setEnabled(true);
    CloseBtn->setEnabled(true);
    SetInputEnabled(true);
    unsetCursor();
    repaint();
    TimeoutTimer->start();
    activateWindow();
    raise();
    // The thread ends right after this call: its end is taken at once rather than at the
    // wait window's next poll.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!SaveFileTimer->isActive() || !savingThread_)
                return;
            savingThread_->WaitFor();
            SaveFileTimerTimer();
        },
        Qt::QueuedConnection);
}

void TNetScanFm::NameOnlyExistingFile(int page, const std::vector<std::string>& kept)
{
    // The labels were set for the file the page was to become. A page kept as its bitmap
    // (its picture could not be written) is named by the bitmap; otherwise the labels stay
    // while the file they name is there. A PDF group keeps every page, in order, where the
    // saving put them.
    const bool pdf = Upper(ExtensionOf(ScanFileName)) == ".PDF";
    const std::string bitmap = pdf && page >= 1 && static_cast<std::size_t>(page) <= kept.size()
        ? kept[static_cast<std::size_t>(page) - 1]
        : PageFileName(GroupBase(ScanFileName), page, ".bmp");
    if (std::find(kept.begin(), kept.end(), bitmap) != kept.end() && QFileInfo(Q(bitmap)).isFile()) {
        UpdatePageLabels(page, bitmap);
        return;
    }
    const QString named = QDir(LocationEdit->text()).filePath(InfoSText_FileName->text());
    if (InfoSText_FileName->text().isEmpty() || !QFileInfo(named).isFile())
        InfoSText_FileName->clear();
}

std::string TNetScanFm::SourceName() const
{
    const auto source = Ombrel.DataSource();
    return source ? source->ProductName : S(SrcLabel->text());
}

bool TNetScanFm::BrowseForFolder(const std::string& start, std::string& path, std::string& displayName)
{
    const auto chosen = console::GetExistingFolder(this, { "Select a destination folder", Q(start), QString() });
    if (!chosen)
        return false;
    path = S(*chosen);
    displayName = S(QFileInfo(*chosen).fileName());
    return true;
}

void TNetScanFm::BrowseBtnClick()
{
    const std::string start = FilePathEdit->text().isEmpty() ? DefaultFolder : S(FilePathEdit->text());
    ScanBrowseStart = start;
    std::string path;
    std::string display;
    if (!BrowseForFolder(start, path, display))
        return;
    FilePathEdit->setText(WithSeparator(Q(path)));
    FilePathEdit->setCursorPosition(FilePathEdit->text().size());
}

void TNetScanFm::FileFmtComboBoxChange()
{
    FileFmtComboBox1->setCurrentIndex(FileFmtComboBox->currentIndex());
}

void TNetScanFm::LocationEditClick()
{
    // Only a folder that exists is handed to the desktop, as a file URL: no command line.
    const QString folder = LocationEdit->text();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        platform::OpenUrl(S(QUrl::fromLocalFile(folder).toString()));
}

void TNetScanFm::InfoSText_FileNameClick()
{
    const QString file = QDir(LocationEdit->text()).filePath(InfoSText_FileName->text());
    if (!LocationEdit->text().isEmpty() && !InfoSText_FileName->text().isEmpty() && QFileInfo(file).isFile())
        platform::OpenUrl(S(QUrl::fromLocalFile(file).toString()));
}

} // namespace veltrane::scanner
