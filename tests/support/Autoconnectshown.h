#pragma once
// The one setting of the tests and the demo that shows the auto-connect side, which the
// edition's layout hides: Set Printer, the Set and Delete Auto-Connect actions with their
// tool buttons, menu items and list items, and the scanner-import items; and that starts
// Timer_AskUser, which the edition never starts. The program never calls it (header only,
// so nothing of it reaches the program).

#include "console/Main.h"
#include "console/Toolbars.h"

#include <QAction>
#include <QTimer>

namespace veltrane::testing {

inline void ShowAutoConnectActions(console::TMainFm& form)
{
    for (const char* name :
        { "Action_SetPrinter", "MItem_AddPrinter", "Action_AConnectPrintSet", "Action_AConnectPrintDel",
            "Action_AConnectFaxSet", "Action_AConnectFaxDel", "MItem_AConnectPrintSet",
            "MItem_AConnectPrintDel", "MItem_AConnectFaxSet", "MItem_AConnectFaxDel",
            "AutoConnectPrinterList1", "AutoConnectFaxList1", "MItem_SetImportImageFromWIA",
            "MItem_SetImportImageFromTWAIN", "MItem_DelImportImageFromNetworkScanner" })
        if (auto* action = form.findChild<QAction*>(name))
            action->setVisible(true);
    for (const char* name : { "SBtn_AConnectPrint", "SBtn_AConnectFax" })
        if (auto* button = form.findChild<QWidget*>(name))
            button->show();
    form.FitToolBars();
    form.Action_UDSClickExecute();
}

// Starts the auto-connect question's timer (its first tick comes after 2 s).
inline void EnableAutoConnectQuestion(console::TMainFm& form)
{
    if (auto* timer = form.findChild<QTimer*>("Timer_AskUser"))
        timer->start();
}

} // namespace veltrane::testing
