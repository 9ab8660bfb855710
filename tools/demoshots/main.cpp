// veltrane-demoshots: the program with the demo's pictures and the start-up benchmark's
// figures (Demohooks.h). The shipped program carries neither.

#include "app/Subsystems.h"
#include "console/Programentry.h"
#include "tests/support/Debugmodeon.h"
#include "tools/demoshots/Demohooks.h"

#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    veltrane::console::TApplication app(argc, argv);
    veltrane::app::InstallSubsystems();
    // The demo's debug run: the window made in debug mode, for its one picture.
    std::optional<veltrane::testing::DebugModeOn> debugMode;
    if (qEnvironmentVariableIsSet("VELTRANE_SCREENSHOT_DEBUG"))
        debugMode.emplace();
    std::vector<std::string> arguments(argv, argv + argc);
    return veltrane::console::RunProgram(app, arguments, veltrane::console::InstallDemoHooks);
}
