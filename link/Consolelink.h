#pragma once
// What the link layer's threads need from the console, as a small interface that the
// console implements, so that link/ never reaches a widget. Until the console installs
// its own, a headless one stands in (tools and tests).
//
// RefreshServerTree, ShowNetworkNotReady and HideNetworkNotReady touch the main window:
// the discovery thread runs them synchronised (on the GUI thread). GetLocalAddresses and
// Closing are called on the calling thread and must not touch widgets.

#include <atomic>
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
};

// The console without a window: no tree and no note; GetLocalAddresses refills the
// table; Closing is a flag that the owner sets.
class HeadlessConsole : public ConsoleLink {
public:
    void RefreshServerTree() override { }
    void ShowNetworkNotReady() override { }
    void HideNetworkNotReady() override { }
    void GetLocalAddresses() override;
    bool Closing() const override { return closing_.load(); }

    void SetClosing(bool closing) { closing_.store(closing); }

private:
    std::atomic<bool> closing_ { false };
};

// Empties the local address table and refills it with GetIPAddress: the usual body of
// GetLocalAddresses.
void RefillLocalAddresses();

// Installs the console for the process; nullptr goes back to the headless one. The
// console must outlive every link thread that may call it.
void SetConsoleLink(ConsoleLink* console);
ConsoleLink& Console();

} // namespace veltrane::link
