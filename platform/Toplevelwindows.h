#pragma once
// Other programs' top-level windows, as far as this program touches them: the window with
// a given title (compared without regard to case, whatever its class) is asked to close
// and the request is waited for, as a printer driver's status window is closed.
//
// On Linux a desktop program reaches no other program's windows through a common window
// system (X11, Wayland and the offscreen platform differ, and Wayland forbids it), and no
// printer driver opens such a window: the host's layer finds none. Tests install a fake.

#include <string>

namespace veltrane::platform {

class TopLevelWindowsApi {
public:
    virtual ~TopLevelWindowsApi() = default;
    // Closes the window of that title; false when there is none.
    virtual bool CloseWindowTitled(const std::string& title) = 0;
};

// The process-wide window list: the host's unless another is installed.
TopLevelWindowsApi& TopLevelWindows();
// Installs one for the process (tests); nullptr goes back to the host's.
void InstallTopLevelWindows(TopLevelWindowsApi* windows);

// The host's on Linux: no such window is found.
class HostTopLevelWindows : public TopLevelWindowsApi {
public:
    bool CloseWindowTitled(const std::string& title) override;
};

} // namespace veltrane::platform
