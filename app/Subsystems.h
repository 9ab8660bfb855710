#pragma once
// The composition root: the upper subsystems installed into the main window's registry,
// in the order the window tells them its events (configuration, auto-connect, scanner).

namespace veltrane::app {

// Installs them all (once; again does nothing). Called before the forms are made.
void InstallSubsystems();

} // namespace veltrane::app
