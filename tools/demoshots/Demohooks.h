#pragma once
// What veltrane-demoshots adds to the program for the demo and the start-up benchmark,
// switched on by environment variables (without them it runs as the program does):
//
// VELTRANE_SCREENSHOT_DIR=folder   after VELTRANE_SCREENSHOT_DELAY_MS (default 12000) ms,
//     write PNG pictures of the main window, of the window with each menu open, of the
//     notification-area menu, the server pop-up menu, the window with the first server
//     selected and its information panel shown, of the login dialog and the configuration
//     window Configure Server opens on that server (logging in as VELTRANE_DEMO_ADMIN,
//     default "admin", with VELTRANE_DEMO_PASSWORD, default empty), of the Set Printer and
//     Printer Port Setup dialogs on that server (the printers from the print service that
//     CUPS_SERVER names, once they are read; a printer list pictured without a printer,
//     here or in the printer choice, is said on standard error), of that server with
//     devices under it from a simulated bus driver and the device actions shown, of the
//     program options, the About box and the closing notice into the folder
//     (names end in the UI language: main-english.png), then close the program.
//     With VELTRANE_SCREENSHOT_DEBUG set the window is made in debug mode and only its
//     picture with the debug panel is written (debug-panel-english.png).
// VELTRANE_BENCH_BOARDS=n   once the discovery list holds n servers (or after 60 s),
//     print the start-up figures and the resident memory on standard output, then close
//     the program.

namespace veltrane::console {

class TMainFm;

void InstallDemoHooks(TMainFm& form);

// The resident memory of this process in KiB (VmRSS), -1 when unknown.
long ResidentMemoryKiB();
// Milliseconds from the process's start (as the kernel counts it) to now, -1 when unknown.
long MillisecondsSinceProcessStart();

} // namespace veltrane::console
