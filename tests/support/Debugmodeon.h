#pragma once
// The one setting of the tests and the demo that turns debug mode on, which the program
// never does: a main form made while a DebugModeOn lives starts in debug mode, with the
// debug panel shown beside the main panel. The program never calls it (header only, so
// nothing of it reaches the program).

#include "console/Main.h"

namespace veltrane::testing {

class DebugModeOn {
public:
    DebugModeOn() { console::TMainFm::DebugModeForTests = true; }
    ~DebugModeOn()
    {
        console::TMainFm::DebugModeForTests = false;
        console::DebugMode = false;
    }
    DebugModeOn(const DebugModeOn&) = delete;
    DebugModeOn& operator=(const DebugModeOn&) = delete;
};

} // namespace veltrane::testing
