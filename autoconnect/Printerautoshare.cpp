/*
 * Builds and runs the installed-printer chooser that binds a device's printer or fax function to a
 * Windows queue. BuildPrinterChoice works on plain data: from the installed printers, the current
 * printer and fax bindings and the vendor driver lists it makes rows marked choosable or refused,
 * with a mark that says why, puts the refused rows last and moves the recommended queue to the
 * top. TAutoShareFm reads the printers asynchronously on each showing, fills its tree from that
 * choice, draws each row itself through ChoiceDelegate, and lets mouse presses choose at most one
 * row. Apply hands the choice back when only picking; otherwise it stores the device's record,
 * adds or rewrites the entry and starts the guard check, and with no row chosen it ends the
 * device's binding.
 */
#include "autoconnect/Printerautoshare.h"

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectpictures.h"
#include "autoconnect/Queueguard.h"
#include "console/Appglobals.h"
#include "console/Formparts.h"
#include "console/Reconst.h"
#include "console/Reconst_uds.h"
#include "console/Uitexts.h"
#include "platform/MessageBox.h"

#include <QEvent>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>

namespace veltrane::autoconnect {

using console::ToQString;

namespace {

    // Only the name column is visible; the port and mark columns are hidden and hold the texts
    // that RowAt, the notes and Apply read. The row's state lives under kStateRole in the name
    // column.
    enum Column { NameColumn = 0, PortColumn = 1, MarkColumn = 2 };
    constexpr int kStateRole = Qt::UserRole;
    constexpr int kRowHeight = 20;
    // The vendor whose printers may sit on a COM port.
    constexpr const char* kComPortVendor = "08A6";
    const QColor kChosenFill(150, 250, 180);
    const QColor kBadgeFill(255, 51, 51);

    std::string Upper(std::string text)
    {
        // The cast to unsigned char keeps std::toupper defined for bytes above 127.
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    // The value of a "name=value" line; empty without "=".
    std::string ValueOfLine(const std::string& line)
    {
        // Splits at the first "=": "Name=ABC" gives "ABC", "a=b=c" gives "b=c", and "abc" gives an
        // empty text.
        const auto equals = line.find('=');
        return equals == std::string::npos ? std::string() : line.substr(equals + 1);
    }

    // Whether one of a vendor list's driver-name fragments (its lines from the second
    // on) occurs in the printer's name, both upper-cased. An empty fragment names nothing.
    bool VendorListNames(const std::vector<std::string>& vendorList, const std::string& printerName)
    {
        const std::string name = Upper(printerName);
        for (std::size_t line = 1; line < vendorList.size(); ++line) {
            const std::string fragment = Upper(ValueOfLine(vendorList[line]));
            if (!fragment.empty() && name.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }

    // The device's entry in a list: the same device behind the same server (one added by
    // hand, which has no MAC, known by its address).
    int FindDevice(const AutoConnectList& list, const std::string& mac, const std::string& ip,
        const std::string& vid, const std::string& pid, const std::string& serial)
    {
        const std::string identity = DeviceIdentityText(vid, pid, serial);
        // The first entry naming the device wins; -1 when none does.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (BindingNamesDevice(*list[i], mac, ip, identity))
                return static_cast<int>(i);
        return -1;
    }

    // The first row of that name: exactly, or (anyCase) as the spooler tells its queues
    // apart, so that a binding's queue is found whichever case its name was stored in.
    ChoiceRow* FirstRowNamed(std::vector<ChoiceRow>& rows, const std::string& name, bool anyCase = false)
    {
        // Only the first match is returned, so a second row with the same name is never refused or
        // moved by name.
        const auto found = std::find_if(rows.begin(), rows.end(),
            [&](const ChoiceRow& row) { return anyCase ? SameQueueName(row.Name, name) : row.Name == name; });
        return found == rows.end() ? nullptr : &*found;
    }

    void Refuse(ChoiceRow* row, const char* mark)
    {
        if (row == nullptr)
            return;
        // The mark is overwritten, so a row already refused for its port type gets the binding
        // mark instead when a binding also names it.
        row->State = ROW_REFUSED;
        row->Mark = mark;
    }

    // Draws every row of the list through the form's own drawing.
    class ChoiceDelegate : public QStyledItemDelegate {
    public:
        // Parented to the form, so the delegate is deleted with it.
        explicit ChoiceDelegate(TAutoShareFm& form)
            : QStyledItemDelegate(&form)
            , form_(form)
        {
        }
        void paint(
            QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            form_.PrinterListViewCustomDrawItem(painter, option, index);
        }
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            // Keeps the base width but fixes each row at kRowHeight.
            return { QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight };
        }

    private:
        TAutoShareFm& form_;
    };

} // namespace

bool PortTypeRefused(const std::string& typeText)
{
    // Port type texts "1", "3", "5", "6" and "7" are refused; any other text, including an empty
    // one, is not.
    return typeText == "1" || typeText == "3" || typeText == "5" || typeText == "6" || typeText == "7";
}

bool PortRefusedFor(const std::string& typeText, const std::string& vid)
{
    // Type "7" is let through only for the vendor kComPortVendor: "7" with Vid "08A6" is accepted,
    // "7" with "08a6" or any other Vid is refused.
    return PortTypeRefused(typeText) && !(typeText == "7" && vid == kComPortVendor);
}

bool QueueChoosable(
    const std::vector<InstalledPrinter>& printers, const std::string& queue, const std::string& vid)
{
    // True when any installed printer has the queue's name, in the spooler's sense of same name,
    // on a port not refused for this Vid.
    return std::any_of(printers.begin(), printers.end(), [&](const InstalledPrinter& printer) {
        return SameQueueName(printer.Name, queue) && !PortRefusedFor(printer.TypeText, vid);
    });
}

PrinterChoice BuildPrinterChoice(const ChoiceRequest& request)
{
    // Static empties stand in for lists the request leaves null, so the steps below need no null
    // checks.
    static const AutoConnectList kNone;
    static const std::vector<std::vector<std::string>> kNoVendors;
    const AutoConnectList& printers = request.PrinterList != nullptr ? *request.PrinterList : kNone;
    const AutoConnectList& faxes = request.FaxList != nullptr ? *request.FaxList : kNone;
    const auto& vendors = request.VendorLists != nullptr ? *request.VendorLists : kNoVendors;
    const AutoConnectList& own = request.IsPrinter ? printers : faxes;
    const AutoConnectList& other = request.IsPrinter ? faxes : printers;
    const char* ownMark = request.IsPrinter ? MARK_PRINTER_BINDING : MARK_FAX_BINDING;
    const char* otherMark = request.IsPrinter ? MARK_FAX_BINDING : MARK_PRINTER_BINDING;

    PrinterChoice choice;
    std::vector<ChoiceRow>& rows = choice.Rows;
    for (const InstalledPrinter& printer : request.Printers) {
        // Mark starts as the port type text, which PortRefusedFor reads and which keeps it until a
        // refusal overwrites it.
        ChoiceRow row { printer.Name, printer.Port, printer.TypeText, ROW_CHOOSABLE };
        if (PortRefusedFor(row.Mark, request.Vid))
            row.State = ROW_REFUSED;
        rows.push_back(std::move(row));
    }

    // The device's own entry of this kind, found by server and identity; its queue is not refused,
    // so it can be chosen again.
    choice.OwnIndex
        = FindDevice(own, request.ServerMac, request.ServerIp, request.Vid, request.Pid, request.Serial);
    // Every other entry of this kind refuses the first row named by its queue, whatever case that
    // name was stored in.
    for (std::size_t i = 0; i < own.size(); ++i)
        if (static_cast<int>(i) != choice.OwnIndex)
            Refuse(FirstRowNamed(rows, own[i]->WindowsQueue, true), ownMark);
    // Picking only for the settings dialog: the device's binding of the other kind is its
    // own, not another device's.
    const int ownInOther = request.PickOnly
        ? FindDevice(other, request.ServerMac, request.ServerIp, request.Vid, request.Pid, request.Serial)
        : -1;
    // Every entry of the other kind refuses its queue too, except the device's own one when
    // picking only, so one queue never serves two bindings.
    for (std::size_t i = 0; i < other.size(); ++i)
        if (static_cast<int>(i) != ownInOther)
            Refuse(FirstRowNamed(rows, other[i]->WindowsQueue, true), otherMark);

    // The device's vendor list is the first one whose first line's value equals the Vid exactly.
    for (std::size_t v = 0; v < vendors.size(); ++v)
        if (!vendors[v].empty() && ValueOfLine(vendors[v][0]) == request.Vid) {
            choice.VendorIndex = static_cast<int>(v);
            break;
        }
    // Only when the vendor is known: a still-choosable row named by any other vendor's list is
    // refused as not recommended; the inner loop stops once the row is refused.
    if (choice.VendorIndex >= 0)
        for (ChoiceRow& row : rows)
            for (std::size_t v = 0; v < vendors.size() && row.State != ROW_REFUSED; ++v)
                if (static_cast<int>(v) != choice.VendorIndex && VendorListNames(vendors[v], row.Name))
                    Refuse(&row, MARK_NOT_RECOMMENDED);

    // Choosable rows come first and refused ones after, each group in its installed order.
    std::stable_partition(
        rows.begin(), rows.end(), [](const ChoiceRow& row) { return row.State != ROW_REFUSED; });

    // The device's own driver first. Its port kind does not refuse it; a binding of
    // another device (or of the device's other function) on the same queue still does,
    // or one queue would serve two bindings.
    if (!request.RecommendedQueue.empty())
        if (ChoiceRow* recommended = FirstRowNamed(rows, request.RecommendedQueue); recommended != nullptr
            && (recommended->State != ROW_REFUSED || PortTypeRefused(recommended->Mark))) {
            // Example: a recommended row refused only for port type "3" still has mark "3" and is
            // moved up as choosable; one refused by a binding carries the binding mark and stays.
            // The row is copied before erase, since erasing invalidates the pointer.
            ChoiceRow first = *recommended;
            first.State = ROW_CHOOSABLE;
            rows.erase(rows.begin() + (recommended - rows.data()));
            rows.insert(rows.begin(), std::move(first));
        }
    return choice;
}

TAutoShareFm::TAutoShareFm(AutoConnectLists& lists, QWidget* owner)
    : QDialog(owner)
    , lists_(lists)
{
    setObjectName("AutoShareFm");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint);
    // The layout below uses fixed coordinates, so the window size is fixed too.
    setFixedSize(369, 289);

    QLabel* heading = console::MakeLabel(this, "Label_Heading", "< Installed Printer List >", 8, 8, 353);
    heading->setAlignment(Qt::AlignHCenter);
    QPalette navy = heading->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    heading->setPalette(navy);

    ImageList = PrinterPicture(16);
    // Drawing picks a row's picture by indexing this list with the row's state.
    for (int state : { ROW_CHOOSABLE, ROW_CHOSEN, ROW_REFUSED })
        StateImageList.push_back(ChoiceStatePicture(state));

    PrinterListView = new QTreeWidget(this);
    PrinterListView->setObjectName("PrinterListView");
    PrinterListView->setGeometry(8, 28, 353, 178);
    PrinterListView->setRootIsDecorated(false);
    PrinterListView->setUniformRowHeights(true);
    PrinterListView->setSelectionMode(QAbstractItemView::NoSelection);
    PrinterListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PrinterListView->setHeaderLabels({ "Printer Name", "Print Port", "Port Type" });
    PrinterListView->header()->setSectionResizeMode(QHeaderView::Fixed);
    PrinterListView->header()->setSectionsClickable(false);
    PrinterListView->setColumnWidth(NameColumn, 332);
    // Hidden, yet still read for each row's port and mark.
    PrinterListView->setColumnHidden(PortColumn, true);
    PrinterListView->setColumnHidden(MarkColumn, true);
    PrinterListView->setItemDelegateForColumn(NameColumn, new ChoiceDelegate(*this));
    // Mouse presses on the rows go through eventFilter instead of the view.
    PrinterListView->viewport()->installEventFilter(this);

    QWidget* notePanel = console::MakePanel(this, "Panel_Note", 8, 210, 353, 38);
    Label_Note1 = console::MakeLabel(notePanel, "Label_Note1", "", 2, 0, 349);
    Label_Note1->setFixedHeight(38);
    Label_Note1->setWordWrap(true);
    Label_Note1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label_Note1->setTextFormat(Qt::PlainText);
    Label_Note1->setPalette(navy);
    // reader_ reads the printers for each showing; guardCheck_ serves TellQueueGuard after Apply.
    reader_ = new PrinterListReader(this);
    guardCheck_ = new SpoolerCalls(this);

    AddButton = console::MakeButton(this, "AddButton", "Apply", 190, 256, 80);
    AddButton->setDefault(true);
    // Stays off until a row is chosen.
    AddButton->setEnabled(false);
    CancelBtn = console::MakeButton(this, "CancelBtn", "Cancel", 281, 256, 80);
    connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
}

void TAutoShareFm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

bool TAutoShareFm::eventFilter(QObject* watched, QEvent* event)
{
    // Every mouse button chooses or explains a row; the view's own selection stays out.
    if (watched == PrinterListView->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // itemAt gives null over empty space, which PrinterListViewMouseDown ignores. Returning
        // true keeps the press from the view, so only the code below changes the current item.
        PrinterListViewMouseDown(
            PrinterListView->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAutoShareFm::FormShow()
{
    // The title follows IsPrinter, set by the opener before each showing.
    setWindowTitle(
        ToQString(console::LoadResourceString(IsPrinter ? console::SAC_AddPrinter : console::SAC_AddFax)));
    // Nothing of an earlier showing (another device's) may act on this one.
    AddButton->setEnabled(false);
    PrinterListView->clear();
    // The printers are read away from the window, which goes on meanwhile.
    Label_Note1->setText(PrinterListReadingText());
    // The callback refills the list and replaces the reading note when the listing arrives.
    reader_->Read([this](const PrinterListing& listing) { PrinterListRead(listing); });
}

void TAutoShareFm::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A list that comes after the window has gone is not wanted.
    if (!event->spontaneous())
        reader_->Cancel();
}

void TAutoShareFm::PrinterListRead(const PrinterListing& listing)
{
    PrinterListView->clear();
    Label_Note1->clear();
    // An unlisted result still builds rows from whatever printers it holds, possibly none, below
    // the note.
    if (!listing.Listed)
        Label_Note1->setText(PrintServiceSilentText());

    ChoiceRequest request;
    request.Printers = listing.Printers;
    request.IsPrinter = IsPrinter != 0;
    request.PickOnly = PickOnly != 0;
    request.ServerMac = ServerMac;
    request.ServerIp = ServerIp;
    request.Vid = Vid;
    request.Pid = Pid;
    request.Serial = Serial;
    request.RecommendedQueue = RecommendedQueue;
    // The live lists are passed, so the choice reflects the bindings as they stand when the
    // listing arrives.
    request.PrinterList = &lists_.ACPrinterList;
    request.FaxList = &lists_.ACFaxList;
    request.VendorLists = &VendorDriverLists;
    const PrinterChoice choice = BuildPrinterChoice(request);
    // Kept for Apply, which reads VendorIndex; OwnIndex is found again there.
    OwnIndex = choice.OwnIndex;
    VendorIndex = choice.VendorIndex;
    for (const ChoiceRow& row : choice.Rows) {
        auto* item = new QTreeWidgetItem(PrinterListView);
        item->setText(NameColumn, ToQString(row.Name));
        item->setText(PortColumn, ToQString(row.Port));
        item->setText(MarkColumn, ToQString(row.Mark));
        // The state under kStateRole drives drawing, clicks and Apply.
        item->setData(NameColumn, kStateRole, row.State);
    }
}

int TAutoShareFm::RowCount() const
{
    return PrinterListView->topLevelItemCount();
}

ChoiceRow TAutoShareFm::RowAt(int row) const
{
    const QTreeWidgetItem* item = PrinterListView->topLevelItem(row);
    // A row beyond the list gives an empty, default ChoiceRow.
    if (item == nullptr)
        return {};
    return { item->text(NameColumn).toStdString(), item->text(PortColumn).toStdString(),
        item->text(MarkColumn).toStdString(), item->data(NameColumn, kStateRole).toInt() };
}

void TAutoShareFm::PrinterListViewMouseDown(QTreeWidgetItem* item)
{
    if (item == nullptr)
        return;
    Label_Note1->clear();
    // A choosable row becomes chosen and a chosen one choosable again; a refused row only explains
    // itself, checked by port type first, then printer binding, fax binding and not recommended.
    // An unknown mark leaves the note empty.
    switch (item->data(NameColumn, kStateRole).toInt()) {
    case ROW_CHOOSABLE:
        PrinterListView->setCurrentItem(item);
        item->setData(NameColumn, kStateRole, ROW_CHOSEN);
        break;
    case ROW_CHOSEN:
        PrinterListView->setCurrentItem(nullptr);
        item->setData(NameColumn, kStateRole, ROW_CHOOSABLE);
        break;
    default: {
        const std::string mark = item->text(MarkColumn).toStdString();
        std::string note;
        if (PortTypeRefused(mark))
            note = console::LoadResourceString(console::SAC_PortRefused);
        else if (mark == MARK_PRINTER_BINDING)
            note = console::LoadResourceString(console::SAC_PrinterBound);
        else if (mark == MARK_FAX_BINDING)
            note = console::LoadResourceString(console::SAC_FaxBound);
        else if (mark == MARK_NOT_RECOMMENDED)
            note = console::LoadResourceString(console::SAC_NotRecommended);
        Label_Note1->setText(ToQString(note));
        break;
    }
    }
    // At most one row is chosen.
    for (int row = 0; row < PrinterListView->topLevelItemCount(); ++row) {
        QTreeWidgetItem* other = PrinterListView->topLevelItem(row);
        if (other != item && other->data(NameColumn, kStateRole).toInt() != ROW_REFUSED)
            other->setData(NameColumn, kStateRole, ROW_CHOOSABLE);
    }
    // Apply is on only while the pressed row is the chosen one.
    AddButton->setEnabled(item->data(NameColumn, kStateRole).toInt() == ROW_CHOSEN);
    PrinterListView->viewport()->update();
}

void TAutoShareFm::PrinterListViewCustomDrawItem(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QRect r = option.rect;
    // Text, fill and badge stop 24 pixels short of the view's right edge.
    const int right = PrinterListView->width() - 24;
    const int state = index.data(kStateRole).toInt();
    const QString caption = index.data(Qt::DisplayRole).toString();
    painter->save();
    // The fill starts 42 pixels in, leaving room for the state picture at 2 and the printer
    // picture at 22.
    painter->fillRect(QRect(QPoint(r.left() + 42, r.top() + 1), QPoint(right, r.bottom())),
        state == ROW_CHOSEN ? kChosenFill : QColor(Qt::white));
    painter->setPen(state == ROW_REFUSED ? QColor(128, 128, 128) : QColor(Qt::black));
    const QRect textRect(QPoint(r.left() + 44, r.top() + 4), QPoint(right, r.bottom()));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
    // The badge follows the caption and is clipped at the right limit, so a long name can hide
    // part or all of it.
    if (!RecommendedQueue.empty() && caption == ToQString(RecommendedQueue)) {
        const QString badge = QStringLiteral(" recommended  ");
        const QFontMetrics metrics(painter->font());
        const int left = r.left() + metrics.horizontalAdvance(caption) + 48;
        const QRect badgeRect = QRect(left, r.top() + 4, metrics.horizontalAdvance(badge), metrics.height())
                                    .intersected(QRect(QPoint(left, r.top() + 4), QPoint(right, r.bottom())));
        painter->fillRect(badgeRect, kBadgeFill);
        painter->setPen(Qt::white);
        painter->drawText(badgeRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, badge);
    }
    // A state with no picture draws none.
    if (state >= 0 && state < static_cast<int>(StateImageList.size()))
        painter->drawPixmap(r.left() + 2, r.top() + 1, StateImageList[static_cast<std::size_t>(state)]);
    painter->drawPixmap(r.left() + 22, r.top(), ImageList);
    painter->restore();
}

void TAutoShareFm::AddButtonClick()
{
    const bool isPrinter = IsPrinter != 0;
    QTreeWidgetItem* chosen = nullptr;
    // The first chosen row; there is at most one.
    for (int row = 0; row < PrinterListView->topLevelItemCount() && chosen == nullptr; ++row)
        if (PrinterListView->topLevelItem(row)->data(NameColumn, kStateRole).toInt() == ROW_CHOSEN)
            chosen = PrinterListView->topLevelItem(row);
    // The device's entry as the list holds it now.
    const AutoConnectList& own = isPrinter ? lists_.ACPrinterList : lists_.ACFaxList;
    // Found again because the list may have changed while the dialog was open.
    OwnIndex = FindDevice(own, ServerMac, ServerIp, Vid, Pid, Serial);

    if (chosen == nullptr) {
        // No printer: the device's binding ends. Picking only changes no list.
        if (!PickOnly && OwnIndex >= 0) {
            lists_.RemoveEntry(OwnIndex, isPrinter);
            lists_.SelectedAutoConnectIndex = OwnIndex;
            lists_.AutoConnectChanged = 0;
        }
        accept();
        return;
    }

    const std::string name = chosen->text(NameColumn).toStdString();
    const std::string port = chosen->text(PortColumn).toStdString();
    // The choice fits when the device vendor's own list names the printer; otherwise the user must
    // confirm, and Cancel leaves the dialog open.
    const bool fits = VendorIndex >= 0 && static_cast<std::size_t>(VendorIndex) < VendorDriverLists.size()
        && VendorListNames(VendorDriverLists[static_cast<std::size_t>(VendorIndex)], name);
    if (!fits
        && platform::ShowMessageBox(console::ProgramName,
               console::LoadResourceString(console::SAC_NotRecommendedAsk),
               platform::MessageButtons::OkCancel)
            != platform::MessageAnswer::Ok)
        return;

    // Picking only hands name and port back, stores no record and changes no list.
    if (PickOnly) {
        ChosenPrinter = name;
        ChosenPort = port;
        accept();
        return;
    }

    const AutoConnectBinding binding = BindingOf(*this, name, port, isPrinter);
    // The device's record first: a binding the record does not hold is not made.
    if (!StoreBindingRecord(console::kSettingsKey, binding, isPrinter, 1)) {
        platform::ShowMessageBox(console::ProgramName, kDeviceSettingsNotSaved);
        return;
    }

    // A rebound entry's old thread has ended before its texts change; the caller starts
    // the new one.
    if (OwnIndex < 0)
        OwnIndex = lists_.AddEntry(binding, isPrinter);
    else
        lists_.RewriteEntry(OwnIndex, binding, isPrinter);
    // The caller reads this index and AutoConnectChanged 1 to start the entry's thread.
    lists_.SelectedAutoConnectIndex = OwnIndex;
    lists_.AutoConnectChanged = 1;
    // A binding that cannot keep the queue's jobs from its port says so once, when the
    // check is done.
    TellQueueGuard(*guardCheck_, name);
    // The dialog closes as accepted whether the queue guard check has finished or not.
    accept();
}

} // namespace veltrane::autoconnect
