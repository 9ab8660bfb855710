#include "console/Filedialog.h"

#include <QFileDialog>

#include <deque>
#include <mutex>

namespace veltrane::console {

namespace {
    std::mutex g_mutex;
    // A queued answer: a path, or a cancel when empty.
    std::deque<QString> g_answers;
    std::vector<OpenFileRequest> g_shown;
} // namespace

std::optional<QString> GetOpenFileName(QWidget* parent, const OpenFileRequest& request)
{
    {
        std::lock_guard lock(g_mutex);
        g_shown.push_back(request);
        if (!g_answers.empty()) {
            const QString answer = g_answers.front();
            g_answers.pop_front();
            if (answer.isEmpty())
                return std::nullopt;
            return answer;
        }
    }
    const QString path = QFileDialog::getOpenFileName(parent, request.caption, request.folder, request.filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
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
