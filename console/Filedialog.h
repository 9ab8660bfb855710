#pragma once
// The one way the program asks the user for a file to open. Every file choice goes
// through GetOpenFileName, so that tests can answer it in advance (a path, or a cancel)
// and read back what was asked, the way they answer message boxes.

#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace veltrane::console {

struct OpenFileRequest {
    QString caption;
    QString folder; // the initial folder; empty: the dialog's own choice
    QString filter; // Qt's form: "Binary files (*.bin)"
};

// Shows the open-file dialog modally over parent; nothing when the user cancelled.
// A queued test answer is taken instead, without showing anything.
std::optional<QString> GetOpenFileName(QWidget* parent, const OpenFileRequest& request);

// --- The tests' side ---

// The next file dialog answers `path` (nothing: cancelled); answers queue up in order.
void SetNextOpenFileName(std::optional<QString> path);
void ClearNextOpenFileNames();
// Every request since the last clear, oldest first.
std::vector<OpenFileRequest> ShownFileDialogs();
void ClearShownFileDialogs();

} // namespace veltrane::console
