#pragma once
// The one setting of the tests and the demo that shows the device actions, which the
// edition's layout hides: Connect, Disconnect and Request to Connect with their bar,
// Network Storage with its button, and their pop-up items. The program never calls it
// (header only, so nothing of it reaches the program).

#include "console/Main.h"
#include "console/Toolbars.h"

#include <QAction>

namespace veltrane::testing {

inline void ShowDeviceActions(console::TMainFm& form)
{
    for (QAction* action : { form.Action_Connect, form.Action_Disconnect, form.Action_Request, form.Action_NetDisk })
        action->setVisible(true);
    for (QWidget* widget : { static_cast<QWidget*>(form.ToolBar2), static_cast<QWidget*>(form.ToolBar3),
             static_cast<QWidget*>(form.SBtn_Connect), static_cast<QWidget*>(form.SBtn_Disconnect),
             static_cast<QWidget*>(form.SBtn_Request), static_cast<QWidget*>(form.SBtn_NetDisk) })
        widget->show();
    form.FitToolBars();
    form.Action_UDSClickExecute();
}

// Every button of the three bars shown (Zelva's too, which no setting shows), each bar as
// wide as its buttons: the most the control bar ever holds.
inline void ShowEveryToolButton(console::TMainFm& form)
{
    for (console::TToolBar* bar : { form.ToolBar1, form.ToolBar2, form.ToolBar3 }) {
        bar->show();
        for (console::TSpeedButton* button : bar->Buttons())
            button->show();
    }
    form.FitToolBars();
}

} // namespace veltrane::testing
