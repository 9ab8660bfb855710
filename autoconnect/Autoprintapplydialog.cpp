/*
 * Builds and runs the "Set Auto-Connect Printer" question for one device and one printer queue.
 * The constructor lays out a picture, a red wrapped note, three heading and value pairs and three
 * buttons, each stacked below the last by a running y; FormShow fills the value labels from the
 * public fields the opener set beforehand. Apply and "Do not notify me again" both go through
 * store(), which writes the device's record and, for Apply only, adds the binding, starts its
 * print thread, re-reads the server's device list and starts the queue guard check. Every way the
 * dialog closes reaches FormClose through finished, which clears AutoPrintApplyShowing and
 * switches the server tree and tool bars back on.
 */
#include "autoconnect/Autoprintapplydialog.h"

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectpictures.h"
#include "autoconnect/Printerlistreader.h"
#include "autoconnect/Queueguard.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Mainwindowlink.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Uitexts.h"
#include "platform/MessageBox.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace veltrane::autoconnect {

using console::ToQString;

// Set by FormShow and cleared by FormClose, so it spans exactly one showing of the question.
bool AutoPrintApplyShowing = false;

namespace {

    // A bold caption at x 12 and width 330, placed at the row y the caller passes.
    QLabel* Heading(QWidget* owner, const char* name, const char* text, int y)
    {
        QLabel* label = console::MakeLabel(owner, name, text, 12, y, 330);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        return label;
    }

    QLabel* Value(QWidget* owner, const char* name, int y)
    {
        // Indented to x 24 under its caption; plain text so a server, device or queue name is
        // shown literally and never read as rich text.
        QLabel* label = console::MakeLabel(owner, name, "", 24, y, 322);
        label->setTextFormat(Qt::PlainText);
        return label;
    }

} // namespace

TAutoPrintApplyDlg::TAutoPrintApplyDlg(AutoConnectLists& lists, QWidget* owner)
    : QDialog(owner)
    , lists_(lists)
{
    setObjectName("AutoPrintApplyDlg");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint);
    setWindowTitle("Set Auto-Connect Printer");

    auto* picture = new QLabel(this);
    picture->setObjectName("Image1");
    picture->setGeometry(12, 12, 48, 48);
    picture->setPixmap(PrinterPicture(48));
    QLabel* note = console::MakeLabel(this, "Label_Note",
        "The Windows Printer matches the printer attached on the server. If apply the setting, when issue a "
        "printer job to the Windows Printer, the Veltrane will automactically do a connect operation. Then, "
        "the printer job will be issued to the printer.",
        72, 8, 278);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The note wraps to as many lines as the font needs; what follows stands below it.
    note->setFixedHeight(std::max(84, note->heightForWidth(note->width())));
    QPalette red = note->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    note->setPalette(red);

    // The rows start 4 pixels below the note's fixed height. The row lambda is applied after its
    // label has been placed at the current y, then moves y down by the label's size hint plus 2,
    // so each later label lands on the next line.
    int y = note->y() + note->height() + 4;
    const auto row = [&y](QLabel* label) {
        y += label->sizeHint().height() + 2;
        return label;
    };
    row(Heading(this, "Label_PrinterHeading", "Windows Printer :", y));
    Label_PrintNameInReg = row(Value(this, "Label_PrintNameInReg", y));
    row(Heading(this, "Label_ServerHeading", "Server :", y));
    Label_Server = row(Value(this, "Label_Server", y));
    row(Heading(this, "Label_DeviceHeading", "Device :", y));
    Label_Device = row(Value(this, "Label_Device", y));

    // A 6-pixel gap separates the last value line from the buttons.
    y += 6;
    ApplyBtn = console::MakeButton(this, "ApplyBtn", "Apply", 8, y, 90);
    ApplyBtn->setDefault(true);
    DonotNotifyBtn = console::MakeButton(this, "DonotNotifyBtn", "Do not notify me again", 104, y, 154);
    CancelBtn = console::MakeButton(this, "CancelBtn", "Cancel", 264, y, 86);
    // The window is at least 248 high; a taller layout grows it. With y at 200 and a button hint
    // of 23 the sum is 231, so 248 is used; with y at 240 it is 271.
    setFixedSize(358, std::max(248, y + ApplyBtn->sizeHint().height() + 8));
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(DonotNotifyBtn, &QPushButton::clicked, this, [this] { DonotNotifyBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    // Every way out (the buttons, the close box, Escape) ends in done().
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    // guardCheck_ serves TellQueueGuard after Apply; queueCheck_ is only handed out through
    // QueueCheck for the timer's check of offerable queues.
    guardCheck_ = new SpoolerCalls(this);
    queueCheck_ = new PrinterListReader(this);
}

void TAutoPrintApplyDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Shows sent by the window system, such as a restore, do not refill the labels; only a show
    // made by the program does.
    if (!event->spontaneous())
        FormShow();
}

void TAutoPrintApplyDlg::FormShow()
{
    AutoPrintApplyShowing = true;
    // Each showing starts as Apply, whatever an earlier button left.
    ApplyFlag = 1;
    Label_Server->setText(ToQString(ServerName + " - " + ServerIp));
    Label_Device->setText(ToQString(DeviceType + " - " + Manufacturer + " - " + Product));
    Label_PrintNameInReg->setText(ToQString(PrinterQueue));
}

TAutoPrintApplyDlg::Stored TAutoPrintApplyDlg::store()
{
    // BindingOf reads the dialog's own server and device fields, filled by the timer, plus the
    // queue and its port.
    const AutoConnectBinding binding = BindingOf(*this, PrinterQueue, QueuePort, true);
    // The device may have been bound since it was offered: it keeps that one binding.
    std::string bound;
    // True only for Apply when the device already has an entry behind this server
    // (FindAutoConnectEntry gives an index of 0 or more); then no entry is added, no thread
    // started and no guard check made.
    const bool ownBinding = ApplyFlag != 0
        && lists_.FindAutoConnectEntry(ServerMac, DeviceIdentityText(Vid, Pid, Serial), bound, true, ServerIp)
            >= 0;
    // Another device's binding may have taken the queue meanwhile: one queue serves one
    // binding, so nothing is stored or bound.
    if (ApplyFlag != 0 && !ownBinding)
        if (const auto taken = lists_.BindingOfQueue(PrinterQueue);
            taken != AutoConnectLists::QueueBinding::None) {
            platform::ShowMessageBox(console::ProgramName,
                console::LoadResourceString(taken == AutoConnectLists::QueueBinding::Printer
                        ? console::SAC_PrinterBound
                        : console::SAC_FaxBound));
            return Stored::QueueTaken;
        }
    // The record is stored before anything is bound; its last two arguments both follow ApplyFlag,
    // so "Do not notify me again" stores printing and the question as 0 and Apply stores both as
    // 1.
    if (!StoreBindingRecord(console::kSettingsKey, binding, true, ApplyFlag, ApplyFlag)) {
        platform::ShowMessageBox(console::ProgramName, kDeviceSettingsNotSaved);
        return Stored::No;
    }
    // "Do not notify me again" changes only the stored record, never the lists.
    if (ApplyFlag == 0)
        return Stored::Yes;

    // AddEntry returns the new entry's index, which is the one thread started.
    if (!ownBinding)
        lists_.StartPrintThreads(false, lists_.AddEntry(binding, true));
    // The server's device nodes learn their entry.
    if (console::MainWindowLink* window = console::MainWindow())
        for (const console::ServerIdentity& server : window->ServerRecords())
            if (server.Name == ServerName && server.Ip == ServerIp) {
                // Only the first server record matching both name and address is re-read.
                window->ReadDeviceList(server);
                break;
            }
    // A binding that cannot keep the queue's jobs from its port says so once, when the
    // check is done.
    if (!ownBinding)
        TellQueueGuard(*guardCheck_, PrinterQueue);
    return Stored::Yes;
}

void TAutoPrintApplyDlg::ApplyBtnClick()
{
    // A record that could not be stored leaves the question open; a queue that is no
    // longer free ends it.
    if (store() != Stored::No)
        close();
}

void TAutoPrintApplyDlg::DonotNotifyBtnClick()
{
    // ApplyFlag is 0 only for this one store() call and is 1 again afterwards. With 0, store()
    // skips the taken-queue check, so it never returns QueueTaken here; it closes on Yes and stays
    // open on No.
    ApplyFlag = 0;
    const Stored stored = store();
    ApplyFlag = 1;
    if (stored != Stored::No)
        close();
}

void TAutoPrintApplyDlg::CancelBtnClick()
{
    close();
}

void TAutoPrintApplyDlg::FormClose()
{
    // Undoes what was switched off while the question was open, whichever button or key closed it.
    AutoPrintApplyShowing = false;
    if (console::MainWindowLink* window = console::MainWindow()) {
        window->SetServerTreeEnabled(true);
        window->SetToolBarsEnabled(true);
    }
}

} // namespace veltrane::autoconnect
