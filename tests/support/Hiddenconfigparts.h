#pragma once
// The parts of the configuration window that this edition builds but hides, shown one at
// a time for the tests and the demo's pictures: the code page group of the General page
// (in the place of the TCP/IP group, which covers it in this edition) and the SNMP and
// Email pages. The program never calls it (header only, so nothing of it reaches the
// program).

#include "config/Veltraneform.h"

#include <QGroupBox>
#include <QTabWidget>

#include <functional>
#include <string>

namespace veltrane::testing {

// Calls `view` with a name for each hidden part while the window shows it; the window is
// as it was afterwards, the General page current.
inline void ForEachHiddenConfigPart(config::TVeltraneForm& form, const std::function<void(const std::string&)>& view)
{
    form.PageControl->setCurrentWidget(form.GeneralTabSt);
    form.GroupBox_TCPIP->hide();
    form.GroupBox_Codepage->show();
    view("GeneralTabSt-codepage");
    form.GroupBox_Codepage->hide();
    form.GroupBox_TCPIP->show();
    // A hidden page's tab is disabled as well.
    for (QWidget* page : { form.SNMPTabSt, form.EmailTabSt }) {
        const int index = form.PageControl->indexOf(page);
        form.PageControl->setTabVisible(index, true);
        form.PageControl->setTabEnabled(index, true);
        form.PageControl->setCurrentIndex(index);
        view(page->objectName().toStdString());
        form.PageControl->setTabEnabled(index, false);
        form.PageControl->setTabVisible(index, false);
    }
    form.PageControl->setCurrentWidget(form.GeneralTabSt);
}

} // namespace veltrane::testing
