#pragma once
// The scanner's own settings dialog of the WIA-style path: source, mode and resolution of
// the opened device, as the device offers them. Scan takes them; Cancel answers S_FALSE.
// Tests and the demo answer it in advance, the way they answer message boxes.

#include "platform/Wia.h"

#include <optional>
#include <vector>

namespace veltrane::scanner {

// Shows the dialog modally over the active window; S_OK with the choice in chosen (which
// holds the device's values when it is called), S_FALSE when the user cancelled. A queued
// answer is taken instead, without showing anything.
platform::HRESULT RunWiaDeviceDialog(const platform::ScanChoices& offered, platform::ScanOptions& chosen);

// --- The tests' side ---

// The next dialog answers these settings (their empty texts and zero resolution keep the
// device's values); nothing: cancelled. Answers queue up in order.
void SetNextDeviceDialogAnswer(std::optional<platform::ScanOptions> answer);
void ClearNextDeviceDialogAnswers();
// What every dialog since the last clear was offered, oldest first.
std::vector<platform::ScanChoices> ShownDeviceDialogs();

} // namespace veltrane::scanner
