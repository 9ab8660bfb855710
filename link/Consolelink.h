#pragma once
// What the link layer's threads need from the console, as a small interface that the
// console implements, so that link/ never reaches a widget. Until the console installs
// its own, a headless one stands in (tools and tests).
//
// RefreshServerTree, ShowNetworkNotReady and HideNetworkNotReady touch the main window:
// the discovery thread runs them synchronised (on the GUI thread). GetLocalAddresses,
// Closing, NoticeSettled, TreeSettled and ServerTreeUnchanged are called on the calling
// thread and must not touch widgets.
//
// A pass that finds the servers as they were would hand the GUI thread two calls that
// change nothing, waking it twice every few seconds. The settled reports let the
// discovery thread leave them out: a console reports settled only while what the call
// would make the window show is shown already, and stops reporting it at any change of
// its own (so the next pass hands the call over again).

#include <string>

namespace veltrane::link {

class ConsoleLink {
public:
    virtual ~ConsoleLink() = default;

    // Merges ServerInfoList into the server tree (the tree disabled meanwhile).
    virtual void RefreshServerTree() = 0;
    // The main window's network-not-ready note, shown only while the tree is empty and
    // the window visible.
    virtual void ShowNetworkNotReady() = 0;
    // Hides the note and restores the normal application and tray icon.
    virtual void HideNetworkNotReady() = 0;
    // Refills the local address table: empties both tables, then GetIPAddress.
    virtual void GetLocalAddresses() = 0;
    // Set once the main window has begun to close.
    virtual bool Closing() const = 0;
    // The name the program presents itself by, as the caption of the link layer's own
    // message boxes. Empty without a main window.
    virtual std::string ProgramNameText() const { return {}; }

    // True while HideNetworkNotReady would change nothing: the note is hidden and the
    // normal icons show. False by default: every pass hands the call over.
    virtual bool NoticeSettled() const { return false; }
    // True while the server tree holds what the last RefreshServerTree merged from the
    // list as the discovery thread last handed it over, and nothing changed the tree or
    // the local address table since. False by default.
    virtual bool TreeSettled() const { return false; }
    // Called on the discovery thread in place of RefreshServerTree for a pass that found
    // the servers of the last hand-over while the tree was settled.
    virtual void ServerTreeUnchanged() { }
};

// The console without a window: no tree and no note; GetLocalAddresses refills the
// table; it never closes.
class HeadlessConsole : public ConsoleLink {
public:
    void RefreshServerTree() override { }
    void ShowNetworkNotReady() override { }
    void HideNetworkNotReady() override { }
    void GetLocalAddresses() override;
    bool Closing() const override { return false; }
};

// Empties the local address table and refills it with GetIPAddress: the usual body of
// GetLocalAddresses.
void RefillLocalAddresses();

// Installs the console for the process; nullptr goes back to the headless one. The
// console must outlive every link thread that may call it.
void SetConsoleLink(ConsoleLink* console);
ConsoleLink& Console();

} // namespace veltrane::link
