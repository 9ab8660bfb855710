#pragma once
// The one way the program asks the user for a file or a folder. Every choice goes through
// GetOpenFileName, GetExistingFolder or GetSaveFileName, so that tests can answer it in
// advance (a path, or a cancel; one queue for all three) and read back what was asked,
// the way they answer message boxes.

#include <QString>
#include <QStringList>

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

// A folder (file-system folders only), starting at request.folder.
std::optional<QString> GetExistingFolder(QWidget* parent, const OpenFileRequest& request);

struct SaveFileRequest {
    QString caption;
    QString folder;
    QStringList filters; // Qt's form, one a filter: "JPEG Image (*.jpg)"
    int selectedFilter = 0;
    QString defaultSuffix; // added to a name typed without a suffix
};
struct SaveFileChoice {
    QString path;
    int filterIndex = 0; // the filter chosen when the name was given
};
// A name to save under. A test's answer takes the request's selected filter.
std::optional<SaveFileChoice> GetSaveFileName(QWidget* parent, const SaveFileRequest& request);

// --- The tests' side ---

// The next file dialog answers `path` (nothing: cancelled); answers queue up in order.
void SetNextOpenFileName(std::optional<QString> path);
void ClearNextOpenFileNames();
// Every request since the last clear, oldest first.
std::vector<OpenFileRequest> ShownFileDialogs();
void ClearShownFileDialogs();

} // namespace veltrane::console
