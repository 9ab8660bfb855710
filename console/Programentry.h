#pragma once
// The program entry: the application title, the program name from the stored language,
// one instance per user, the "-mini" start that "AutoRun Check" "0" suppresses, the forms
// created once (main form first) and the message loop. An exception that escapes the
// start-up is shown before the program ends with 0.

#include <QApplication>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace veltrane::console {

// The application object. An exception that escapes an event handler is shown (captioned
// with the application title) and the program carries on, as it does after any other
// failed action: it is never let through Qt's own code, and the settings are still saved
// when the window closes.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool showing_ = false;
};

// What a start decided before any form was made.
enum class StartDecision {
    Run, // first instance: create the forms and run
    AutoRunSuppressed, // "-mini" with "AutoRun Check" "0": end at once, leaving nothing
    OtherInstance, // another instance runs and was asked to show its window: end
};

class TMainFm;

// Runs the program with the given command line (0 is the program file) on an existing
// application object and returns the exit code (0). When `app` is a TApplication, an
// exception that escapes an event handler is shown and the loop goes on. `shown` runs
// once the main window is shown, before the message loop (tools that drive the window
// use it).
int RunProgram(QApplication& app, const std::vector<std::string>& arguments,
    const std::function<void(TMainFm&)>& shown = {});

// The message of an exception as the standard exception display shows it: its what()
// text, or the empty text for an exception of another kind.
std::string ExceptionMessage(std::exception_ptr error);

// The decision of the last RunProgram (for tests).
StartDecision LastStartDecision();

} // namespace veltrane::console
