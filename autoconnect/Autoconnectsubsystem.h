#pragma once
// Auto-connect printing and fax as a subsystem of the main window: the actions, menu items,
// tool buttons and timers it takes over, the forms it brings in place of the window's
// placeholders, the auto-connect fields of the device records, and the window's events
// (closing stops what it runs). Nothing of it is built yet: it takes over nothing.

#include "console/Mainwindowlink.h"

namespace veltrane::autoconnect {

class AutoConnectSubsystem : public console::WindowSubsystem { };

// Installs the program's one AutoConnectSubsystem into the main window's registry (the
// program entry, before the forms are made), or removes it again (tests).
void InstallAutoConnect();
void RemoveAutoConnect();

} // namespace veltrane::autoconnect
