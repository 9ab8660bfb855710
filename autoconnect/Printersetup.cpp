/*
 * Runs the Printer Port Setup dialog. The constructor lays out fixed widgets, widens the heading,
 * the list, the dialog and the Close button by whatever the heading's text needs, and connects the
 * buttons and the list to their handlers. Each time the program shows the form, the printers are
 * read by the reader; its callback fills the rows, checks the setup's SMB path against them and
 * then drops the LAN Manager rows. Set Port to Printer copies the members into a PortSetup and
 * runs SetPortToPrinter on the spooler-call runner. portSet then applies the result and the
 * collected messages on the GUI thread. Hiding the form cancels a read still under way.
 */
#include "autoconnect/Printersetup.h"

#include "autoconnect/Printerlistreader.h"
#include "autoconnect/Spoolercalls.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "link/Debugprint.h"
#include "link/Netadapter.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"

#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane::autoconnect {

using console::MakeButton;
using console::MakeLabel;
using console::ToQString;

namespace {

    // The desktop's printer settings, where a printer is added.
    const std::vector<std::string> kPrinterSettingsProgram { "system-config-printer" };

    // PortTypeColumn holds the decimal port type and stays hidden; ListPrinterBtnClick reads its
    // "2" to find LAN Manager rows.
    enum Column { PrinterNameColumn = 0, PortNameColumn = 1, PortTypeColumn = 2 };

    // Negative, zero or positive; the letters A to Z compare without regard to case.
    int CompareText(const QString& a, const QString& b)
    {
        // Compares the UTF-8 bytes, so only ASCII letters fold and other characters compare by
        // byte value: "lpt1:" against "LPT2:" folds to 'L','P','T', then '1' < '2', giving -1.
        const QByteArray x = a.toUtf8();
        const QByteArray y = b.toUtf8();
        const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        const qsizetype n = std::min(x.size(), y.size());
        for (qsizetype i = 0; i < n; ++i) {
            const auto p = static_cast<unsigned char>(fold(x[i]));
            const auto q = static_cast<unsigned char>(fold(y[i]));
            if (p != q)
                return p < q ? -1 : 1;
        }
        // On an equal common prefix the shorter text sorts first: "COM" against "COM1" gives -1.
        return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
    }

} // namespace

TPrinterSetupForm::TPrinterSetupForm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("PrinterSetupForm");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // This is the base size, widened below by `extra`.
    setFixedSize(420, 318);
    // WinVer must be set here, before FormShow reads its WINVER_2000_TO_7 flag.
    link::GetWindowsVersion(&WinVer);
    // This form's creation handler runs before its constructor's own settings.
    FormCreate();

    MakeLabel(this, "PortLabel", "Printer Port :", 8, 10, 90);
    PortNameSText = MakeLabel(this, "PortNameSText", "", 100, 10, 312);
    QueueNameSText = MakeLabel(this, "QueueNameSText", "", 100, 30, 312);
    QLabel* heading = MakeLabel(
        this, "ListHeading", "==================== Installed Printers List ====================", 8, 56, 404);
    // The dialog grows as much as its heading needs in the font it is shown in, the list
    // and the buttons on the right with it.
    const int extra = std::max(0, heading->sizeHint().width() - heading->width());
    // Example: a heading hint of 450 against its width of 404 gives extra 46, so the list, the
    // dialog and the Close button all grow or move by 46.
    heading->resize(heading->width() + extra, heading->height());
    setFixedSize(width() + extra, height());

    PrinterListView = new QTreeWidget(this);
    PrinterListView->setObjectName("PrinterListView");
    PrinterListView->setGeometry(8, 78, 404 + extra, 170);
    PrinterListView->setRootIsDecorated(false);
    PrinterListView->setSelectionMode(QAbstractItemView::SingleSelection);
    PrinterListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PrinterListView->setHeaderLabels({ "Printer Name", "Port Name", "Port Type" });
    // The names take the width they need and the ports the rest of the list, or what they
    // need with the list scrolling sideways: a long device URI is never cut short.
    PrinterListView->header()->setSectionResizeMode(PrinterNameColumn, QHeaderView::ResizeToContents);
    // Takes the larger of the content hint and the header hint, so the column is never narrower
    // than its title; it runs on each row insert and on each text change, including portSet's.
    const auto fitPorts = [this] {
        const auto* view = static_cast<const QAbstractItemView*>(PrinterListView);
        PrinterListView->setColumnWidth(PortNameColumn,
            std::max(view->sizeHintForColumn(PortNameColumn), PrinterListView->header()->sectionSizeHint(PortNameColumn)));
    };
    connect(PrinterListView->model(), &QAbstractItemModel::rowsInserted, this, fitPorts);
    connect(PrinterListView->model(), &QAbstractItemModel::dataChanged, this, fitPorts);
    // The type column is hidden but is still filled, because the LAN Manager filter reads it.
    PrinterListView->setColumnWidth(PortTypeColumn, 0);
    PrinterListView->setColumnHidden(PortTypeColumn, true);
    PrinterListView->header()->setSectionsClickable(true);
    PrinterListView->header()->setSortIndicatorShown(false);
    // Built-in sorting is off; header clicks reorder the rows by hand in
    // PrinterListViewColumnClick.
    PrinterListView->setSortingEnabled(false);
    // Over the empty list while the printers are read, or when the print service does not
    // answer.
    ListNote = new QLabel(PrinterListView->viewport());
    ListNote->setObjectName("ListNote");
    ListNote->setWordWrap(true);
    ListNote->setAlignment(Qt::AlignCenter);
    ListNote->setTextFormat(Qt::PlainText);
    // A layout on the viewport keeps the note centred over the list area with an 8-pixel margin.
    auto* noteLayout = new QVBoxLayout(PrinterListView->viewport());
    noteLayout->setContentsMargins(8, 8, 8, 8);
    noteLayout->addWidget(ListNote);
    ListNote->hide();
    reader_ = new PrinterListReader(this);
    setPort_ = new SpoolerCalls(this);

    ListPrinterBtn = MakeButton(this, "ListPrinterBtn", "Refresh", 8, 256, 80);
    SetPortBtn = MakeButton(this, "SetPortBtn", "Set Port to Printer", 96, 256, 140);
    // Stays off until PrinterListViewClick sees a selection.
    SetPortBtn->setEnabled(false);
    OKBtn = MakeButton(this, "OKBtn", "&Close", 332 + extra, 256, 80);
    AddNewPrinterBtn = MakeButton(this, "AddNewPrinterBtn", "Add New Printer", 8, 286, 140);

    connect(ListPrinterBtn, &QPushButton::clicked, this, [this] { ListPrinterBtnClick(); });
    connect(SetPortBtn, &QPushButton::clicked, this, [this] { SetPortBtnClick(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(AddNewPrinterBtn, &QPushButton::clicked, this, [this] { AddNewPrinterBtnClick(); });
    connect(PrinterListView, &QTreeWidget::itemSelectionChanged, this, [this] { PrinterListViewClick(); });
    connect(PrinterListView->header(), &QHeaderView::sectionClicked, this,
        [this](int column) { PrinterListViewColumnClick(column); });
}

void TPrinterSetupForm::FormCreate()
{
    setWindowTitle(ToQString(console::ApplicationTitle() + " - Printer Port Setup"));
}

PortSetup TPrinterSetupForm::Setup() const
{
    PortSetup setup;
    setup.UsesIp = UsesIp;
    setup.IpText = IpText;
    setup.QueueName = QueueName;
    setup.HostName = HostName;
    setup.PortKind = PortKind;
    setup.RawPort = RawPort;
    // The port name comes from the label's text, not from a member, so the Set Printer dialog must
    // fill PortNameSText before Set Port runs.
    setup.PortName = PortNameSText->text().toStdString();
    return setup;
}

void TPrinterSetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show made by the program refreshes the list; a show coming from the window system
    // does not read the printers again.
    if (!event->spontaneous())
        FormShow();
}

void TPrinterSetupForm::FormShow()
{
    // Add New Printer is offered only when the WINVER_2000_TO_7 flag is set.
    AddNewPrinterBtn->setVisible((WinVer & link::WINVER_2000_TO_7) != 0);
    ListPrinterBtnClick();
}

void TPrinterSetupForm::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A list that comes after the window has gone is not wanted.
    if (!event->spontaneous())
        reader_->Cancel();
}

void TPrinterSetupForm::showListNote(const QString& text)
{
    ListNote->setText(text);
    // Empty text hides the note.
    ListNote->setVisible(!text.isEmpty());
}

bool TPrinterSetupForm::PrinterListReading() const
{
    return reader_->Reading();
}

bool TPrinterSetupForm::SettingPort() const
{
    return setPort_->Running();
}

void TPrinterSetupForm::ListInstalledPrinters(QTreeWidget* view, std::function<void()> listed)
{
    // Cleared now, and again in the callback, so no rows from an earlier read survive.
    view->clear();
    showListNote(PrinterListReadingText());
    reader_->Read([this, view, listed = std::move(listed)](const PrinterListing& listing) {
        view->clear();
        // When Listed is false the Printers list is empty, and the note reports a silent print
        // service instead of a bare list.
        showListNote(listing.Listed ? QString() : PrintServiceSilentText());
        for (const InstalledPrinter& printer : listing.Printers) {
            auto* item = new QTreeWidgetItem(view);
            item->setText(PrinterNameColumn, ToQString(printer.Name));
            item->setText(PortNameColumn, ToQString(printer.Port));
            item->setText(PortTypeColumn, ToQString(printer.TypeText));
        }
        // `listed` runs only after every row is in place, so it sees the full list.
        if (listed)
            listed();
    });
}

void TPrinterSetupForm::ListPrinterBtnClick()
{
    // Rebuilding the list drops the selection, so the button stays off until a row is clicked.
    SetPortBtn->setEnabled(false);
    ListInstalledPrinters(PrinterListView, [this] {
        // This walks the rows from the last one so that takeTopLevelItem does not shift the rows
        // still to be checked.
        CheckSmbPortInUse();
        // A printer on a LAN Manager port is not offered (after the check, which still sees it).
        for (int row = PrinterListView->topLevelItemCount() - 1; row >= 0; --row)
            if (PrinterListView->topLevelItem(row)->text(PortTypeColumn) == "2")
                delete PrinterListView->takeTopLevelItem(row);
    });
}

void TPrinterSetupForm::CheckSmbPortInUse()
{
    // Re-enabled first, so a refusal from an earlier listing does not carry over.
    PrinterListView->setEnabled(true);
    std::vector<std::string> ports;
    for (int row = 0; row < PrinterListView->topLevelItemCount(); ++row)
        ports.push_back(PrinterListView->topLevelItem(row)->text(PortNameColumn).toStdString());
    // SmbPortInUse gives nothing for LPR or raw setups, so only an SMB path can be refused here.
    if (!SmbPortInUse(Setup(), ports))
        return;
    platform::ShowMessageBox(
        console::ApplicationTitle(), console::LoadResourceString(console::SSmb_Port_Exist));
    SetPortBtn->setEnabled(false);
    // With the list disabled no row can be chosen, so Set Port stays off until a Refresh finds the
    // path free.
    PrinterListView->setEnabled(false);
}

void TPrinterSetupForm::PrinterListViewClick()
{
    // Enabled only while a row is selected and no Set Port run is under way.
    SetPortBtn->setEnabled(!PrinterListView->selectedItems().isEmpty() && !SettingPort());
}

QString TPrinterSetupForm::ValueIn(const QTreeWidgetItem* item, int column)
{
    return item->text(column);
}

int TPrinterSetupForm::PrinterListViewCompare(QTreeWidgetItem* first, QTreeWidgetItem* second) const
{
    // The direction is the sign of first-row against last-row at the time of the click. An A..Z
    // list gives -1, so the arguments swap and it sorts Z..A; the next click compares Z with A,
    // gets 1, and sorts it A..Z again.
    if (SortDirection < 0)
        std::swap(first, second);
    return CompareText(ValueIn(first, SortColumn), ValueIn(second, SortColumn));
}

void TPrinterSetupForm::PrinterListViewColumnClick(int column)
{
    const int rows = PrinterListView->topLevelItemCount();
    // With fewer than two rows there is nothing to order, and SortColumn and SortDirection keep
    // their values.
    if (rows < 2)
        return;
    SortColumn = column;
    SortDirection = CompareText(ValueIn(PrinterListView->topLevelItem(0), column),
        ValueIn(PrinterListView->topLevelItem(rows - 1), column));
    QList<QTreeWidgetItem*> items;
    // The items are taken out and added back in sorted order; stable_sort keeps rows that compare
    // equal in their earlier order.
    while (PrinterListView->topLevelItemCount() > 0)
        items.append(PrinterListView->takeTopLevelItem(0));
    std::stable_sort(items.begin(), items.end(),
        [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return PrinterListViewCompare(a, b) < 0; });
    PrinterListView->addTopLevelItems(items);
}

// Runs on the calling thread with no message list, so SetPrinterPort's messages show at once. With
// no selection it returns 0 and shows nothing.
int TPrinterSetupForm::SetPrinterPort(const std::string& portName)
{
    const QList<QTreeWidgetItem*> selected = PrinterListView->selectedItems();
    if (selected.isEmpty())
        return 0;
    const int result
        = autoconnect::SetPrinterPort(selected.front()->text(PrinterNameColumn).toStdString(), portName);
    if (result == 1)
        selected.front()->setText(PortNameColumn, ToQString(portName));
    return result;
}

void TPrinterSetupForm::SetPortBtnClick()
{
    // One at a time: the button is off while one runs.
    if (SettingPort())
        return;
    const QList<QTreeWidgetItem*> selected = PrinterListView->selectedItems();
    if (selected.isEmpty()) {
        platform::ShowMessageBox(
            console::ApplicationTitle(), console::LoadResourceString(console::SSelect_Printer));
        return;
    }
    // The name is copied now because portSet later finds the row again by this name, not by item
    // pointer.
    const std::string printerName = selected.front()->text(PrinterNameColumn).toStdString();
    SetPortBtn->setEnabled(false);
    SetPortBtn->setCursor(Qt::WaitCursor);
    // A list read meanwhile would lose the row the outcome goes to.
    ListPrinterBtn->setEnabled(false);
    // The setup is copied into the task, so members changed while it runs do not affect it.
    const PortSetup setup = Setup();
    struct Outcome {
        PortToPrinterResult result;
        PortMessages said;
    };
    // Written by the call's thread, read on the GUI thread once it is handed on.
    auto outcome = std::make_shared<Outcome>();
    setPort_->Run(
        [outcome, setup, printerName, winVer = WinVer] {
            outcome->result = SetPortToPrinter(setup, printerName, winVer, &outcome->said);
        },
        [this, outcome, printerName, portName = setup.PortName] {
            portSet(printerName, portName, outcome->result, outcome->said);
        });
}

void TPrinterSetupForm::portSet(const std::string& printerName, const std::string& portName,
    const PortToPrinterResult& result, const PortMessages& said)
{
    // Refresh is enabled again here, once the outcome can safely reach its row.
    SetPortBtn->unsetCursor();
    ListPrinterBtn->setEnabled(true);
    // findItems matches the name exactly in the first column, and every row with that name gets
    // the new port.
    if (result.moved)
        for (QTreeWidgetItem* row : PrinterListView->findItems(ToQString(printerName), Qt::MatchExactly))
            row->setText(PortNameColumn, ToQString(portName));
    // A port that could not be made keeps the button off until a row is clicked again.
    if (result.prepared)
        PrinterListViewClick();
    // The messages are shown in the order the port steps said them, after the row and the buttons
    // are updated.
    for (const std::string& text : said)
        platform::ShowMessageBox(console::ApplicationTitle(), text);
}

void TPrinterSetupForm::AddNewPrinterBtnClick()
{
    // A start failure only goes to the debug log; the user sees no message.
    if (!platform::StartProgram(kPrinterSettingsProgram))
        link::DebugPrint(
            "[%d] Add New Printer: %s could not be started", __LINE__, kPrinterSettingsProgram[0].c_str());
}

void TPrinterSetupForm::PrinterListViewCustomDrawItem(QTreeWidgetItem*) { }

void TPrinterSetupForm::PrinterListViewMouseMove() { }

} // namespace veltrane::autoconnect
