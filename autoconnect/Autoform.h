#pragma once
// TShowAutoConnectDlg, the list window "Auto-Connect Printer List" (or Fax List): the
// bindings of one list, each with its server's current address where the server is in
// the tree, and Delete, which ends a binding: its thread stops, its device's record is
// switched off where one is stored, and the entry leaves the list. Below the list a note
// names the bindings that cannot keep their queue's jobs from its port (the user may not
// hold the queue, its spooler refuses the hold, or cannot be reached), as their threads
// last found them; a thread that has not held its queue yet is waited for (away from the
// GUI thread, within kFirstHoldWaitMs), and the note follows when it has.

#include "autoconnect/Autoconnectlists.h"
#include "autoconnect/Spoolercalls.h"

#include <QDialog>

#include <cstdint>

class QAction;
class QLabel;
class QPushButton;
class QShowEvent;
class QTreeWidget;

namespace veltrane::autoconnect {

class TShowAutoConnectDlg : public QDialog {
    Q_OBJECT

public:
    explicit TShowAutoConnectDlg(AutoConnectLists& lists, QWidget* owner = nullptr);

    // 1 shows the printer list, 0 the fax list; set by the opener.
    uint8_t IsPrinter = 1;

    QTreeWidget* AutoConnectListView = nullptr;
    QPushButton* DeleteButton = nullptr;
    QAction* Action_Delete = nullptr;
    QPushButton* CloseButton = nullptr;
    // The note on the bindings that guard nothing; hidden when none is.
    QLabel* Label_Guard = nullptr;

    void FormCreate() { }
    void FormShow();
    void Action_DeleteExecute();
    void CloseButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AutoConnectList& list() { return IsPrinter ? lists_.ACPrinterList : lists_.ACFaxList; }
    // Fills the note and gives the window the height it needs.
    void showGuardNotes();
    // Waits for the first hold of the threads that have not made it yet, then fills the
    // note again.
    void waitForFirstHolds();

    AutoConnectLists& lists_;
    SpoolerCalls* guardWait_ = nullptr;
};

} // namespace veltrane::autoconnect
