#pragma once
// The one setting of the tests and the demo that shows and enables Network Scanner, which
// the edition's layout hides and the form declares disabled: the action, its button on
// the third bar and its device pop-up item. The program never calls it (header only, so
// nothing of it reaches the program).

#include "console/Main.h"
#include "console/Toolbars.h"

#include <QAction>

namespace veltrane::testing {

inline void ShowScannerAction(console::TMainFm& form)
{
    auto* action = form.findChild<QAction*>("Action_AConnectScan");
    action->setVisible(true);
    action->setEnabled(true);
    form.ToolBar3->show();
    if (auto* button = form.findChild<QWidget*>("SBtn_AConnectScan"))
        button->show();
    form.FitToolBars();
    // The device pop-up's item is shown with its action at the next applied selection.
    form.Action_UDSClickExecute();
}

} // namespace veltrane::testing
