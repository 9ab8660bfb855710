#pragma once
// TShowAutoConnectDlg, the list window "Auto-Connect Printer List" (or Fax List): the
// bindings of one list, each with its server's current address where the server is in
// the tree, and Delete, which ends a binding: its thread stops, its device's record is
// switched off where one is stored, and the entry leaves the list.

#include "autoconnect/Autoconnectlists.h"

#include <QDialog>

#include <cstdint>

class QAction;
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

    void FormCreate() { }
    void FormShow();
    void Action_DeleteExecute();
    void CloseButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AutoConnectList& list() { return IsPrinter ? lists_.ACPrinterList : lists_.ACFaxList; }

    AutoConnectLists& lists_;
};

} // namespace veltrane::autoconnect
