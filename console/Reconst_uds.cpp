/*
 * Collects the device-side resource strings (numbers 65400 to 65423) into one constant array and
 * returns it as a span. LoadResourceString in Reconst searches this table by number after its own
 * table.
 */
#include "console/Reconst_uds.h"

#include <array>

namespace veltrane::console {

namespace {

    // The lookup by number only scans this array, so a constant missing from it can still be read
    // directly but is never found by its number.
    constexpr std::array kStrings = {
        SManual_Connected_By,
        SAuto_Connected_By,
        SFail_Connect,
        SFail_Disconnect,
        SStorage_ServerMode,
        SStorage_TethraMode,
        SEject_Fail,
        SEject_Fail_Caption,
        SAC_PrinterList,
        SAC_FaxList,
        SAC_AddPrinter,
        SAC_AddFax,
        SAC_PortRefused,
        SAC_PrinterBound,
        SAC_FaxBound,
        SAC_NotRecommended,
        SAC_NotRecommendedAsk,
        SNo_Printer_Attach,
        SQueueName,
        SPortNumber,
        SSelect_Printer,
        SSet_PrinterPort_E,
        SSet_PrinterPort_S,
        SSmb_Port_Exist,
    };

} // namespace

std::span<const ResourceString> ReconstUdsStrings()
{
    // The span refers to a static array, so it stays valid for the whole run.
    return kStrings;
}

} // namespace veltrane::console
