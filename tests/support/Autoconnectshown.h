#pragma once
// The one setting of the tests and the demo that shows auto-connect's components, which
// the edition's layout hides: Set Printer (its action and the server menu's item), the
// three scanner-import items of the device menu, and the Set and Delete Auto-Connect
// actions with their tool buttons, menu items and list items. The program never calls it
// (header only, so nothing of it reaches the program).

#include "console/Main.h"

#include <QAction>

namespace veltrane::testing {

inline void ShowAutoConnectActions(console::TMainFm& form)
{
    for (const char* name : { "Action_SetPrinter", "MItem_AddPrinter", "MItem_SetImportImageFromWIA",
             "MItem_SetImportImageFromTWAIN", "MItem_DelImportImageFromNetworkScanner", "Action_AConnectPrintSet",
             "Action_AConnectPrintDel", "Action_AConnectFaxSet", "Action_AConnectFaxDel", "MItem_AConnectPrintSet",
             "MItem_AConnectPrintDel", "MItem_AConnectFaxSet", "MItem_AConnectFaxDel", "AutoConnectPrinterList1",
             "AutoConnectFaxList1" })
        if (auto* action = form.findChild<QAction*>(name))
            action->setVisible(true);
    for (const char* name : { "SBtn_AConnectPrint", "SBtn_AConnectFax" })
        if (auto* button = form.findChild<QWidget*>(name))
            button->show();
    form.FitToolBars();
    form.Action_UDSClickExecute();
}

} // namespace veltrane::testing
