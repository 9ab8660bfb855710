#pragma once
// The "Printer Port Setup" dialog: takes the port the Set Printer dialog composed, lists
// the local printers, and on Set Port to Printer makes sure a port of that name and kind
// exists and moves the chosen printer onto it (autoconnect/Printerports.h does the work).
// It also starts the desktop's printer settings to add a printer. The printers are read
// away from the GUI thread (autoconnect/Printerlistreader.h): the list fills when they are
// read, and says so when the print service does not answer. Set Port to Printer runs away
// from it too (autoconnect/Spoolercalls.h): the window goes on, Set Port and Refresh wait
// until it is done, and its messages come then, also when the window has closed meanwhile.

#include "autoconnect/Printerports.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QHideEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltrane::autoconnect {

class PrinterListReader;
class SpoolerCalls;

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

    // Fills the view with the local printers, each with its port and port type, once they
    // are read; then runs `listed`. Meanwhile, and when the print service did not answer,
    // the list says so (ListNote).
    void ListInstalledPrinters(QTreeWidget* view, std::function<void()> listed = {});
    // The printers are being read.
    bool PrinterListReading() const;
    // Set Port to Printer runs.
    bool SettingPort() const;
    // The note over the list while it is read or when the service did not answer.
    QLabel* ListNote = nullptr;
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
    void hideEvent(QHideEvent* event) override;

private:
    // The value of a row in a column: its caption, or a sub-item.
    static QString ValueIn(const QTreeWidgetItem* item, int column);
    void showListNote(const QString& text);
    // Set Port to Printer is done: its messages, the printer's row, the buttons.
    void portSet(const std::string& printerName, const std::string& portName,
        const PortToPrinterResult& result, const PortMessages& said);

    PrinterListReader* reader_ = nullptr;
    SpoolerCalls* setPort_ = nullptr;
};

} // namespace veltrane::autoconnect
