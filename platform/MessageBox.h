#pragma once
// The one way the program shows a message box. Every modal question goes through
// ShowMessageBox, so that:
// - the console can install a handler that shows a real box; the handler always runs
//   on the GUI thread: a worker thread's box is a synchronised call (Workerthread.h),
//   so the worker blocks until the GUI thread has answered, and a GUI thread that waits
//   for a worker keeps serving it;
// - tests can queue answers in advance and read back every box that was shown;
// - with no handler (headless tests, tools) the box is recorded, traced and answered OK.
// No Qt here: the console brings the widgets.

#include <functional>
#include <string>
#include <vector>

namespace veltrane::platform {

// Button sets, with the values of the Windows message-box styles.
enum class MessageButtons {
    Ok = 0,
    OkCancel = 1,
    AbortRetryIgnore = 2,
    YesNoCancel = 3,
    YesNo = 4,
    RetryCancel = 5,
};

enum class MessageIcon { None, Error, Question, Warning, Information };

// Answers, with the values of the Windows dialog results.
enum class MessageAnswer {
    Ok = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
    Yes = 6,
    No = 7,
};

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    bool topMost = false;
};

// A box as it was shown, with the answer it got and whether the asking thread was the
// GUI thread.
struct ShownMessageBox {
    MessageBoxRequest request;
    MessageAnswer answer = MessageAnswer::Ok;
    bool askedOnGuiThread = false;
};

// Shows a box and returns the answer. Safe from any thread.
MessageAnswer ShowMessageBox(const std::string& caption, const std::string& text,
    MessageButtons buttons = MessageButtons::Ok, MessageIcon icon = MessageIcon::None, bool topMost = false);
MessageAnswer ShowMessageBox(const MessageBoxRequest& request);

// --- The console's side ---

// Shows a box and returns the user's answer. It runs as a synchronised call: on the
// registered GUI thread (RegisterGuiThread), or on the asking thread while none is
// registered.
using MessageBoxHandler = std::function<MessageAnswer(const MessageBoxRequest&)>;
// Installs the handler; an empty function goes back to the default (record, trace, OK).
// Returns the handler it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// --- The tests' side ---

// The next box answers `answer` without reaching the handler; answers queue up in order.
void SetNextAnswer(MessageAnswer answer);
void ClearNextAnswers();
// Every box shown since the last clear, oldest first.
std::vector<ShownMessageBox> ShownMessageBoxes();
void ClearShownMessageBoxes();

} // namespace veltrane::platform
