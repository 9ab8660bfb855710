#pragma once
// The one setting of the tests and the demo that shows auto-connect's components, which
// the edition's layout hides: Set Printer (its action and the server menu's item) and the
// three scanner-import items of the device menu. The program never calls it (header
// only, so nothing of it reaches the program).

#include "console/Main.h"

#include <QAction>

namespace veltrane::testing {

inline void ShowAutoConnectActions(console::TMainFm& form)
{
    for (const char* name : { "Action_SetPrinter", "MItem_AddPrinter", "MItem_SetImportImageFromWIA",
             "MItem_SetImportImageFromTWAIN", "MItem_DelImportImageFromNetworkScanner" })
        if (auto* action = form.findChild<QAction*>(name))
            action->setVisible(true);
    form.Action_UDSClickExecute();
}

} // namespace veltrane::testing
