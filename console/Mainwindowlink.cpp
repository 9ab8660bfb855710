/*
 * Keeps the program-wide list of installed window subsystems as non-owning pointers in
 * installation order, and copies a server record into a ServerIdentity.
 */
#include "console/Mainwindowlink.h"

#include <algorithm>

namespace veltrane::console {

namespace {

    std::vector<WindowSubsystem*>& installed()
    {
        // A function-local static is built at its first use, so installs from the program entry
        // find it ready.
        static std::vector<WindowSubsystem*> subsystems;
        return subsystems;
    }

} // namespace

ServerIdentity IdentityOf(const ServerData& server)
{
    // Aggregate initialisation: the values must follow ServerIdentity's member order.
    return { server.Name, server.Ip, server.MacText, server.Id, server.Location, server.Model,
        server.FirmwareVersion, server.ConfigdVersion, server.NetworkType, server.UdpSocketIndex,
        server.TcpSocket, server.ConfigdType, server.UsbPortCount, server.Online, server.BusHandle,
        server.StorageMode };
}

void InstallSubsystem(WindowSubsystem& subsystem)
{
    std::vector<WindowSubsystem*>& subsystems = installed();
    // A second install of the same subsystem keeps its first position.
    if (std::find(subsystems.begin(), subsystems.end(), &subsystem) == subsystems.end())
        subsystems.push_back(&subsystem);
}

void RemoveSubsystem(WindowSubsystem& subsystem)
{
    std::erase(installed(), &subsystem);
}

std::vector<WindowSubsystem*> InstalledSubsystems()
{
    // Returns a copy, so a caller's loop is unaffected if the list changes meanwhile.
    return installed();
}

} // namespace veltrane::console
