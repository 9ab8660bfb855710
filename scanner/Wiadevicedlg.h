#pragma once
// A scanner's own settings dialog, over what the opened device offers: the paper source,
// the mode, the resolution and, where the device has one, the scan area in millimetres.
// Both paths show it: the WIA-style path as the device's dialog, the scan window as the
// source's own window before each scan. Its Scan takes the settings; Cancel answers
// S_FALSE. Tests and the demo answer it in advance, the way they answer message boxes.

#include "platform/Wia.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrane::scanner {

// Shows the dialog modally over the active window, captioned caption; S_OK with the
// choice in chosen (which holds the device's values when it is called), S_FALSE when the
// user cancelled. A queued answer is taken instead, without showing anything.
platform::HRESULT RunDeviceDialog(
    const platform::ScanChoices& offered, platform::ScanOptions& chosen, const std::string& caption);

// --- The tests' side ---

// The next dialog answers these settings (their empty texts, zero resolution and no area
// keep the device's values); nothing: cancelled. Answers queue up in order.
void SetNextDeviceDialogAnswer(std::optional<platform::ScanOptions> answer);
void ClearNextDeviceDialogAnswers();
// What every dialog since the last clear was offered, oldest first.
std::vector<platform::ScanChoices> ShownDeviceDialogs();

} // namespace veltrane::scanner
