#include "console/Filedialog.h"

#include <QFileDialog>

#include <deque>
#include <mutex>

namespace veltrane::console {

namespace {
    std::mutex gMutex;
    // A queued answer: a path, or a cancel when empty.
    std::deque<QString> gAnswers;
    std::vector<OpenFileRequest> gShown;
} // namespace

std::optional<QString> GetOpenFileName(QWidget* parent, const OpenFileRequest& request)
{
    {
        std::lock_guard lock(gMutex);
        gShown.push_back(request);
        if (!gAnswers.empty()) {
            const QString answer = gAnswers.front();
            gAnswers.pop_front();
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
    std::lock_guard lock(gMutex);
    gAnswers.push_back(path.value_or(QString()));
}

void ClearNextOpenFileNames()
{
    std::lock_guard lock(gMutex);
    gAnswers.clear();
}

std::vector<OpenFileRequest> ShownFileDialogs()
{
    std::lock_guard lock(gMutex);
    return gShown;
}

void ClearShownFileDialogs()
{
    std::lock_guard lock(gMutex);
    gShown.clear();
}

} // namespace veltrane::console
