/*
 * Routes every file and folder question through one test queue. Each call first records its
 * request in g_shown under g_mutex, then takes the oldest queued answer if there is one. Only when
 * the queue is empty does it show the Qt dialog. A queued empty text stands for a cancel, so a
 * test cannot answer with an empty path.
 */
#include "console/Filedialog.h"

#include <QFileDialog>

#include <deque>
#include <mutex>

namespace veltrane::console {

namespace {
    std::mutex g_mutex;
    // A queued answer: a path, or a cancel when empty.
    std::deque<QString> g_answers;
    // Every request asked since the last clear, whether a queued answer or a real dialog served
    // it.
    std::vector<OpenFileRequest> g_shown;
} // namespace

namespace {
    // Records the request; a queued test answer when there is one: an empty optional when
    // none is queued, an empty text for a cancel.
    std::optional<QString> TakeAnswer(const OpenFileRequest& request)
    {
        std::lock_guard lock(g_mutex);
        g_shown.push_back(request);
        if (g_answers.empty())
            return std::nullopt;
        const QString answer = g_answers.front();
        g_answers.pop_front();
        return answer;
    }
} // namespace

std::optional<QString> GetOpenFileName(QWidget* parent, const OpenFileRequest& request)
{
    if (const auto answer = TakeAnswer(request)) {
        if (answer->isEmpty())
            return std::nullopt;
        return answer;
    }
    const QString path = QFileDialog::getOpenFileName(parent, request.caption, request.folder, request.filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> GetExistingFolder(QWidget* parent, const OpenFileRequest& request)
{
    if (const auto answer = TakeAnswer(request)) {
        if (answer->isEmpty())
            return std::nullopt;
        return answer;
    }
    const QString path = QFileDialog::getExistingDirectory(parent, request.caption, request.folder);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<SaveFileChoice> GetSaveFileName(QWidget* parent, const SaveFileRequest& request)
{
    // value gives an empty filter for an index out of range; with filters {"A (*.a)", "B (*.b)"}
    // and selectedFilter 1, the dialog starts on "B (*.b)".
    const QString selected = request.filters.value(request.selectedFilter);
    // The save request is recorded in open-file form, its filters joined by ";;" as Qt expects, so
    // ShownFileDialogs reports all three kinds alike.
    if (const auto answer = TakeAnswer({ request.caption, request.folder, request.filters.join(";;") })) {
        if (answer->isEmpty())
            return std::nullopt;
        return SaveFileChoice { *answer, request.selectedFilter };
    }
    QFileDialog dialog(parent, request.caption, request.folder, request.filters.join(";;"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectNameFilter(selected);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The index is looked up from the filter shown when the user accepted, not taken from the
    // request.
    return SaveFileChoice { dialog.selectedFiles().front(),
        static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter())) };
}

void SetNextOpenFileName(std::optional<QString> path)
{
    std::lock_guard lock(g_mutex);
    g_answers.push_back(path.value_or(QString()));
}

void ClearNextOpenFileNames()
{
    std::lock_guard lock(g_mutex);
    g_answers.clear();
}

std::vector<OpenFileRequest> ShownFileDialogs()
{
    std::lock_guard lock(g_mutex);
    return g_shown;
}

void ClearShownFileDialogs()
{
    std::lock_guard lock(g_mutex);
    g_shown.clear();
}

} // namespace veltrane::console
