// The process entry of the program. It stands above every floor: it installs the upper
// subsystems into the main window's registry before the forms are made.

#include "app/Subsystems.h"
#include "console/Programentry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    veltrane::console::TApplication app(argc, argv);
    veltrane::app::InstallSubsystems();
    std::vector<std::string> arguments(argv, argv + argc);
    return veltrane::console::RunProgram(app, arguments);
}
