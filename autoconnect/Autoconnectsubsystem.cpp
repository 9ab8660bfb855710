#include "autoconnect/Autoconnectsubsystem.h"

#include "autoconnect/Addprinterdialog.h"
#include "autoconnect/Debugdeviceactions.h"
#include "autoconnect/Printersetup.h"
#include "autoconnect/Setprinter.h"
#include "console/Appglobals.h"
#include "console/Forms.h"
#include "platform/MessageBox.h"

namespace veltrane::autoconnect {

namespace {

    bool ServerSelected(const console::WindowSelection& selection)
    {
        return selection.Server.has_value();
    }

    bool DeviceSelected(const console::WindowSelection& selection)
    {
        return selection.Device.has_value();
    }

    // One scanner-import item on the selected device, a copy of its node's record.
    void ChangeSelectedDevice(console::MainWindowLink& window, ScanImport change)
    {
        const std::optional<console::DeviceCopy> selected = window.SelectedDevice();
        if (!selected)
            return;
        const console::DeviceData& device = selected->Device;
        if (!StoreScanImport(console::kSettingsKey, selected->Server.MacText, device.Vid, device.Pid,
                device.Serial, change))
            platform::ShowMessageBox(console::ApplicationTitle(), kDeviceSettingsNotSaved);
    }

} // namespace

std::vector<console::WindowClaim> AutoConnectSubsystem::Claims()
{
    return {
        { "Action_SetPrinter", Action_SetPrinterExecute, ServerSelected },
        { "MItem_AddPrinter", Action_SetPrinterExecute, ServerSelected },
        { "MItem_SetImportImageFromWIA", MItem_SetImportImageFromWIAClick, DeviceSelected },
        { "MItem_SetImportImageFromTWAIN", MItem_SetImportImageFromTWAINClick, DeviceSelected },
        { "MItem_DelImportImageFromNetworkScanner", MItem_DelImportImageFromNetworkScannerClick,
            DeviceSelected },
        { "Btn_DeviceDriverInfo", LogSelectedDeviceInterfaces, {} },
    };
}

std::unique_ptr<QWidget> AutoConnectSubsystem::MakeForm(const std::string& name)
{
    if (name == "AddPrinterForm")
        return std::make_unique<TAddPrinterForm>(
            nullptr, [] { return qobject_cast<TPrinterSetupForm*>(console::PrinterSetupForm); });
    if (name == "PrinterSetupForm")
        return std::make_unique<TPrinterSetupForm>();
    return nullptr;
}

void Action_SetPrinterExecute(console::MainWindowLink& window)
{
    if (auto* form = qobject_cast<TAddPrinterForm*>(console::AddPrinterForm))
        SetPrinter(window, *form);
}

void MItem_SetImportImageFromWIAClick(console::MainWindowLink& window)
{
    ChangeSelectedDevice(window, ScanImport::FromWia);
}

void MItem_SetImportImageFromTWAINClick(console::MainWindowLink& window)
{
    ChangeSelectedDevice(window, ScanImport::FromTwain);
}

void MItem_DelImportImageFromNetworkScannerClick(console::MainWindowLink& window)
{
    ChangeSelectedDevice(window, ScanImport::Off);
}

void InstallAutoConnect()
{
    console::InstallSubsystem(console::TheSubsystem<AutoConnectSubsystem>());
}

void RemoveAutoConnect()
{
    console::RemoveSubsystem(console::TheSubsystem<AutoConnectSubsystem>());
}

} // namespace veltrane::autoconnect
