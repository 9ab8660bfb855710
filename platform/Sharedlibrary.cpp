/*
 * Opens shared libraries with dlopen: system libraries by soname, or the program's own modules. A
 * module is tried from the executable's folder and then the build's module folder, and is opened
 * only after the folder and the file pass an ownership and write-permission check. Each
 * SharedLibrary holds its handle and the last error, and symbol records why a lookup failed.
 * ModuleFunctionAddress keeps every opened module and every looked-up function under one mutex, so
 * a later call for the same pair repeats the first answer. OpenSystemFunctions fills a list of
 * function slots from one library.
 */
#include "platform/Sharedlibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#ifndef VELTRANE_MODULE_DIR
// An empty default leaves OpenModule with only the executable's folder to try.
#define VELTRANE_MODULE_DIR ""
#endif

namespace veltrane::platform {

namespace {

    std::string LastDlError()
    {
        const char* text = dlerror();
        return text != nullptr ? text : "unknown error";
    }

    // Whether a file or folder is one that only its user or root can change: owned by
    // the running user or root, and not writable by the group or others.
    bool OnlyOwnerMayChange(const std::string& path, bool folder, std::string& why)
    {
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
            why = path + (folder ? " is not a folder" : " is not a file");
            return false;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            why = path + " belongs to another user";
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = path + " may be changed by other users";
            return false;
        }
        return true;
    }

} // namespace

SharedLibrary SharedLibrary::OpenSystem(const std::string& soname)
{
    SharedLibrary library;
    library.handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ == nullptr)
        library.error_ = LastDlError();
    return library;
}

bool SharedLibrary::OpenSystemFunctions(
    const std::string& soname, std::initializer_list<FunctionSlot> functions, std::string& error)
{
    SharedLibrary library = OpenSystem(soname);
    bool all = library.ok();
    for (const FunctionSlot& function : functions) {
        // Once one slot fails, the later ones are not looked up and are set to null, so the error
        // names the open's failure or the first missing function.
        void* address = all ? library.symbol(function.name) : nullptr;
        all = address != nullptr;
        function.assign(function.target, address);
    }
    error = library.error();
    return all;
}

SharedLibrary SharedLibrary::OpenModule(const std::string& fileName)
{
    std::vector<std::string> folders;
    if (std::string beside = ExecutableFolder(); !beside.empty())
        folders.push_back(beside);
    // The build's folder is skipped when it equals the executable's folder, so the same place is
    // not tried twice.
    if (const std::string built = VELTRANE_MODULE_DIR;
        !built.empty() && (folders.empty() || folders[0] != built))
        folders.push_back(built);
    return OpenModuleIn(folders, fileName);
}

SharedLibrary SharedLibrary::OpenModuleIn(
    const std::vector<std::string>& folders, const std::string& fileName)
{
    SharedLibrary library;
    // Each place that was tried says why it did not serve.
    std::string reasons;
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + fileName;
        std::string why;
        // A missing file only adds a reason and the next folder is tried; the file is checked only
        // once its folder passed, so why holds the first failure.
        if (::access(path.c_str(), F_OK) != 0) {
            why = path + ": " + std::strerror(errno);
        } else if (OnlyOwnerMayChange(folder, true, why) && OnlyOwnerMayChange(path, false, why)) {
            library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library.handle_ != nullptr)
                return library;
            why = LastDlError();
        }
        reasons += (reasons.empty() ? "" : "; ") + why;
    }
    // Every folder tried leaves a non-empty reason, so reasons is empty only when no folder was
    // given.
    library.error_ = reasons.empty() ? fileName + ": no module folder" : reasons;
    return library;
}

void* SharedLibrary::symbol(const char* name)
{
    if (handle_ == nullptr)
        return nullptr;
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr)
        error_ = std::string(name) + ": " + LastDlError();
    return address;
}

void* ModuleFunctionAddress(const std::string& fileName, const std::string& name, std::string& error)
{
    struct Found {
        void* address = nullptr;
        std::string error;
    };
    static std::mutex mutex;
    static std::map<std::string, SharedLibrary> modules;
    static std::map<std::pair<std::string, std::string>, Found> functions;
    std::lock_guard lock(mutex);
    // try_emplace adds the pair only on its first request; a failed open or lookup is kept too, so
    // later calls return the same error without retrying.
    auto [known, added] = functions.try_emplace({ fileName, name });
    if (added) {
        auto module = modules.find(fileName);
        if (module == modules.end())
            module = modules.emplace(fileName, SharedLibrary::OpenModule(fileName)).first;
        // On a module that failed to open, symbol returns null without touching error_, so the
        // open's error is what gets cached.
        if (module->second.resolve(known->second.address, name.c_str()))
            known->second.error.clear();
        else
            known->second.error = module->second.error();
    }
    error = known->second.error;
    return known->second.address;
}

std::string ExecutableFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero; the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string executable(path, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos)
        return {};
    // For example, "/usr/bin/veltrane" gives "/usr/bin", and "/veltrane" gives "/" rather than an
    // empty string.
    return slash == 0 ? std::string("/") : executable.substr(0, slash);
}

} // namespace veltrane::platform
