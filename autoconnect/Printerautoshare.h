#pragma once
// TAutoShareFm, the printer choice "Add to Auto-Connect Printer List" (or Fax List): the
// printers of this computer, those that cannot or should not be bound marked and moved to
// the end, the device's own driver first with its badge. Apply adds, rebinds or removes
// the device's entry in the list of its kind and stores the device's record; in pick-only
// mode (the per-device settings dialog's Change) it only hands back the chosen printer.
//
// Which rows are refused and in what order they stand is worked out without widgets
// (BuildPrinterChoice); the form shows it and takes the clicks. The printers are read away
// from the GUI thread (autoconnect/Printerlistreader.h): the rows come when they are read,
// and a print service that does not answer is said in the note below the list. Apply
// checks the queue it binds away from the GUI thread too (TellQueueGuard).

#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Printerlistreader.h"
#include "autoconnect/Printerports.h"
#include "autoconnect/Spoolercalls.h"

#include <QDialog>
#include <QPixmap>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QModelIndex;
class QPainter;
class QHideEvent;
class QPushButton;
class QShowEvent;
class QStyleOptionViewItem;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltrane::autoconnect {

// A row's state.
inline constexpr int ROW_CHOOSABLE = 0;
inline constexpr int ROW_CHOSEN = 1;
inline constexpr int ROW_REFUSED = 2;

// The marks that replace a refused row's port type: the queue serves a printer binding,
// is not recommended for the device's vendor, serves a fax binding.
inline constexpr const char* MARK_PRINTER_BINDING = "90";
inline constexpr const char* MARK_NOT_RECOMMENDED = "91";
inline constexpr const char* MARK_FAX_BINDING = "92";

// Whether a port type (GetPortType's number as text) cannot be auto-connected: a Local
// Port, a TCP/IP port, FILE:, LPT or COM.
bool PortTypeRefused(const std::string& typeText);
// Whether the choice refuses a printer of that port type for a device of that vendor: as
// PortTypeRefused, except that the vendor 08A6 may bind a COM port.
bool PortRefusedFor(const std::string& typeText, const std::string& vid);
// Whether the choice lists the queue (its name as the spooler tells queues apart) among the
// printers and takes its port for a device of that vendor: what the question may offer.
bool QueueChoosable(
    const std::vector<InstalledPrinter>& printers, const std::string& queue, const std::string& vid);

struct ChoiceRow {
    std::string Name; // the printer: the row's caption
    std::string Port; // its port (sub item 0)
    std::string Mark; // the port type, or the mark that refused the row (sub item 1)
    int State = ROW_CHOOSABLE;

    bool operator==(const ChoiceRow&) const = default;
};

// What the choice is worked out from: the form's members and the lists.
struct ChoiceRequest {
    std::vector<InstalledPrinter> Printers;
    bool IsPrinter = true;
    bool PickOnly = false;
    std::string ServerMac;
    std::string ServerIp; // finds the entries of a server added by hand, which has no MAC
    std::string Vid;
    std::string Pid;
    std::string Serial;
    std::string RecommendedQueue;
    const AutoConnectList* PrinterList = nullptr;
    const AutoConnectList* FaxList = nullptr;
    const std::vector<std::vector<std::string>>* VendorLists = nullptr;
};

struct PrinterChoice {
    std::vector<ChoiceRow> Rows;
    int OwnIndex = -1; // the device's entry in the list of its kind
    int VendorIndex = -1; // the device's vendor in the vendor lists
};

// The rows in the order shown: the recommended queue first (its port may be one that is
// otherwise refused; a queue that another binding uses stays refused), the refused rows
// last in their order. A COM port is choosable for the vendor 08A6. A port whose type
// could not be read is taken as an ordinary port.
PrinterChoice BuildPrinterChoice(const ChoiceRequest& request);

class TAutoShareFm : public QDialog {
    Q_OBJECT

public:
    explicit TAutoShareFm(AutoConnectLists& lists, QWidget* owner = nullptr);

    // Filled by the opener before each showing.
    std::string ServerIp;
    std::string ServerName;
    std::string ServerMac;
    std::string DeviceType;
    std::string Manufacturer;
    std::string Product;
    uint8_t IsPrinter = 1;
    std::string Vid;
    std::string Pid;
    std::string Serial;
    std::string RecommendedQueue;
    // Set by the window at each showing.
    int32_t OwnIndex = -1;
    int32_t VendorIndex = -1;
    uint8_t PickOnly = 0;
    // Pick-only: the printer chosen with Apply, and its port.
    std::string ChosenPrinter;
    std::string ChosenPort;

    QTreeWidget* PrinterListView = nullptr;
    QPixmap ImageList; // drawn for every row
    std::vector<QPixmap> StateImageList; // one per state
    QLabel* Label_Note1 = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Starts reading the printers; the rows follow when they are read (PrinterListRead).
    void FormShow();
    // Fills the rows from the printers read, or says that the print service did not answer.
    void PrinterListRead(const PrinterListing& listing);
    // The printers are being read.
    bool PrinterListReading() const { return reader_->Reading(); }
    void PrinterListViewMouseDown(QTreeWidgetItem* item);
    void PrinterListViewCustomDrawItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    void AddButtonClick();
    void PrinterListViewClick() { }
    void PrinterListViewSelectItem() { }

    // A row as shown, and its state.
    ChoiceRow RowAt(int row) const;
    int RowCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AutoConnectLists& lists_;
    PrinterListReader* reader_ = nullptr;
    // The check of a queue just bound (TellQueueGuard).
    SpoolerCalls* guardCheck_ = nullptr;
};

} // namespace veltrane::autoconnect
