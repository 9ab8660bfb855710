#pragma once
// TShowAutoConnectDlg, the list window "Auto-Connect Printer List" (or Fax List): the
// bindings of one list, each with its server's current address where the server is in
// the tree, and Delete, which ends a binding: its thread stops, its device's record is
// switched off where one is stored, and the entry leaves the list. Below the list a note
// names the bindings that cannot keep their queue's jobs from its port (the user may not
// hold the queue, or its spooler cannot be reached), as their threads last found them.

#include "autoconnect/Autoconnectlists.h"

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

    AutoConnectLists& lists_;
};

} // namespace veltrane::autoconnect
