#include "console/Reconst.h"

#include "console/Reconst_uds.h"

#include <array>

namespace veltrane::console {

namespace {

    constexpr std::array kStrings = {
        SNetwork_NotReady,
        AppOpen,
        LoginTo,
        LStr_JPN_ORI,
        SSet_TimeSetup_S,
        SIp_Dhcp,
        SIp_DhcpFailed,
        SIp_Static,
        SSecond,
        SSsid,
        SBssid,
        SInfrastructure,
        SAdHoc,
        SSec_Wep,
        SSec_WpaPsk,
        SSec_Wpa2Psk,
        SSignal_NotAvailable,
        SSignal_Bad,
        SSignal_Fair,
        SSignal_Good,
        SSignal_Excellent,
        SRestart_Server,
        SRestart_Disconnect,
        SSame_Lan,
        SOpen_File_Fail,
        SNo_Memory,
        SNo_IpAddress,
        SNo_TWAIN_Driver,
        SNo_PFile_Name,
        SNo_PFile_Path,
        STimeout,
        SFile_Save_Err,
        SFile_Open_Err,
        SFile_Open_Exist,
        SNo_Resolution,
    };

    const ResourceString* Find(std::span<const ResourceString> strings, int number)
    {
        for (const ResourceString& resource : strings) {
            if (resource.number == number)
                return &resource;
        }
        return nullptr;
    }

} // namespace

std::span<const ResourceString> ReconstStrings()
{
    return kStrings;
}

std::string LoadResourceString(const ResourceString& resource)
{
    // The one place where a satellite resource module for the user's language would
    // replace a text, by the resource string's number. This edition ships no such module,
    // so the built-in text is the text.
    return std::string(resource.text);
}

std::string LoadResourceString(int number)
{
    const ResourceString* resource = Find(ReconstStrings(), number);
    if (resource == nullptr)
        resource = Find(ReconstUdsStrings(), number);
    return resource != nullptr ? LoadResourceString(*resource) : std::string();
}

} // namespace veltrane::console
