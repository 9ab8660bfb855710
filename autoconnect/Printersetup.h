#pragma once
// The "Printer Port Setup" dialog: takes the port the Set Printer dialog composed, lists
// the local printers, and on Set Port to Printer makes sure a port of that name and kind
// exists and moves the chosen printer onto it (autoconnect/Printerports.h does the work).
// It also starts the desktop's printer settings to add a printer.

#include "autoconnect/Printerports.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltrane::autoconnect {

class TPrinterSetupForm : public QDialog {
    Q_OBJECT

public:
    explicit TPrinterSetupForm(QWidget* owner = nullptr);

    // Filled by the Set Printer dialog before each opening.
    uint8_t UsesIp = 1;
    std::string IpText;
    std::string QueueName;
    std::string HostName;
    int32_t PortKind = PORT_KIND_LPR;
    int32_t RawPort = 0;
    QLabel* PortNameSText = nullptr; // the port name to make and use
    QLabel* QueueNameSText = nullptr; // "Queue Name : ..." or "Port Number : ...", shown only

    // The column last clicked, and the sign of the first row's comparison with the last.
    int SortColumn = 0;
    int SortDirection = 0;
    // The WinVer flags (link/Netadapter.h) the dialog follows; the reported system's.
    int WinVer = 0;

    QTreeWidget* PrinterListView = nullptr;
    QPushButton* ListPrinterBtn = nullptr;
    QPushButton* SetPortBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* AddNewPrinterBtn = nullptr;

    // The members as the port steps take them.
    PortSetup Setup() const;

    // Fills the view with the local printers, each with its port and port type.
    void ListInstalledPrinters(QTreeWidget* view);
    // Refuses an SMB path that a listed printer already uses.
    void CheckSmbPortInUse();
    // Moves the selected printer to the port; 1 when the spooler took it, else 0.
    int SetPrinterPort(const std::string& portName);

    void FormCreate();
    void FormShow();
    void ListPrinterBtnClick();
    void PrinterListViewClick();
    void PrinterListViewColumnClick(int column);
    int PrinterListViewCompare(QTreeWidgetItem* first, QTreeWidgetItem* second) const;
    void SetPortBtnClick();
    void AddNewPrinterBtnClick();
    // The list draws and hovers as every list does: no row of this dialog looks different.
    void PrinterListViewCustomDrawItem(QTreeWidgetItem* item);
    void PrinterListViewMouseMove();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The value of a row in a column: its caption, or a sub-item.
    static QString ValueIn(const QTreeWidgetItem* item, int column);
};

} // namespace veltrane::autoconnect
