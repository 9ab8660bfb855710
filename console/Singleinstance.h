#pragma once
// Only one instance of the program runs per user. The check and the claim are one step:
// an exclusive, non-blocking flock on a lock file in the user's private runtime folder.
// The instance that holds the lock listens on a local socket beside it; a second start
// that finds the lock held connects there and asks the running instance to show its
// window, then ends.
//
// The runtime folder is $XDG_RUNTIME_DIR when it is a folder of the user's own that no
// one else may enter; otherwise a 0700 folder "veltrane/run" below the user's cache
// folder ($XDG_CACHE_HOME, else ~/.cache). Never a folder that others can write to.

#include <QObject>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace veltrane::console {

// What the running instance makes of the bytes that a later start has sent so far. The
// one request it knows is the line "activate\n"; a complete first line that is anything
// else, or more bytes than the request could ever need, is refused and the connection
// dropped. The verdict on a complete line never changes as more bytes arrive.
enum class ActivationRequest { Incomplete, Activate, Refused };
inline constexpr std::size_t kActivationRequestLimit = 64;
ActivationRequest ReadActivationRequest(std::string_view received);

// The private runtime folder, created when needed; empty (with a reason) when there is
// none that is safe to use.
std::string PrivateRuntimeFolder(std::string* reason = nullptr);

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        First, // this process holds the lock now
        Running, // another instance holds it
        Unavailable, // no safe runtime folder, or the lock file cannot be made
    };

    // `name` names the lock file and the socket (the application title).
    explicit SingleInstance(std::string name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries once to take the lock.
    Claim TryClaim();
    bool Holds() const { return lockFd_ >= 0; }

    // Listens for activation requests of later starts (after a successful claim); each one
    // emits Activated on this object's thread.
    bool Listen();

    // Asks the running instance to show its window and waits (at most timeoutMs) until it
    // has taken the request. False when no instance answered.
    bool AskRunningToActivate(int timeoutMs);

    // A later start: claims the lock, or, while another instance holds it, asks that one
    // to show its window, waiting at most `patienceMs` for it to answer (it may still be
    // starting, or busy). Returns First (go on), Running (the other instance was asked, or
    // did not answer in time: end) or Unavailable (no lock to be had: go on without one).
    Claim ClaimOrActivate(int patienceMs = 10000);

    // Ends the claim: stops listening and removes the socket and the lock file while the
    // lock is still held, so that nothing is left behind.
    void Release();

    std::string LockPath() const { return folder_.empty() ? "" : folder_ + "/" + name_ + ".lock"; }
    std::string SocketPath() const { return folder_.empty() ? "" : folder_ + "/" + name_ + ".socket"; }

signals:
    void Activated();

private:
    // A later start connected to the socket, until its request is read.
    struct Client {
        int fd = -1;
        std::string received;
        QSocketNotifier* notifier = nullptr; // a child of this object
    };

    void onConnection();
    void onClientReadable(Client* client);
    void dropClient(Client* client);

    std::string name_;
    std::string folder_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> listener_;
    std::list<Client> clients_;
};

// Asks a running instance named `name` to show its window without making anything:
// used by a start that ends anyway. False when nothing answered.
bool ActivateRunningInstance(const std::string& name, int timeoutMs);

} // namespace veltrane::console
