#pragma once
// The Qt side of the platform seams, installed in one place at start:
// - the message pump: ProcessMessages on the GUI thread runs pending Qt events and the
//   synchronised calls that workers queued;
// - the dispatcher of synchronised calls: a worker's call wakes the GUI thread (an eventfd
//   that a socket notifier of the event loop watches), and the GUI thread serves every
//   pending call (its waits for workers serve them too, see platform/Workerthread.h);
// - the message-box handler: a QMessageBox on the GUI thread. A worker that asks reaches
//   the GUI thread through a synchronised call (platform/MessageBox.h) and blocks until
//   the box is answered.
//   Tests answer boxes in advance through platform::SetNextAnswer.
//
// The thread that installs the bridge becomes the GUI thread. A QApplication must exist.

#include "platform/MessageBox.h"

namespace veltrane::console {

// Installs all three on the calling thread. Installations nest: only the outermost one
// installs, and only its removal removes.
void InstallGuiBridge();
// Removes them again; synchronised calls still queued are run first.
void RemoveGuiBridge();

// The bridge for a scope (tests, the program entry).
class GuiBridgeScope {
public:
    GuiBridgeScope() { InstallGuiBridge(); }
    ~GuiBridgeScope() { RemoveGuiBridge(); }
    GuiBridgeScope(const GuiBridgeScope&) = delete;
    GuiBridgeScope& operator=(const GuiBridgeScope&) = delete;
};

// While one lives, the GUI thread's event loops leave the workers' synchronised calls
// queued; they are served once the last one has gone (GUI thread only). For a loop that
// must not run them, as a wait that keeps a state the calls would change.
class SynchronizedCallsHeld {
public:
    SynchronizedCallsHeld();
    ~SynchronizedCallsHeld();
    SynchronizedCallsHeld(const SynchronizedCallsHeld&) = delete;
    SynchronizedCallsHeld& operator=(const SynchronizedCallsHeld&) = delete;
};

// The handler the bridge installs: shows the box modally and returns the answer. GUI
// thread only. The caption and text are shown as plain text.
platform::MessageAnswer ShowQtMessageBox(const platform::MessageBoxRequest& request);

} // namespace veltrane::console
