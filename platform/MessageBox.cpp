/*
 * Routes every message box through one place. A queued test answer is used first, else the
 * installed handler run on the GUI thread through Synchronize, else a plain OK. Each outcome is
 * traced and appended to the shown-boxes list that tests read back. One mutex guards the handler,
 * the answer queue and that list. The handler is copied out under the lock and run without it, so
 * a handler that shows a box itself or replaces the handler does not block on that mutex.
 */
#include "platform/MessageBox.h"

#include "platform/DebugOutput.h"
#include "platform/Workerthread.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrane::platform {

namespace {

    std::mutex g_mutex;
    MessageBoxHandler g_handler;
    std::deque<MessageAnswer> g_nextAnswers;
    std::vector<ShownMessageBox> g_shown;

    // Control characters would break the trace line; they are shown escaped.
    std::string oneLine(const std::string& text)
    {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (static_cast<unsigned char>(c) < 0x20)
                out += '?';
            else
                out += c;
        }
        return out;
    }

    void record(const MessageBoxRequest& request, MessageAnswer answer, bool onGui)
    {
        // Traced before the lock is taken, so a debug capture that itself shows a box cannot block
        // on g_mutex; the answer appears as its number, Yes as 6.
        OutputDebugLine("VL:MessageBox [" + oneLine(request.caption) + "] " + oneLine(request.text) + " -> "
            + std::to_string(static_cast<int>(answer)));
        std::lock_guard lock(g_mutex);
        g_shown.push_back(ShownMessageBox { request, answer, onGui });
    }

    // Runs the installed handler, or answers OK when there is none. On the GUI thread.
    MessageAnswer runHandler(const MessageBoxRequest& request)
    {
        MessageBoxHandler handler;
        {
            std::lock_guard lock(g_mutex);
            handler = g_handler;
        }
        return handler ? handler(request) : MessageAnswer::Ok;
    }

} // namespace

MessageAnswer ShowMessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
    MessageIcon icon, bool topMost)
{
    return ShowMessageBox(MessageBoxRequest { caption, text, buttons, icon, topMost });
}

MessageAnswer ShowMessageBox(const MessageBoxRequest& request)
{
    // Taken on the asking thread before any hop to the GUI thread, so the record tells where the
    // question came from.
    const bool onGui = IsGuiThread();
    bool haveHandler = false;
    std::optional<MessageAnswer> queued;
    {
        std::lock_guard lock(g_mutex);
        // A queued answer is used once and wins over the handler, which then never runs for this
        // box.
        if (!g_nextAnswers.empty()) {
            queued = g_nextAnswers.front();
            g_nextAnswers.pop_front();
        }
        haveHandler = static_cast<bool>(g_handler);
    }
    if (queued) {
        record(request, *queued, onGui);
        return *queued;
    }

    MessageAnswer answer = MessageAnswer::Ok;
    // Without a handler there is no widget to reach, so no need to go to the GUI thread.
    if (haveHandler)
        Synchronize([&answer, &request] { answer = runHandler(request); });
    record(request, answer, onGui);
    return answer;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_handler, std::move(handler));
}

void SetNextAnswer(MessageAnswer answer)
{
    std::lock_guard lock(g_mutex);
    g_nextAnswers.push_back(answer);
}

void ClearNextAnswers()
{
    std::lock_guard lock(g_mutex);
    g_nextAnswers.clear();
}

std::vector<ShownMessageBox> ShownMessageBoxes()
{
    std::lock_guard lock(g_mutex);
    return g_shown;
}

void ClearShownMessageBoxes()
{
    std::lock_guard lock(g_mutex);
    g_shown.clear();
}

} // namespace veltrane::platform
