/*
 * Shows the printer or fax auto-connect list, chosen by IsPrinter, as one tree row per binding,
 * and lets the user delete a binding. Red notes from each entry's print-thread queue guard appear
 * under the list. FormShow fills the rows, showGuardNotes lays out the notes, and
 * waitForFirstHolds waits on a worker for reports not yet settled before redrawing the notes.
 * Delete finds the entry by the pointer stored in its row, stops that entry's threads under a
 * saving notice, switches the binding off in the settings and removes it from the lists.
 */
#include "autoconnect/Autoform.h"

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsavingform.h"
#include "autoconnect/Queueguard.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Mainwindowlink.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Uitexts.h"
#include "platform/MessageBox.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace veltrane::autoconnect {

using console::ToQString;

namespace {

    // Each row names its entry, so that Delete ends the binding the user sees even if the
    // list changed since the window was filled.
    constexpr int kEntryRole = Qt::UserRole;

    // The window's height and its buttons' row without the note.
    constexpr int kWindowHeight = 217;
    // With notes shown, the buttons move down by the label's height plus 8 and the window grows by
    // the same amount.
    constexpr int kButtonsY = 184;

    // The entry's server as the tree shows it now: the address of the first server node
    // with the entry's MAC, else the address stored with the binding.
    std::string ServerPart(const AutoConnectBinding& entry)
    {
        // Without a main window, or with a binding that has no MAC, the stored address is used;
        // skipping an empty MAC keeps such a binding from matching a server whose MAC text is
        // empty.
        if (console::MainWindowLink* window = console::MainWindow(); window != nullptr && !entry.ServerMAC.empty())
            for (const console::ServerIdentity& server : window->ServerRecords())
                if (server.MacText == entry.ServerMAC)
                    return server.Ip;
        return entry.ServerIP;
    }

} // namespace

TShowAutoConnectDlg::TShowAutoConnectDlg(AutoConnectLists& lists, QWidget* owner)
    : QDialog(owner)
    , lists_(lists)
{
    // This form's creation handler runs before its constructor's own settings.
    FormCreate();
    setObjectName("ShowAutoConnectDlg");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The starting size is the size with no notes; showGuardNotes changes the height afterwards.
    setFixedSize(466, 217);

    AutoConnectListView = new QTreeWidget(this);
    AutoConnectListView->setObjectName("AutoConnectListView");
    AutoConnectListView->setGeometry(8, 8, 450, 168);
    AutoConnectListView->setRootIsDecorated(false);
    AutoConnectListView->setSelectionMode(QAbstractItemView::SingleSelection);
    AutoConnectListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    AutoConnectListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AutoConnectListView->setHeaderLabels({ "Server IP & Printer Name", "Windows Printer Name", "Print Port" });
    AutoConnectListView->setColumnWidth(1, 175);
    // The first column takes what the second leaves of the list's width, so that the two
    // fit it also once the rows need a vertical scroll bar; no horizontal one appears.
    AutoConnectListView->header()->setStretchLastSection(false);
    AutoConnectListView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The third column stays empty: a 1-pixel column would still take the header's least
    // section width, which needs a horizontal scroll bar and shows one letter of its caption.
    AutoConnectListView->setColumnHidden(2, true);

    Action_Delete = new QAction("Delete", this);
    Action_Delete->setObjectName("Action_Delete");
    Action_Delete->setToolTip("Delete");
    Action_Delete->setEnabled(false);
    DeleteButton = console::MakeButton(this, "DeleteButton", "Delete", 288, 184, 80);
    DeleteButton->setToolTip("Delete");
    DeleteButton->setEnabled(false);
    // The action holds the single enabled state: enabling it enables the button, and the button
    // triggers the action, so the code only ever sets Action_Delete.
    connect(Action_Delete, &QAction::enabledChanged, DeleteButton, &QWidget::setEnabled);
    connect(DeleteButton, &QPushButton::clicked, Action_Delete, &QAction::trigger);
    connect(Action_Delete, &QAction::triggered, this, [this] { Action_DeleteExecute(); });
    CloseButton = console::MakeButton(this, "CloseButton", "Close", 378, 184, 80);
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });

    // The label starts where the buttons sit, so once it is shown the buttons are pushed below it.
    Label_Guard = console::MakeRedLabel(this, "Label_Guard", "", 8, kButtonsY, 450);
    Label_Guard->setTextFormat(Qt::PlainText);
    Label_Guard->setWordWrap(true);
    Label_Guard->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label_Guard->hide();
    guardWait_ = new SpoolerCalls(this);
}

void TShowAutoConnectDlg::showGuardNotes()
{
    // Only entries with a running thread and a non-empty guard notice add a note; notes are
    // separated by a blank line.
    QStringList notes;
    for (const auto& entry : list())
        if (entry->Thread)
            if (const std::string notice = QueueGuardNotice(entry->Thread->Guard(), entry->WindowsQueue);
                !notice.empty())
                notes << ToQString(notice);
    int buttonsY = kButtonsY;
    if (notes.isEmpty()) {
        Label_Guard->clear();
        Label_Guard->hide();
    } else {
        Label_Guard->setText(notes.join("\n\n"));
        // The height comes from heightForWidth at the label's fixed width, so wrapped text fits.
        // Example: a 40 px label puts the buttons at 184 + 48 = 232 and makes the window 217 + 48
        // = 265 high.
        Label_Guard->setFixedHeight(Label_Guard->heightForWidth(Label_Guard->width()));
        Label_Guard->show();
        buttonsY += Label_Guard->height() + 8;
    }
    DeleteButton->move(DeleteButton->x(), buttonsY);
    CloseButton->move(CloseButton->x(), buttonsY);
    setFixedSize(466, kWindowHeight + buttonsY - kButtonsY);
}

void TShowAutoConnectDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only shows from within the program refill the list; a show from the window system, such as a
    // restore, leaves the rows as they are.
    if (!event->spontaneous())
        FormShow();
}

void TShowAutoConnectDlg::FormShow()
{
    setWindowTitle(
        ToQString(console::LoadResourceString(IsPrinter ? console::SAC_PrinterList : console::SAC_FaxList)));
    AutoConnectListView->clear();
    for (const auto& entry : list()) {
        auto* row = new QTreeWidgetItem(AutoConnectListView);
        row->setText(0,
            ToQString(ServerPart(*entry) + " - " + entry->DeviceManufacturer + " " + entry->DeviceProduct));
        row->setText(1, ToQString(entry->WindowsQueue));
        // The entry's address is kept as a number; Delete only compares it with the live list and
        // never dereferences it, so a row whose entry has gone is simply dropped.
        row->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry.get())));
    }
    Action_Delete->setEnabled(!list().empty());
    showGuardNotes();
    waitForFirstHolds();
}

void TShowAutoConnectDlg::waitForFirstHolds()
{
    // Copies of the shared reports keep each report alive in the worker even if its entry is
    // removed meanwhile.
    std::vector<std::shared_ptr<QueueGuardReport>> reports;
    for (const auto& entry : list())
        if (entry->Thread && !entry->Thread->GuardReport()->Settled())
            reports.push_back(entry->Thread->GuardReport());
    // Any earlier wait is cancelled first, so at most one runs; with every report settled the
    // notes stay as showGuardNotes just drew them.
    guardWait_->Cancel();
    if (reports.empty())
        return;
    guardWait_->Run(
        [reports] {
            const platform::SpoolerStop* stop = platform::SpoolerStop::OfCallingThread();
            // A single deadline covers all reports together, and each wait gets only what is left,
            // clamped at 0. Example: with a 3000 ms total and a first report taking 2500 ms, the
            // second gets 500 ms and the third 0.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstHoldWaitMs);
            for (const auto& report : reports) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                // A wait also ends once the worker's SpoolerStop reports stopped; when the thread
                // has none, each wait runs until its time is up.
                report->WaitForFirst(static_cast<int>(std::max<int64_t>(left.count(), 0)),
                    [stop] { return stop != nullptr && stop->Stopped(); });
            }
        },
        [this] { showGuardNotes(); });
}

void TShowAutoConnectDlg::Action_DeleteExecute()
{
    QTreeWidgetItem* row = AutoConnectListView->currentItem();
    // Nothing happens without a selected current row.
    if (row == nullptr || !row->isSelected())
        return;
    const auto named = row->data(0, kEntryRole).value<quintptr>();
    // The row leaves the view before its entry is looked up, so it goes even when its entry is no
    // longer in the list; Delete then follows what remains.
    delete row;
    AutoConnectList& entries = list();
    const auto found = std::find_if(entries.begin(), entries.end(),
        [named](const auto& entry) { return reinterpret_cast<quintptr>(entry.get()) == named; });
    if (found == entries.end()) {
        Action_Delete->setEnabled(!entries.empty());
        return;
    }
    // The position feeds the thread stop, RemoveEntry and SelectedAutoConnectIndex, so all three
    // act on the same entry.
    const int index = static_cast<int>(found - entries.begin());
    // A copy, because its keys are still needed after RemoveEntry has dropped the entry.
    const AutoConnectBinding binding = **found;
    lists_.SelectedAutoConnectIndex = index;
    // More than one entry is needed because this one is about to go; repaint draws the change
    // before the thread stop blocks.
    Action_Delete->setEnabled(entries.size() > 1);
    repaint();

    {
        // The notice lives for this block only, so it is shown exactly while the entry's threads
        // stop.
        const SavingNotice notice;
        IsPrinter ? lists_.StopPrintThreads(false, index) : lists_.StopFaxThreads(false, index);
    }
    // A NotStored result is reported, but the entry is still removed from the lists.
    if (SwitchOffBinding(console::kSettingsKey, binding.ServerMAC, binding.DeviceVid, binding.DevicePid,
            binding.DeviceSNo, IsPrinter != 0)
        == SwitchOff::NotStored)
        platform::ShowMessageBox(console::ProgramName, kDeviceSettingsNotSaved);
    lists_.RemoveEntry(index, IsPrinter != 0);
    // Redrawing the notes drops the removed entry's note and shrinks the window again when no
    // notes remain.
    showGuardNotes();
}

void TShowAutoConnectDlg::CloseButtonClick()
{
    // Closing rejects the dialog, so its result is always Rejected.
    reject();
}

} // namespace veltrane::autoconnect
