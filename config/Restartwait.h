#pragma once
// The restart wait: after the program has told a server to restart (Apply, Restart, Factory
// Default, a firmware upload) a modal dialog blocks the user until the server is seen again
// in discovery under its Id, or a time-out has passed, and then says which of the two happened.

#include "link/Wire.h"

#include <chrono>
#include <functional>
#include <string>

class QWidget;

namespace veltrane::config {

// The server to wait for: the address it is expected at (dotted text) and its Id. Only the
// Id is compared, so a server that comes back at another address is still found.
struct RestartWaitTarget {
    std::string ServerIp;
    link::ServerIdChars ServerId {};
};

enum class RestartWaitOutcome {
    Found, // the server answered discovery again
    TimedOut, // the time-out passed first
    NotStarted, // the wait could not start (its thread failed); the dialog still ended
};

// How long the wait takes; tests shorten every figure.
struct RestartWaitTimings {
    std::chrono::milliseconds InitialWait {20000}; // before the first search
    std::chrono::milliseconds PassPause {3000}; // after each search pass
    int TimeoutSteps = 55; // the time-out counter's steps
    std::chrono::milliseconds TimeoutStep {1000};
};

void SetRestartWaitTimings(const RestartWaitTimings& timings);
RestartWaitTimings CurrentRestartWaitTimings();

// Shows the restart wait modally over parent and returns when the user has closed it (the
// dialog's unit, Restartingdlg.cpp, runs it and keeps the runner below).
RestartWaitOutcome ShowRestartWait(QWidget* parent, const RestartWaitTarget& target);

// Tests replace the whole wait (nullptr puts the dialog back).
using RestartWaitRunner = std::function<RestartWaitOutcome(QWidget*, const RestartWaitTarget&)>;
void SetRestartWaitRunner(RestartWaitRunner runner);

} // namespace veltrane::config
