// The process entry of the program. It stands above every floor: it links the upper
// subsystems and installs their work into the main window before the window is made.

#include "config/Configureserver.h"
#include "console/Programentry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    veltrane::console::TApplication app(argc, argv);
    veltrane::config::InstallConfigureServer();
    std::vector<std::string> arguments(argv, argv + argc);
    return veltrane::console::RunProgram(app, arguments);
}
