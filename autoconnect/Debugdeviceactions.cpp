#include "autoconnect/Debugdeviceactions.h"

#include "autoconnect/Deviceinterfacelog.h"

#include <optional>

namespace veltrane::autoconnect {

void LogSelectedDeviceInterfaces(console::MainWindowLink& window)
{
    const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
    if (!selected)
        return;
    LogDeviceInterfaces(selected->Device.Vid, selected->Device.Pid, selected->Device.Serial);
}

} // namespace veltrane::autoconnect
