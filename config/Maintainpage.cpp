// The Maintenance page of the configuration window: restart, factory default and the
// firmware upload. Each ends, when the server accepted it, in the restart wait and closes
// the window. The upload runs on a thread of its own, which reads the whole image before
// it sends anything, and queues its progress for the GUI thread, which moves the gauge and
// its timer.

#include "config/Firmwarefile.h"
#include "config/Formparts.h"
#include "config/Loadscope.h"
#include "config/Restartwait.h"
#include "config/Upgradefirmwarethread.h"
#include "config/Veltraneform.h"
#include "console/Appglobals.h"
#include "console/Reconst.h"
#include "console/Uitexts.h"
#include "link/Configops.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace veltrane::config {

using console::ToQString;

namespace {

    constexpr int kUploadConnectSeconds = 5;
    constexpr int kGaugeCreepMs = 258;
    // The name the program goes by from a restart or factory default on.
    constexpr const char* kRestartProgramName = "Brevant";

    // Runs `action` each time `watched` is shown (not for the window system's own shows).
    class ShowHandler : public QObject {
    public:
        ShowHandler(QWidget* watched, std::function<void()> action)
            : QObject(watched)
            , action_(std::move(action))
        {
            watched->installEventFilter(this);
        }

        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Show && !event->spontaneous())
                action_();
            return false;
        }

    private:
        std::function<void()> action_;
    };

    std::string Text(const char* japanese, const char* english)
    {
        return Tx(japanese, english).toStdString();
    }

    void Say(const std::string& text)
    {
        platform::ShowMessageBox(console::ProgramName, text);
    }

} // namespace

void TVeltraneForm::BuildMaintainPage()
{
    GroupBox_Maintain = MakeGroup(MaintainTabSt, "GroupBox_Maintain", QString(), 4, 4, kPageGroupWidth, 200);
    RestartBitBtn = MakeButton(GroupBox_Maintain, "RestartBitBtn", "Restart Server", 12, 20, 170);
    DefaultBitBtn = MakeButton(GroupBox_Maintain, "DefaultBitBtn", "Factory Default", 194, 20, 170);
    Panel_UpFirmware = MakePanel(GroupBox_Maintain, "Panel_UpFirmware", 8, 62, kPageGroupWidth - 16, 130);
    Label3 = MakeLabel(Panel_UpFirmware, "Label3", "Upgrade System Firmware", 4, 0, 300);
    StaticText99 = MakeLabel(Panel_UpFirmware, "StaticText99", "New Firmware File :", 4, 30, 140);
    FileLEdit = MakeEdit(Panel_UpFirmware, "FileLEdit", 32767, kControlColumn - 8, 28, 260);
    FileLEdit->setReadOnly(true);
    FileLEdit->setFocusPolicy(Qt::NoFocus);
    OpenBitBtn = MakeButton(Panel_UpFirmware, "OpenBitBtn", "Open   ", kControlColumn + 260, 27, 90);
    StaticText40 = MakeLabel(Panel_UpFirmware, "StaticText40", "File Size : ", 4, 62, 140);
    FileSizeSText = MakeLabel(Panel_UpFirmware, "FileSizeSText", "0 bytes", kControlColumn - 8, 62, 200);
    UploadBitBtn = MakeButton(Panel_UpFirmware, "UploadBitBtn", "Upload", kControlColumn + 260, 60, 90);
    UploadBitBtn->setEnabled(false);
    GotoBitBtn = MakeButton(Panel_UpFirmware, "GotoBitBtn", "Download New Firmware", 4, 60, 200);
    CGauge = new QProgressBar(Panel_UpFirmware);
    CGauge->setObjectName("CGauge");
    CGauge->setGeometry(4, 98, kPageGroupWidth - 26, 20);
    CGauge->setRange(0, 100);
    TimeSetupBitBtn = MakeButton(GroupBox_Maintain, "TimeSetupBitBtn", "Time Setup", 380, 20, 80);
    TimeSetupBitBtn->hide();
    connect(TimeSetupBitBtn, &QPushButton::clicked, this, [this] { TimeSetupBitBtnClick(); });
    Timer_UpdateCGauge = new QTimer(this);
    Timer_UpdateCGauge->setObjectName("Timer_UpdateCGauge");

    connect(RestartBitBtn, &QPushButton::clicked, this, &TVeltraneForm::RestartBitBtnClick);
    connect(DefaultBitBtn, &QPushButton::clicked, this, &TVeltraneForm::DefaultBitBtnClick);
    connect(OpenBitBtn, &QPushButton::clicked, this, &TVeltraneForm::OpenBitBtnClick);
    connect(UploadBitBtn, &QPushButton::clicked, this, &TVeltraneForm::UploadBitBtnClick);
    connect(Timer_UpdateCGauge, &QTimer::timeout, this, &TVeltraneForm::Timer_UpdateCGaugeTimer);
    new ShowHandler(MaintainTabSt, [this] { MaintainTabStShow(); });
}

void TVeltraneForm::MaintainTabStShow()
{
    FileLEdit->clear();
    chosenFirmware_ = {};
    UploadBitBtn->setEnabled(false);
}

void TVeltraneForm::RestartBitBtnClick()
{
    RestartOrDefault(false);
}

void TVeltraneForm::DefaultBitBtnClick()
{
    RestartOrDefault(true);
}

void TVeltraneForm::RestartOrDefault(bool factoryDefault)
{
    // The page is hidden for a server on another subnet: nothing of it is ever sent.
    if (Busy() || !PageShown(MaintainTabSt))
        return;
    {
        const TransactionScope transaction(*this, busy_);
        console::ProgramName = kRestartProgramName;
        const std::string question
            = std::string(factoryDefault ? console::UiText(252, 527) : console::UiText(251, 526));
        if (platform::ShowMessageBox(console::ProgramName, question, platform::MessageButtons::YesNo)
            != platform::MessageAnswer::Yes)
            return;
        const int result = factoryDefault ? link::FactoryDefault(ServerId) : link::RestartServer(ServerId);
        if (result != link::CONFIG_OK) {
            // The server kept running as it was: the window stays open for another try.
            Say(factoryDefault ? Text("LANボードを工場出荷状態にできませんでした。",
                                     "The LAN board could not load the factory default settings.")
                               : Text("LANボードを再起動できませんでした。", "The LAN board could not be restarted."));
            return;
        }
        RestartWaitResult = ShowRestartWait(this, RestartWaitTarget { ServerIp, ServerId });
    }
    done(QDialog::Accepted);
}

void TVeltraneForm::OpenBitBtnClick()
{
    if (Busy())
        return;
    const std::optional<QString> chosen = ChooseFirmwareFile(this);
    if (!chosen)
        return;
    // Measured, not read: a file that cannot be read, holds nothing or is too large is
    // not offered for upload.
    const FirmwareFileCheck check = CheckFirmwareFile(LocalFileName(*chosen));
    if (check.error != FirmwareFileError::None) {
        FileLEdit->clear();
        chosenFirmware_ = {};
        UploadBitBtn->setEnabled(false);
        Say(FirmwareRefusalText(check.error, *chosen));
        return;
    }
    FileLEdit->setText(*chosen);
    chosenFirmware_ = check.stamp;
    UploadBitBtn->setEnabled(true);
    FileSizeSText->setText(QString::number(check.stamp.size) + " bytes");
}

void TVeltraneForm::UploadBitBtnClick()
{
    if (Busy() || FileLEdit->text().isEmpty() || !PageShown(MaintainTabSt))
        return;
    if (Upload())
        done(QDialog::Accepted);
}

bool TVeltraneForm::Upload()
{
    const TransactionScope transaction(*this, busy_);
    const QString path = FileLEdit->text();

    // Measured again, not read (the upload thread reads it): a file that has gone, or
    // changed since it was chosen, is refused before the notice.
    const FirmwareFileCheck check = CheckFirmwareFile(LocalFileName(path));
    if (check.error != FirmwareFileError::None || !(check.stamp == chosenFirmware_)) {
        FileLEdit->clear();
        chosenFirmware_ = {};
        UploadBitBtn->setEnabled(false);
        Say(FirmwareRefusalText(check.error != FirmwareFileError::None ? check.error : FirmwareFileError::Changed, path));
        return false;
    }
    if (platform::ShowMessageBox(Text("ファームウェアのアップデート", "Upgrade Firmware"),
            Text("!!! ファームウェアをアップデートする前に、LANボードを再起動してください !!!\n"
                 "アップデートを開始しますか?",
                "!!! Before Upgrade Firmware, Please Restart Server First !!!\nStart upgrading now?"),
            platform::MessageButtons::OkCancel, platform::MessageIcon::Warning)
        != platform::MessageAnswer::Ok)
        return false;

    // Over a UDP configuration the upload takes a TCP connection of its own, in slot 29.
    platform::SocketHandle connection = platform::kNoSocket;
    if (!UsesTcp) {
        const int result = link::OpenSocketTCPIP(ServerIp, kUploadConnectSeconds);
        if (result <= 0) {
            Say(console::LoadResourceString(console::SSame_Lan));
            return false;
        }
        connection = result;
    }

    PageControl->setEnabled(false);
    UploadBitBtn->setEnabled(false);
    Panel_Button->setEnabled(false);
    UploadBitBtn->setCursor(Qt::WaitCursor);

    const int savedIndex = link::ConfigSocketIndex;
    platform::SocketHandle savedSlot = platform::kNoSocket;
    if (!UsesTcp) {
        savedSlot = link::AdapterSocket[link::kUpgradeSocketSlot].exchange(connection);
        link::ConfigSocketIndex = link::kUpgradeSocketSlot;
    }

    UpgradeThread = std::make_unique<TUpgradeFirmwareThread>(ServerId, LocalFileName(path), chosenFirmware_);
    UpgradeThread->ProgressStep = &TVeltraneForm::GaugeStep;
    connect(UpgradeThread.get(), &TUpgradeFirmwareThread::Progress, this, &TVeltraneForm::UpgradeProgress);
    UpgradeThread->RunToEnd();
    UpgradeResult = UpgradeThread->Result();
    const FirmwareFileError fileError = UpgradeThread->FileError();
    const std::vector<std::string> messages = UpgradeThread->TransportMessages();
    UpgradeThread.reset();
    Timer_UpdateCGauge->stop();

    if (!UsesTcp) {
        link::AdapterSocket[link::kUpgradeSocketSlot] = savedSlot;
        link::ConfigSocketIndex = savedIndex;
        platform::Net().closeSocket(connection);
    }
    auto enableAgain = [this](bool upload) {
        UploadBitBtn->unsetCursor();
        UploadBitBtn->setEnabled(upload);
        PageControl->setEnabled(true);
        Panel_Button->setEnabled(true);
    };
    if (fileError != FirmwareFileError::None) {
        // The file was refused before anything was sent: the window stays for another choice.
        enableAgain(false);
        CGauge->setValue(0);
        FileLEdit->clear();
        chosenFirmware_ = {};
        Say(FirmwareRefusalText(fileError, path));
        return false;
    }
    for (const std::string& text : messages)
        platform::ShowMessageBox(link::ApplicationTitle(), text);
    if (UpgradeResult == link::CONFIG_OK)
        RestartWaitResult = ShowRestartWait(this, RestartWaitTarget { ServerIp, ServerId });
    else
        Say(std::string(console::UiText(253, 528)));
    enableAgain(true);
    // Closed whether the transfer succeeded or not.
    return true;
}

void TVeltraneForm::Timer_UpdateCGaugeTimer()
{
    if (CGauge->value() < 99)
        CGauge->setValue(CGauge->value() + 1);
}

int TVeltraneForm::GaugeStep(int percent)
{
    return percent >= 99 ? percent : percent / 8;
}

void TVeltraneForm::UpgradeProgress(int percent)
{
    if (percent == 100) {
        CGauge->setValue(100);
        Timer_UpdateCGauge->stop();
    } else if (percent == 99) {
        // The server finishes the image: the gauge creeps on steadily meanwhile.
        if (!Timer_UpdateCGauge->isActive()) {
            Timer_UpdateCGauge->setInterval(kGaugeCreepMs);
            Timer_UpdateCGauge->start();
        }
    } else {
        // The chunks fill the first eighth of the gauge.
        CGauge->setValue(GaugeStep(percent));
    }
}

} // namespace veltrane::config
