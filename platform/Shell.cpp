/*
 * Looks up and starts desktop programs without a shell, and keeps two process-wide hooks, a URL
 * opener and a program starter, behind one mutex. OpenUrl and StartProgram copy the installed hook
 * under the lock and call it after releasing it. When no starter is installed, StartProgram falls
 * back to a double-fork start of a program found through PATH, while OpenUrl just returns false.
 */
#include "platform/Shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace veltrane::platform {

namespace {

    // Guards both hooks below, the starter as well as the opener.
    std::mutex g_openerMutex;
    UrlOpener g_installedOpener;
    ProgramStarter g_installedStarter;

    // The program's path through PATH; empty when it is nowhere.
    std::string FindInPath(const std::string& program)
    {
        // A name with a slash is taken as a path, relative or absolute, and is only checked for
        // execute permission; PATH is not searched.
        if (program.find('/') != std::string::npos)
            return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
        const char* path = std::getenv("PATH");
        std::string folders = path != nullptr ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        // The <= lets a trailing colon yield one last empty entry: for "/a:" the loop reaches
        // start 3, equal to the size, and tries "./prog".
        while (start <= folders.size()) {
            const std::size_t colon = folders.find(':', start);
            const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty entry means the current folder, so "/a::/b" tries /a/prog, ./prog and
            // /b/prog in that order.
            const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        return {};
    }

    // A detached start: the program is a grandchild, adopted by init, so that no zombie is
    // left and nothing waits for it.
    bool StartDetached(const std::vector<std::string>& argv)
    {
        if (argv.empty())
            return false;
        const std::string file = FindInPath(argv[0]);
        if (file.empty())
            return false;
        // The argument array is built before fork, so the children allocate nothing and only call
        // setsid, fork, execv and _exit.
        std::vector<char*> pointers;
        for (const std::string& arg : argv)
            pointers.push_back(const_cast<char*>(arg.c_str()));
        pointers.push_back(nullptr);
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            ::setsid();
            if (::fork() == 0) {
                ::execv(file.c_str(), pointers.data());
                ::_exit(127);
            }
            ::_exit(0);
        }
        int status = 0;
        // waitpid is retried when a signal interrupts it; the result is true only when the
        // intermediate child exited with status 0.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

} // namespace

UrlOpener SetUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(g_openerMutex);
    // std::exchange hands back the previous opener, so a caller can put it back later.
    return std::exchange(g_installedOpener, std::move(opener));
}

bool HasUrlOpener()
{
    std::lock_guard lock(g_openerMutex);
    return static_cast<bool>(g_installedOpener);
}

bool OpenUrl(const std::string& url)
{
    UrlOpener opener;
    {
        // A copy, so that the opener runs without the lock (it may take its time).
        std::lock_guard lock(g_openerMutex);
        opener = g_installedOpener;
    }
    // The mutex is not recursive, but it is already released here, so an opener that calls
    // SetUrlOpener itself does not deadlock.
    return opener ? opener(url) : false;
}

ProgramStarter SetProgramStarter(ProgramStarter starter)
{
    std::lock_guard lock(g_openerMutex);
    return std::exchange(g_installedStarter, std::move(starter));
}

bool StartProgram(const std::vector<std::string>& argv)
{
    ProgramStarter starter;
    {
        std::lock_guard lock(g_openerMutex);
        starter = g_installedStarter;
    }
    // An empty starter, whether never installed or cleared with an empty function, means the real
    // detached start.
    return starter ? starter(argv) : StartDetached(argv);
}

} // namespace veltrane::platform
