#pragma once
// The registry: two roots, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each holding a
// tree of keys with named, typed values.
//
// Each root lives in one UTF-8 text file in the registry export form:
//
//     ; Veltrane registry: HKEY_CURRENT_USER
//     [Software\Quintar\QuintarLAN]
//     "Language"="English"
//     "InstallDir"=expand:"%ProgramFiles%\\Veltrane"
//     "DeviceType"=dword:00000001
//     "Raw"=hex:01,02,ff
//     "Names"=hex(7):61,00,62,00,00
//     @="the key's unnamed value"
//
// - A header names a key by its path below the root; every key has a header, also one
//   without values, and a key's header comes before those of its sub-keys, so keys
//   enumerate in the order they were made. A header for a deep key makes its parents.
// - Value lines: a quoted name (or @ for the unnamed value), "=", then the data:
//   "text" (REG_SZ), expand:"text" (REG_EXPAND_SZ), dword: and eight hex digits
//   (REG_DWORD), hex: and comma-separated bytes (REG_BINARY), or hex(t): with the
//   type t in hex for any other type. REG_MULTI_SZ bytes are UTF-8 texts, each ended
//   by a zero byte, with a final zero byte.
// - A multi-string may also be given readably, as its quoted texts separated by commas:
//   "CompatibleIDs"=multi:"USB\\Class_07&SubClass_01","USB\\Class_07"
//   Each text is non-empty and holds no zero byte. The registry reads this form (a
//   hand-made file, a test's device tree) and writes the hex(7) form, as an export does.
// - Quoted names and texts escape \ as \\ and " as \"; line feed, carriage return and
//   tab as \n, \r and \t; any other control byte, and any byte that is no part of valid
//   UTF-8, as \xHH. So every value stays on one line and any byte string round-trips.
// - Blank lines and lines starting with ';' are ignored, and so is an export's
//   "Windows Registry Editor Version 5.00" or "REGEDIT4" line.
//
// Names of keys and values compare without regard to ASCII case, as in the Windows
// registry, and keep the case they were made with.
//
// A damaged file (cut short, binary junk, hand-mangled lines, invalid UTF-8, huge lines)
// is read as far as it is valid: bad lines are skipped, and so are value lines that
// follow a bad header (a header that cannot be read still ends the key before it), while
// every good line is kept. The damage is reported once per file content through the
// debugger output. A file larger than 64 MiB is read up to that size in whole lines.
// The next write keeps only what was read, so it first copies the file whole to one
// backup beside it (user.reg.bak), replacing an older backup, and says so in the trace.
//
// Each root's tree is read once and kept in memory; lookups are indexed. Before each
// use the file's stamp (device, inode, size, modification and change times) is compared
// with the one it was read with, so a change by another process, or a hand edit, is read
// at the next use. File systems keep times in steps, so an edit in the same step as the
// last could keep the stamp: while the modification time is less than two seconds old
// the content's hash is compared instead (a read of the file, but no parse).
//
// Every change is made under a lock (a ".lock" file beside the file, opened without
// following links, and a mutex within the process; see SetRegistryLockWait for a lock
// that another process holds too long) on the tree brought up to date with the file, written to a temporary file
// in the same folder, flushed to disk and renamed over the old one: a crash leaves the
// old file or the new one, a reader always sees one of them whole, and no process loses
// another's change. A file that is a symbolic link is written through to its target, so
// the link stays; a target that is no regular file (a device, a FIFO, a folder), or a
// file that cannot be read, reads as empty and is never written, with a trace line. A
// file the registry writes, its temporary file and its backup are open to the owner
// only (HKEY_LOCAL_MACHINE's file also readable by all), whatever the old file allowed.
//
// HKEY_LOCAL_MACHINE is read-only for an ordinary user, as on Windows: opening one of
// its keys with any write right, creating or deleting one of its keys fails with
// AccessDenied unless the process is an administrator (effective user 0, or what a
// test sets with SetAdministratorPolicy).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform {

enum RegistryRoot { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// Value types, with the registry's numbers.
using RegistryValueType = uint32_t;
inline constexpr RegistryValueType REG_NONE = 0;
inline constexpr RegistryValueType REG_SZ = 1;
inline constexpr RegistryValueType REG_EXPAND_SZ = 2;
inline constexpr RegistryValueType REG_BINARY = 3;
inline constexpr RegistryValueType REG_DWORD = 4;
inline constexpr RegistryValueType REG_MULTI_SZ = 7;

// Access rights of an open key, with the registry's numbers.
using RegistryAccess = uint32_t;
inline constexpr RegistryAccess KEY_QUERY_VALUE = 0x0001;
inline constexpr RegistryAccess KEY_SET_VALUE = 0x0002;
inline constexpr RegistryAccess KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr RegistryAccess KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr RegistryAccess KEY_NOTIFY = 0x0010;
inline constexpr RegistryAccess KEY_CREATE_LINK = 0x0020;
inline constexpr RegistryAccess KEY_DELETE_ACCESS = 0x00010000; // the standard right to delete
inline constexpr RegistryAccess KEY_READ = 0x00020019;
inline constexpr RegistryAccess KEY_WRITE = 0x00020006;
inline constexpr RegistryAccess KEY_ALL_ACCESS = 0x000F003F;

enum class RegResult {
    Ok,
    NotFound, // no such key or value
    AccessDenied, // the key was not opened with the right, or HKEY_LOCAL_MACHINE for a non-administrator
    MoreData, // the caller's buffer is too small; the size needed is given back
    InvalidArgument, // a bad name or path, no open key, or data over the limit
    WrongType, // a value of another type than asked for
    NoMoreItems, // an index past the last sub-key
    KeyDeleted, // the open key was deleted meanwhile
    WriteFailed, // the file could not be written; the old file is intact
};


struct RegistryValue {
    RegistryValueType type = REG_NONE;
    std::string data; // the bytes; string types hold their text without a terminating zero
};

// Limits. Names as the Windows registry limits them. Values up to 1 MiB, the registry's
// limit in its standard format, so that a value line is bounded and a reader can refuse
// the huge lines of a damaged file.
inline constexpr std::size_t kRegistryMaxKeyNameLength = 255;
inline constexpr std::size_t kRegistryMaxValueNameLength = 16383;
inline constexpr std::size_t kRegistryMaxValueSize = std::size_t { 1 } << 20;
inline constexpr std::size_t kRegistryMaxDepth = 512;

// The file of a root: VELTRANE_USER_REG, else $XDG_CONFIG_HOME/veltrane/user.reg, else
// ~/.config/veltrane/user.reg; VELTRANE_SYSTEM_REG, else /etc/veltrane/system.reg.
// Empty when no home folder can be found (nothing can be read or written then).
std::string RegistryFilePath(RegistryRoot root);

// Decides whether the process may write HKEY_LOCAL_MACHINE. Installs a policy and
// returns the one it replaces; an empty function restores the default (euid 0).
using AdministratorPolicy = std::function<bool()>;
AdministratorPolicy SetAdministratorPolicy(AdministratorPolicy policy);
bool IsAdministrator();

// For tests: makes the next writes stop as a crash would, after the temporary file is
// written and before it replaces the registry file. The temporary file stays behind
// (the next successful write clears it away) and the write reports WriteFailed.
enum class RegistryWriteFault { None, StopBeforeRename };
void SetRegistryWriteFault(RegistryWriteFault fault);

// Another process holding a settings file's lock: a change waits for it this long by
// default, then is dropped (WriteFailed, with a trace line; the settings are still read),
// and later changes to that file do not wait again until the lock is free. Gives the
// wait it replaces.
inline constexpr int kDefaultRegistryLockWaitMs = 3000;
int SetRegistryLockWait(int milliseconds);
// A terminate request: from now on no change waits for a lock (one that waits ends at
// once). Safe to call from a signal handler.
void CancelRegistryLockWaits();
// For tests: changes wait again, and no file counts as locked elsewhere.
void ResumeRegistryLockWaitsForTests();
// For tests and fuzzing: the root reads as if its file held `text` (parsed as a file is,
// at the next use) until this is called again with no text; meanwhile its file is neither
// read nor written, and every change of the root fails with WriteFailed. Spares a test
// that tries many trees the file's writes and the checks of its stamp at every use.
void SetRegistryRootText(RegistryRoot root, std::optional<std::string> text);

// The text form alone: parses text as a root's file is read (bad lines are skipped and
// counted in badLines) and gives the file that the registry would write for what was
// read; nothing when that would be over the file size limit.
std::optional<std::string> RewriteRegistryText(std::string_view text, RegistryRoot root, std::size_t& badLines);

// An open key: the plain registry calls. Each call uses the root's tree as its file holds
// it at that moment (or changes it atomically), so that the registry file is the only
// state shared between processes: the last writer of a value wins.
class RegistryKey {
public:
    // Opens the key at path (components separated by '\'; leading and trailing '\' are
    // ignored; an empty path is the root itself) with the given rights, creating the key
    // and its parents first when create is true.
    static RegResult open(RegistryRoot root, std::string_view path, RegistryAccess access, bool create,
        std::unique_ptr<RegistryKey>& key);

    RegistryRoot root() const { return root_; }
    const std::string& path() const { return path_; }
    RegistryAccess access() const { return access_; }

    // Copies a value's data into buffer and sets size to the bytes it takes; a string
    // value is given with a terminating zero, as the registry stores it. A buffer too
    // small gives MoreData with the size needed and leaves the buffer untouched; an empty
    // buffer asks only for the type and size. Needs KEY_QUERY_VALUE.
    RegResult queryValue(
        std::string_view name, RegistryValueType& type, std::span<uint8_t> buffer, std::size_t& size) const;
    // The whole value. Needs KEY_QUERY_VALUE.
    RegResult getValue(std::string_view name, RegistryValue& value) const;
    // Sets a value; a string value's data may end in its terminating zero, which is not
    // kept. The root holds no values. Needs KEY_SET_VALUE.
    RegResult setValue(std::string_view name, RegistryValueType type, std::string_view data);
    // Needs KEY_SET_VALUE.
    RegResult deleteValue(std::string_view name);
    // Sub-key names in the order the keys were made. Needs KEY_ENUMERATE_SUB_KEYS.
    RegResult subKeyNames(std::vector<std::string>& names) const;
    // The sub-key at index in that order; NoMoreItems past the last.
    RegResult enumSubKey(std::size_t index, std::string& name) const;
    // Value names in the order the values were made. Needs KEY_QUERY_VALUE.
    RegResult valueNames(std::vector<std::string>& names) const;

private:
    RegistryKey(RegistryRoot root, std::string path, RegistryAccess access);

    RegistryRoot root_;
    std::string path_; // the key's names separated by single '\', empty for the root
    RegistryAccess access_;
};

// The registry object: a root, the rights to open keys with, and one current key.
// Paths always count from the root.
class Registry {
public:
    explicit Registry(RegistryAccess access = KEY_ALL_ACCESS);

    // Closes the current key.
    void setRootKey(RegistryRoot root);
    RegistryAccess access() const { return access_; }

    // Makes path the current key, opened with the object's rights; false when it cannot
    // be opened (lastError says why) and no key is current then.
    bool openKey(std::string_view path, bool canCreate);
    // The same with read rights only, whatever the object's rights.
    bool openKeyReadOnly(std::string_view path);
    void closeKey();
    std::string currentPath() const;
    RegResult lastError() const { return lastError_; }

    bool keyExists(std::string_view path);
    // Deletes the key at path with all its sub-keys.
    bool deleteKey(std::string_view path);

    // Values of the current key. readString takes REG_SZ and REG_EXPAND_SZ values and
    // gives WrongType for others; a missing value gives NotFound. The text is left
    // unchanged unless the result is Ok.
    RegResult readString(std::string_view name, std::string& text);
    RegResult writeString(std::string_view name, std::string_view text);
    RegResult writeExpandString(std::string_view name, std::string_view text);
    RegResult readInteger(std::string_view name, uint32_t& number);
    RegResult writeInteger(std::string_view name, uint32_t number);
    RegResult getDataType(std::string_view name, RegistryValueType& type);
    bool valueExists(std::string_view name);
    bool deleteValue(std::string_view name);
    std::vector<std::string> getKeyNames();
    std::vector<std::string> getValueNames();

    // The current key's plain calls, or null.
    RegistryKey* currentKey() { return current_.get(); }

private:
    RegResult noKey();

    RegistryRoot root_ = HKEY_CURRENT_USER;
    RegistryAccess access_;
    std::unique_ptr<RegistryKey> current_;
    RegResult lastError_ = RegResult::Ok;
};

} // namespace veltrane::platform
