// The process entry of the program.

#include "console/Programentry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    veltrane::console::TApplication app(argc, argv);
    std::vector<std::string> arguments(argv, argv + argc);
    return veltrane::console::RunProgram(app, arguments);
}
