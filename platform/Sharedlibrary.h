#pragma once
// Libraries opened at their first use. Printing (CUPS), scanning (SANE) and the PDF
// output (qpdf) each bring a tail of libraries of their own (TLS, Kerberos, XML, USB...);
// linked into the program, every user would carry all of them in memory from the start,
// although most never print through a server, scan or save a PDF. Their layers open them
// when the feature is first used instead. A library that cannot be opened makes that
// feature fail with its own error, never the program's start.
//
// An opened library stays open to the end of the process: threads may still run in it.

#include <initializer_list>
#include <string>
#include <vector>

namespace veltrane::platform {

// A function pointer to be set to a library's function of the given name.
struct FunctionSlot {
    template <class Function>
    FunctionSlot(const char* functionName, Function*& function)
        : name(functionName)
        , target(&function)
        , assign([](void* slot, void* address) {
            *static_cast<Function**>(slot) = reinterpret_cast<Function*>(address);
        })
    {
    }
    const char* name;
    void* target;
    void (*assign)(void* slot, void* address);
};

class SharedLibrary {
public:
    // Opens a system library by its soname and sets every slot to its function; false, with
    // the reason in `error`, when the library is missing or lacks one of them.
    static bool OpenSystemFunctions(
        const std::string& soname, std::initializer_list<FunctionSlot> functions, std::string& error);
    // A library of the system by its soname ("libcups.so.2"), found as the dynamic linker
    // finds the libraries a program links.
    static SharedLibrary OpenSystem(const std::string& soname);
    // A module of this program ("veltrane-pdf.so"): beside the running executable, else in
    // the folder the build puts the modules in. A file that anyone but its user (or root)
    // may change, or one in a folder that others may write to, is never opened.
    static SharedLibrary OpenModule(const std::string& fileName);
    // The same in the given folders, in turn.
    static SharedLibrary OpenModuleIn(const std::vector<std::string>& folders, const std::string& fileName);

    bool ok() const { return handle_ != nullptr; }
    // Why the library could not be opened, or why the last name was not found in it.
    const std::string& error() const { return error_; }

    // Sets `function` to the library's function of that name; false (and null, with the
    // reason in error()) when it exports none.
    template <class Function> bool resolve(Function*& function, const char* name)
    {
        function = reinterpret_cast<Function*>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

// A function of a module of this program, by the module's file name and the function's
// name. The module is opened at the first call for it and kept; every later call gives
// the same answer. Null, with the reason in `error`, when the module cannot be opened or
// lacks the function. Safe from any thread.
void* ModuleFunctionAddress(const std::string& fileName, const std::string& name, std::string& error);
template <class Function>
Function* ModuleFunction(const std::string& fileName, const std::string& name, std::string& error)
{
    return reinterpret_cast<Function*>(ModuleFunctionAddress(fileName, name, error));
}

// The folder of the running executable; empty when it cannot be read.
std::string ExecutableFolder();

} // namespace veltrane::platform
