#pragma once
// The per-device settings dialog shown for a device node of the main window's tree, with
// the members its opener sets: the server's bus, the device's number and holder, and the
// record to edit (which takes the device's type).

#include "autoconnect/Autoconnectinfo.h"
#include "autoconnect/Autoconnectsettingform.h"
#include "console/Devicedata.h"
#include "console/Serverdata.h"
#include "console/Servertree.h"

#include <QTreeWidgetItem>

namespace veltrane::testing {

inline autoconnect::TAutoConnectFm& OpenSettingsDialog(
    autoconnect::TAutoConnectFm& dialog, QTreeWidgetItem* deviceNode, autoconnect::AutoConnectInfo& setting)
{
    const console::DeviceData& device = *console::DeviceOf(deviceNode);
    setting.DeviceType = device.DeviceType;
    dialog.BusHandle = console::ServerOf(deviceNode->parent())->BusHandle;
    dialog.DeviceNo = device.DeviceNo;
    dialog.Owner = device.Owner;
    dialog.Setting = &setting;
    dialog.show();
    return dialog;
}

} // namespace veltrane::testing
