// veltrane-demoshots: the program with the demo's pictures and the start-up benchmark's
// figures (Demohooks.h). The shipped program carries neither.

#include "app/Subsystems.h"
#include "console/Programentry.h"
#include "tools/demoshots/Demohooks.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    veltrane::console::TApplication app(argc, argv);
    veltrane::app::InstallSubsystems();
    std::vector<std::string> arguments(argv, argv + argc);
    return veltrane::console::RunProgram(app, arguments, veltrane::console::InstallDemoHooks);
}
