// The main window's side of the upper subsystems: the components they claim connected to
// their handlers, the enable tests of an applied selection, and the window's events, each
// told to the subsystems in the order they were installed.

#include "console/Main.h"

#include "console/Servertree.h"
#include "link/Debugprint.h"

#include <QAbstractButton>
#include <QAction>
#include <QTimer>
#include <QTreeWidget>

#include <exception>

namespace veltrane::console {

namespace {

    using link::DebugPrint;

    // Components with a handler of the window's own: it keeps its checks and then runs
    // the claim.
    bool windowHandlesItself(const std::string& name)
    {
        // A name counts only when it matches one of these exactly. Such components still get a
        // claims_ entry but no signal connection, so their own handler must call runClaim.
        for (const char* own :
            { "Action_Configure", "BitBtn_Use1", "BitBtn_Use2", "Btn_Test", "Btn_DeviceDriverInfo" })
            if (name == own)
                return true;
        return false;
    }

} // namespace

void TMainFm::installSubsystemClaims()
{
    // Starts from an empty list, so each call rebuilds the claims from the installed subsystems.
    claims_.clear();
    for (WindowSubsystem* subsystem : InstalledSubsystems()) {
        for (WindowClaim& claim : subsystem->Claims()) {
            QObject* target = findChild<QObject*>(QString::fromStdString(claim.Name));
            if (target == nullptr) {
                DebugPrint("[%d] claim of %s: the window has no such component", __LINE__, claim.Name.c_str());
                continue;
            }
            // The first claim of a name wins: subsystems are walked in install order, and a later
            // claim of the same name, even from the same subsystem, is skipped.
            if (ClaimedComponent(claim.Name) != nullptr) {
                DebugPrint("[%d] claim of %s: taken over by another subsystem already", __LINE__, claim.Name.c_str());
                continue;
            }
            // Copied before the move below, which hands the claim, its Name included, over to
            // claims_.
            const std::string name = claim.Name;
            claims_.push_back({ std::move(claim), target });
            if (windowHandlesItself(name))
                continue;
            // The lambda keeps the name, not the claim, and runClaim looks the claim up by that
            // name when the signal fires.
            const auto run = [this, name] { runClaim(name); };
            // A component of any other type is recorded and takes part in enabling, but nothing
            // runs it.
            if (auto* action = qobject_cast<QAction*>(target))
                connect(action, &QAction::triggered, this, run);
            else if (auto* button = qobject_cast<QAbstractButton*>(target))
                connect(button, &QAbstractButton::clicked, this, run);
            else if (auto* timer = qobject_cast<QTimer*>(target))
                connect(timer, &QTimer::timeout, this, run);
        }
    }
}

bool TMainFm::runClaim(const std::string& name)
{
    for (const Claimed& claimed : claims_)
        if (claimed.claim.Name == name) {
            if (claimed.claim.Run)
                claimed.claim.Run(*this);
            // Returns true for a claimed name even when the claim has no Run; false means nobody
            // claimed it.
            return true;
        }
    return false;
}

QObject* TMainFm::ClaimedComponent(const std::string& name) const
{
    for (const Claimed& claimed : claims_)
        if (claimed.claim.Name == name)
            return claimed.component;
    return nullptr;
}

WindowSelection TMainFm::currentSelection() const
{
    WindowSelection selection;
    const QTreeWidgetItem* node = SelectedNode();
    // A level-0 node is a server; any other node is read as a device whose parent holds its
    // server. When a lookup fails, the selection stays empty.
    if (NodeLevel(node) == 0) {
        if (const ServerData* server = ServerOf(node))
            selection.Server = IdentityOf(*server);
    } else if (const DeviceData* device = DeviceOf(node)) {
        if (const ServerData* server = ServerOf(node->parent()))
            selection.Device = DeviceCopy { *device, IdentityOf(*server) };
    }
    return selection;
}

void TMainFm::applyClaimedEnabling(const WindowSelection& selection)
{
    for (const Claimed& claimed : claims_) {
        // Claims without an enable test keep whatever enabled state their component has.
        if (!claimed.claim.Enabled)
            continue;
        const bool enabled = claimed.claim.Enabled(selection);
        // QAction is tried first because it is not a QWidget; a component that is neither is left
        // alone.
        if (auto* action = qobject_cast<QAction*>(claimed.component))
            action->setEnabled(enabled);
        else if (auto* widget = qobject_cast<QWidget*>(claimed.component))
            widget->setEnabled(enabled);
    }
}

void TMainFm::announceSelection(const WindowSelection& selection)
{
    // Once closing has begun, subsystems hear of no further selection.
    if (Closing.load())
        return;
    for (WindowSubsystem* subsystem : InstalledSubsystems())
        subsystem->SelectionApplied(*this, selection);
}

void TMainFm::announceServersDropped(const std::vector<ServerData>& servers)
{
    // Server by server: every subsystem hears of one dropped server before any hears of the next.
    for (const ServerData& server : servers) {
        const ServerIdentity identity = IdentityOf(server);
        for (WindowSubsystem* subsystem : InstalledSubsystems())
            subsystem->ServerNodeDropped(*this, identity);
    }
}

void TMainFm::announceClosing()
{
    // Makes the announcement happen once, however many times closing is reached.
    if (closingAnnounced_)
        return;
    closingAnnounced_ = true;
    // Claimed timers stop first, so none of their claims runs while the subsystems shut down.
    for (const Claimed& claimed : claims_)
        if (auto* timer = qobject_cast<QTimer*>(claimed.component))
            timer->stop();
    // The shutdown goes on whatever a subsystem's handler does.
    for (WindowSubsystem* subsystem : InstalledSubsystems()) {
        // A throwing handler is logged and skipped, so the subsystems after it still hear of the
        // closing.
        try {
            subsystem->WindowClosing(*this);
        } catch (const std::exception& error) {
            DebugPrint("[%d] a subsystem's closing handler failed: %s", __LINE__, error.what());
        } catch (...) {
            DebugPrint("[%d] a subsystem's closing handler failed", __LINE__);
        }
    }
}

} // namespace veltrane::console
