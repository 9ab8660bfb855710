/*
 * Keeps one instance per user by combining a file lock with a local socket in a private runtime
 * folder. TryClaim finds or creates the folder through runtimeFolder, then takes an exclusive
 * non-blocking flock on the lock file. The holder calls Listen, and each incoming connection
 * becomes a Client whose bytes ReadActivationRequest judges until the client is answered with
 * "ok\n" and Activated is emitted, or until it is dropped. A later start that finds the lock held
 * uses ClaimOrActivate or AskRunningToActivate, which send "activate\n" to the socket through
 * askToActivate. Release, which the destructor also runs, removes the socket and the lock file
 * while the lock is still held.
 */
#include "console/Singleinstance.h"

#include "link/Debugprint.h"
#include "platform/Fdio.h"
#include "platform/Localsocket.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace veltrane::console {

namespace {

    // Both sizes count the terminating NUL, so senders subtract one, and askToActivate stops
    // reading once it holds sizeof kActivateAnswer bytes.
    constexpr char kActivateRequest[] = "activate\n";
    constexpr char kActivateAnswer[] = "ok\n";
    // The pause between claim attempts in ClaimOrActivate while the holder is not yet listening.
    constexpr int kRetryMs = 100;

    // A folder of ours that no one else can enter or write to.
    bool isPrivateFolder(const std::string& path, std::string* reason)
    {
        struct stat st { };
        // lstat, not stat, judges a symbolic link as itself, so a link that points to a folder
        // fails the S_ISDIR test below.
        if (lstat(path.c_str(), &st) != 0) {
            if (reason)
                *reason = path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (reason)
                *reason = path + " is not a folder";
            return false;
        }
        if (st.st_uid != geteuid()) {
            if (reason)
                *reason = path + " belongs to another user";
            return false;
        }
        // Any group or other permission bit fails, even a read-only one: 0700 and 0500 pass, 0750
        // does not.
        if ((st.st_mode & 077) != 0) {
            if (reason)
                *reason = path + " is open to other users";
            return false;
        }
        return true;
    }

    // Makes each missing folder of `path` below `base`; the last one 0700.
    bool makePrivateFolder(const std::string& base, const std::string& relative, std::string* reason)
    {
        // The cache folder itself may be missing on a fresh account.
        if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
            if (reason)
                *reason = base + ": " + std::strerror(errno);
            return false;
        }
        // Walks `relative` one part at a time and makes each prefix in turn, accepting folders
        // that already exist. Empty parts from doubled or trailing slashes are skipped, so
        // "veltrane//run/" makes base/veltrane and then base/veltrane/run.
        std::string path = base;
        std::size_t start = 0;
        while (start < relative.size()) {
            const std::size_t slash = relative.find('/', start);
            const std::string part
                = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            start = slash == std::string::npos ? relative.size() : slash + 1;
            if (part.empty())
                continue;
            path += "/" + part;
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                if (reason)
                    *reason = path + ": " + std::strerror(errno);
                return false;
            }
        }
        // A folder of ours made with a looser mode before is tightened; anything else is refused.
        struct stat st { };
        // Only the final folder is tightened here, and the chmod result is not checked, because
        // isPrivateFolder below makes the decision.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
            && (st.st_mode & 077) != 0)
            chmod(path.c_str(), 0700);
        return isPrivateFolder(path, reason);
    }

    // An unset variable reads as empty, so callers only test for emptiness and a leading slash.
    std::string envText(const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    }

} // namespace

namespace {

    // The runtime folder; with `create` false only one that exists already is found.
    std::string runtimeFolder(bool create, std::string* reason)
    {
        const std::string runtime = envText("XDG_RUNTIME_DIR");
        std::string why;
        // Only an absolute path is accepted. The failure text stays in `why` so that the reason
        // given can name it if the cache fallback fails as well.
        if (!runtime.empty() && runtime.front() == '/' && isPrivateFolder(runtime, &why))
            return runtime;
        std::string cache = envText("XDG_CACHE_HOME");
        if (cache.empty() || cache.front() != '/') {
            const std::string home = envText("HOME");
            if (home.empty() || home.front() != '/') {
                if (reason)
                    *reason = "no private runtime folder: "
                        + (why.empty() ? "XDG_RUNTIME_DIR and HOME unset" : why);
                return {};
            }
            cache = home + "/.cache";
        }
        const std::string folder = cache + "/veltrane/run";
        // With `create` true the folders are made below the cache folder. With false, only an
        // existing private folder is accepted, so ActivateRunningInstance creates nothing.
        if (create ? !makePrivateFolder(cache, "veltrane/run", reason) : !isPrivateFolder(folder, reason))
            return {};
        return folder;
    }

    // Sends the activation request to the socket at `path` and waits for its answer.
    bool askToActivate(const std::string& path, int timeoutMs)
    {
        struct stat st { };
        // Only an existing socket file is contacted; a missing path, or a file of any other kind,
        // ends the request before connecting.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return false;
        // The connect may use up to the whole timeoutMs; the reads below get only what is left of
        // the same deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const int fd = platform::ConnectLocal(path, timeoutMs);
        if (fd < 0)
            return false;
        bool answered = false;
        if (platform::SendAll(fd, kActivateRequest, sizeof kActivateRequest - 1)) {
            std::string answer;
            // Reads until a newline arrives or four bytes are in, so a longer reply fails the
            // comparison below instead of being read without end.
            while (answer.find('\n') == std::string::npos && answer.size() < sizeof kActivateAnswer) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !platform::WaitReadable(fd, static_cast<int>(left.count())))
                    break;
                char bytes[16];
                const ssize_t n = ::read(fd, bytes, sizeof bytes);
                // A read interrupted by a signal is retried while the deadline lasts.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                answer.append(bytes, static_cast<std::size_t>(n));
            }
            // Only the exact three bytes "ok\n" count as an answer.
            answered = answer == kActivateAnswer;
        }
        ::close(fd);
        return answered;
    }

} // namespace

ActivationRequest ReadActivationRequest(std::string_view received)
{
    // More than 64 bytes is refused even before any newline, which bounds what each client can
    // make the holder buffer.
    if (received.size() > kActivationRequestLimit)
        return ActivationRequest::Refused;
    const std::size_t end = received.find('\n');
    if (end == std::string_view::npos)
        return ActivationRequest::Incomplete;
    // Only the first line is compared, newline included: "activate\nxyz" activates, "activate
    // now\n" is refused, and "activ" is Incomplete.
    return received.substr(0, end + 1) == kActivateRequest ? ActivationRequest::Activate
                                                           : ActivationRequest::Refused;
}

std::string PrivateRuntimeFolder(std::string* reason)
{
    return runtimeFolder(true, reason);
}

SingleInstance::SingleInstance(std::string name, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
{
}

SingleInstance::~SingleInstance()
{
    // The claim ends with the object: its clients, the socket and the lock file are all removed.
    Release();
}

SingleInstance::Claim SingleInstance::TryClaim()
{
    // A second call while the lock is held reports First without reopening the file.
    if (Holds())
        return Claim::First;
    // The folder is looked up once and kept; later calls, including AskRunningToActivate, reuse
    // it.
    if (folder_.empty()) {
        std::string reason;
        folder_ = PrivateRuntimeFolder(&reason);
        if (folder_.empty()) {
            link::DebugPrint("[%d] single instance: %s", __LINE__, reason.c_str());
            return Claim::Unavailable;
        }
    }
    const std::string path = LockPath();
    // The file may be removed by a holder that ends; then the lock is taken afresh on
    // the new file, never on a file that is no longer there.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NOFOLLOW refuses a symbolic link placed at the lock path. Mode 0600 applies only when
        // this call creates the file.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            link::DebugPrint("[%d] single instance: %s: %s", __LINE__, path.c_str(), std::strerror(errno));
            return Claim::Unavailable;
        }
        // Non-blocking: a lock held elsewhere answers EWOULDBLOCK at once, which is read as
        // another instance running.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK)
                return Claim::Running;
            link::DebugPrint("[%d] single instance: flock: %s", __LINE__, std::strerror(error));
            return Claim::Unavailable;
        }
        struct stat held { };
        struct stat named { };
        // The lock counts only while the open file is still the one the path names. A holder that
        // released between our open and flock has unlinked it, so stat fails or the inode differs
        // and the loop opens the new file. After three such races the claim gives up as
        // Unavailable.
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            lockFd_ = fd;
            return Claim::First;
        }
        close(fd);
    }
    return Claim::Unavailable;
}

bool SingleInstance::Listen()
{
    if (!Holds())
        return false;
    const std::string path = SocketPath();
    // Holding the lock, no other instance listens there: a socket file left by a crash goes.
    ::unlink(path.c_str());
    std::string error;
    listenFd_ = platform::ListenLocal(path, error);
    if (listenFd_ < 0) {
        link::DebugPrint("[%d] single instance: listen: %s", __LINE__, error.c_str());
        return false;
    }
    // The notifier watches the listening descriptor, and onConnection runs whenever a connection
    // is pending.
    listener_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    connect(listener_.get(), &QSocketNotifier::activated, this, &SingleInstance::onConnection);
    return true;
}

void SingleInstance::onConnection()
{
    // Accepts until AcceptLocal returns a negative value, so several pending connections are taken
    // in one signal.
    for (int fd = platform::AcceptLocal(listenFd_); fd >= 0; fd = platform::AcceptLocal(listenFd_)) {
        // std::list keeps each Client at a fixed address while others are added or removed, which
        // the pointer captured below relies on.
        Client& client = clients_.emplace_back();
        client.fd = fd;
        client.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client.notifier, &QSocketNotifier::activated, this,
            [this, added = &client] { onClientReadable(added); });
    }
}

void SingleInstance::onClientReadable(Client* client)
{
    // One byte past the limit is enough to refuse a flood.
    char bytes[kActivationRequestLimit + 1];
    // room keeps the buffered total at most 65 bytes. Example: 60 bytes held give room 5, and 65
    // bytes are then Refused. With the buffer already full, the read still asks for 1 byte.
    const std::size_t room = sizeof bytes - std::min(client->received.size(), sizeof bytes);
    const ssize_t n = ::read(client->fd, bytes, std::max<std::size_t>(room, 1));
    // EINTR and EAGAIN leave the client in place; the notifier fires again when more data arrives.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // The later start gave up, or the connection failed.
        dropClient(client);
        return;
    }
    client->received.append(bytes, static_cast<std::size_t>(n));
    switch (ReadActivationRequest(client->received)) {
    // Waits for the rest of the line on a later signal.
    case ActivationRequest::Incomplete:
        return;
    case ActivationRequest::Refused:
        dropClient(client);
        return;
    case ActivationRequest::Activate:
        // A fresh connection takes the short answer whole; a start that has gone already
        // misses it.
        platform::SendAll(client->fd, kActivateAnswer, sizeof kActivateAnswer - 1);
        // The client is dropped before the signal is emitted and is not touched afterwards.
        dropClient(client);
        emit Activated();
        return;
    }
}

void SingleInstance::dropClient(Client* client)
{
    // The notifier may be the one whose signal runs now: it goes once that has returned.
    client->notifier->setEnabled(false);
    client->notifier->deleteLater();
    ::close(client->fd);
    // The Client is destroyed here, so callers must not use `client` after this call.
    clients_.remove_if([client](const Client& each) { return &each == client; });
}

bool SingleInstance::AskRunningToActivate(int timeoutMs)
{
    // This path creates the runtime folder if it is missing, unlike ActivateRunningInstance.
    if (folder_.empty())
        folder_ = PrivateRuntimeFolder();
    return !folder_.empty() && askToActivate(SocketPath(), timeoutMs);
}

SingleInstance::Claim SingleInstance::ClaimOrActivate(int patienceMs)
{
    // The shared deadline spans every attempt; leftMs never goes below 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    auto leftMs = [&] {
        return static_cast<int>(std::max<long long>(0,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count()));
    };
    for (;;) {
        const Claim claim = TryClaim();
        if (claim != Claim::Running)
            return claim;
        // The running instance may be busy for a while (its start-up search blocks its event
        // loop): one request waits for the answer as long as the patience lasts.
        if (AskRunningToActivate(std::max(leftMs(), 1))) {
            link::DebugPrint(
                "[%d] second start: the running instance was asked to show its window", __LINE__);
            return Claim::Running;
        }
        // Once the patience is spent, the start still ends as Running, as if the other instance
        // had been asked.
        if (leftMs() == 0) {
            link::DebugPrint("[%d] second start: the running instance did not answer", __LINE__);
            return Claim::Running;
        }
        // Not listening yet (still starting), or gone meanwhile: look again.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

void SingleInstance::Release()
{
    // Clients go first, each closing its connection. The listener's notifier is then destroyed
    // before its descriptor is closed.
    while (!clients_.empty())
        dropClient(&clients_.front());
    if (listenFd_ >= 0) {
        listener_.reset();
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(SocketPath().c_str());
    }
    if (lockFd_ >= 0) {
        // The lock file is unlinked while still locked, so a start that opened it just before sees
        // in TryClaim that the path now names another file, and retries.
        unlink(LockPath().c_str());
        close(lockFd_);
        lockFd_ = -1;
    }
}

bool ActivateRunningInstance(const std::string& name, int timeoutMs)
{
    // Looks only for an existing private folder and creates nothing; the socket path is built the
    // same way as SocketPath.
    const std::string folder = runtimeFolder(false, nullptr);
    return !folder.empty() && askToActivate(folder + "/" + name + ".socket", timeoutMs);
}

} // namespace veltrane::console
