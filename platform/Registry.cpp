#include "platform/Registry.h"

#include "platform/DebugOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace veltrane::platform {

namespace {

    // A damaged file is read up to this size; a larger one is cut at its last whole line.
    constexpr std::size_t kMaxFileSize = std::size_t { 64 } << 20;
    // The longest line that a value at its limits can make (every byte escaped as \xHH),
    // with room for the quotes and the type; longer lines are damage.
    constexpr std::size_t kMaxLineLength = 4 * kRegistryMaxValueSize + 4 * kRegistryMaxValueNameLength + 64;

    constexpr RegistryAccess kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK
        | KEY_DELETE_ACCESS | 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

    constexpr char kBom[] = "\xEF\xBB\xBF";

    // ---- names ---------------------------------------------------------------------------

    char foldAscii(char c)
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    bool sameName(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (foldAscii(a[i]) != foldAscii(b[i]))
                return false;
        }
        return true;
    }

    // Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
    std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
            return 1;
        std::size_t length;
        uint32_t code;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return 0;
        }
        if (length > text.size() - i)
            return 0;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return 0;
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return 0;
        return length;
    }

    bool isControl(unsigned char c)
    {
        return c < 0x20 || c == 0x7F;
    }

    // Valid UTF-8 without control characters other than tab.
    bool isCleanLine(std::string_view line)
    {
        for (std::size_t i = 0; i < line.size();) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c < 0x80) {
                if (isControl(c) && c != '\t')
                    return false;
                ++i;
                continue;
            }
            const std::size_t length = utf8SequenceLength(line, i);
            if (length == 0)
                return false;
            i += length;
        }
        return true;
    }

    // A key name fits a header line: not empty, not too long, UTF-8 without control
    // characters and without '\'.
    bool isValidKeyName(std::string_view name)
    {
        if (name.empty() || name.size() > kRegistryMaxKeyNameLength)
            return false;
        if (name.find('\\') != std::string_view::npos || name.find('\t') != std::string_view::npos)
            return false;
        return isCleanLine(name);
    }

    using KeyPath = std::vector<std::string>;

    // Splits a key path at '\'; leading and trailing separators are ignored, an empty
    // component inside the path is not allowed.
    bool splitKeyPath(std::string_view path, KeyPath& components)
    {
        components.clear();
        while (!path.empty() && path.front() == '\\')
            path.remove_prefix(1);
        while (!path.empty() && path.back() == '\\')
            path.remove_suffix(1);
        if (path.empty())
            return true;
        while (true) {
            const std::size_t cut = path.find('\\');
            const std::string_view name = path.substr(0, cut);
            if (!isValidKeyName(name) || components.size() >= kRegistryMaxDepth)
                return false;
            components.emplace_back(name);
            if (cut == std::string_view::npos)
                return true;
            path.remove_prefix(cut + 1);
        }
    }

    std::string joinKeyPath(const KeyPath& components)
    {
        std::string path;
        for (const std::string& name : components) {
            if (!path.empty())
                path += '\\';
            path += name;
        }
        return path;
    }

    bool isStringType(RegistryValueType type)
    {
        return type == REG_SZ || type == REG_EXPAND_SZ;
    }

    // ---- the tree ------------------------------------------------------------------------

    struct KeyNode {
        std::string name;
        std::vector<std::pair<std::string, RegistryValue>> values;
        std::vector<std::unique_ptr<KeyNode>> children;

        KeyNode* child(std::string_view childName) const
        {
            for (const auto& node : children) {
                if (sameName(node->name, childName))
                    return node.get();
            }
            return nullptr;
        }

        KeyNode& ensureChild(std::string_view childName, bool& made)
        {
            if (KeyNode* node = child(childName))
                return *node;
            children.push_back(std::make_unique<KeyNode>());
            children.back()->name = std::string(childName);
            made = true;
            return *children.back();
        }

        const RegistryValue* value(std::string_view valueName) const
        {
            for (const auto& entry : values) {
                if (sameName(entry.first, valueName))
                    return &entry.second;
            }
            return nullptr;
        }

        // False when the value was already stored as it is.
        bool setValue(std::string_view valueName, RegistryValue stored)
        {
            for (auto& entry : values) {
                if (sameName(entry.first, valueName)) {
                    if (entry.second.type == stored.type && entry.second.data == stored.data)
                        return false;
                    entry.second = std::move(stored);
                    return true;
                }
            }
            values.emplace_back(std::string(valueName), std::move(stored));
            return true;
        }

        bool removeValue(std::string_view valueName)
        {
            auto it = std::find_if(values.begin(), values.end(),
                [&](const auto& entry) { return sameName(entry.first, valueName); });
            if (it == values.end())
                return false;
            values.erase(it);
            return true;
        }

        bool removeChild(std::string_view childName)
        {
            auto it = std::find_if(children.begin(), children.end(),
                [&](const auto& node) { return sameName(node->name, childName); });
            if (it == children.end())
                return false;
            children.erase(it);
            return true;
        }
    };

    KeyNode* findKey(KeyNode& top, const KeyPath& components)
    {
        KeyNode* node = &top;
        for (const std::string& name : components) {
            node = node->child(name);
            if (node == nullptr)
                return nullptr;
        }
        return node;
    }

    KeyNode& ensureKey(KeyNode& top, const KeyPath& components, bool& made)
    {
        KeyNode* node = &top;
        for (const std::string& name : components)
            node = &node->ensureChild(name, made);
        return *node;
    }

    // ---- the text form -------------------------------------------------------------------

    const char kHexDigits[] = "0123456789abcdef";

    void appendHexByte(std::string& out, unsigned char byte)
    {
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }

    int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void appendQuoted(std::string& out, std::string_view text)
    {
        out += '"';
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                const std::size_t length = utf8SequenceLength(text, i);
                if (length == 0) {
                    out += "\\x";
                    appendHexByte(out, c);
                    ++i;
                } else {
                    out.append(text.substr(i, length));
                    i += length;
                }
                continue;
            }
            ++i;
            switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (isControl(c)) {
                    out += "\\x";
                    appendHexByte(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        out += '"';
    }

    void appendValueLine(std::string& out, std::string_view name, const RegistryValue& value)
    {
        if (name.empty())
            out += '@';
        else
            appendQuoted(out, name);
        out += '=';
        if (value.type == REG_SZ) {
            appendQuoted(out, value.data);
        } else if (value.type == REG_EXPAND_SZ) {
            out += "expand:";
            appendQuoted(out, value.data);
        } else if (value.type == REG_DWORD && value.data.size() == 4) {
            uint32_t number = 0;
            for (int k = 3; k >= 0; --k)
                number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(k)]);
            char digits[16];
            std::snprintf(digits, sizeof digits, "%08x", number);
            out += "dword:";
            out += digits;
        } else {
            if (value.type == REG_BINARY) {
                out += "hex:";
            } else {
                char prefix[24];
                std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
                out += prefix;
            }
            for (std::size_t i = 0; i < value.data.size(); ++i) {
                if (i > 0)
                    out += ',';
                appendHexByte(out, static_cast<unsigned char>(value.data[i]));
            }
        }
        out += '\n';
    }

    void appendKey(std::string& out, const KeyNode& node, const std::string& path)
    {
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& [name, value] : node.values)
            appendValueLine(out, name, value);
        out += '\n';
        for (const auto& child : node.children)
            appendKey(out, *child, path + '\\' + child->name);
    }

    std::string serialize(const KeyNode& top, RegistryRoot root)
    {
        std::string out = root == HKEY_LOCAL_MACHINE ? "; Veltrane registry: HKEY_LOCAL_MACHINE\n\n"
                                                     : "; Veltrane registry: HKEY_CURRENT_USER\n\n";
        for (const auto& child : top.children)
            appendKey(out, *child, child->name);
        return out;
    }

    // Reads a quoted text at text[pos], which must be '"'; pos ends after the closing quote.
    bool parseQuoted(std::string_view text, std::size_t& pos, std::string& out)
    {
        if (pos >= text.size() || text[pos] != '"')
            return false;
        ++pos;
        out.clear();
        while (pos < text.size()) {
            const char c = text[pos++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size())
                return false;
            const char escaped = text[pos++];
            switch (escaped) {
            case '\\':
            case '"':
                out += escaped;
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (text.size() - pos < 2)
                    return false;
                const int high = hexValue(text[pos]);
                const int low = hexValue(text[pos + 1]);
                if (high < 0 || low < 0)
                    return false;
                out += static_cast<char>(high * 16 + low);
                pos += 2;
                break;
            }
            default:
                return false;
            }
        }
        return false; // no closing quote: the line was cut
    }

    bool parseHexBytes(std::string_view text, std::string& out)
    {
        out.clear();
        if (text.empty())
            return true;
        for (std::size_t pos = 0;; pos += 3) {
            if (text.size() - pos < 2)
                return false;
            const int high = hexValue(text[pos]);
            const int low = hexValue(text[pos + 1]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            if (pos + 2 == text.size())
                return true;
            if (text[pos + 2] != ',')
                return false;
        }
    }

    bool parseHexNumber(std::string_view text, uint32_t& number)
    {
        if (text.empty() || text.size() > 8)
            return false;
        number = 0;
        for (char c : text) {
            const int digit = hexValue(c);
            if (digit < 0)
                return false;
            number = (number << 4) | static_cast<uint32_t>(digit);
        }
        return true;
    }

    std::string_view trim(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    bool startsWith(std::string_view text, std::string_view prefix)
    {
        return text.substr(0, prefix.size()) == prefix;
    }

    bool parseValueLine(std::string_view line, std::string& name, RegistryValue& value)
    {
        std::size_t pos = 0;
        if (line[0] == '@') {
            name.clear();
            pos = 1;
        } else if (!parseQuoted(line, pos, name) || name.empty()) {
            return false;
        }
        std::string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=')
            return false;
        rest = trim(rest.substr(1));

        std::size_t end = 0;
        if (startsWith(rest, "\"")) {
            value.type = REG_SZ;
            if (!parseQuoted(rest, end, value.data))
                return false;
            rest.remove_prefix(end);
        } else if (startsWith(rest, "expand:")) {
            rest.remove_prefix(7);
            value.type = REG_EXPAND_SZ;
            if (!parseQuoted(rest, end, value.data))
                return false;
            rest.remove_prefix(end);
        } else if (startsWith(rest, "dword:")) {
            rest.remove_prefix(6);
            const std::string_view digits = rest.substr(0, 8);
            uint32_t number = 0;
            // Exactly eight digits, so that a line cut inside the number is noticed.
            if (digits.size() != 8 || !parseHexNumber(digits, number))
                return false;
            value.type = REG_DWORD;
            value.data.clear();
            for (int k = 0; k < 4; ++k)
                value.data += static_cast<char>((number >> (8 * k)) & 0xFF);
            rest.remove_prefix(8);
        } else if (startsWith(rest, "hex:") || startsWith(rest, "hex(")) {
            if (rest[3] == ':') {
                value.type = REG_BINARY;
                rest.remove_prefix(4);
            } else {
                const std::size_t close = rest.find("):");
                if (close == std::string_view::npos || !parseHexNumber(rest.substr(4, close - 4), value.type))
                    return false;
                rest.remove_prefix(close + 2);
            }
            if (!parseHexBytes(trim(rest), value.data))
                return false;
            rest = {};
        } else {
            return false;
        }
        if (!trim(rest).empty())
            return false;
        return name.size() <= kRegistryMaxValueNameLength && value.data.size() <= kRegistryMaxValueSize;
    }

    bool parseHeader(std::string_view line, KeyPath& components)
    {
        if (line.size() < 2 || line.back() != ']')
            return false;
        const std::string_view inner = line.substr(1, line.size() - 2);
        if (inner.empty() || inner.front() == '\\' || inner.back() == '\\')
            return false;
        return splitKeyPath(inner, components);
    }

    struct ParseReport {
        std::size_t badLines = 0;
        std::size_t firstBadLine = 0;
    };

    void parseText(std::string_view text, KeyNode& top, ParseReport& report)
    {
        if (startsWith(text, kBom))
            text.remove_prefix(3);
        KeyNode* current = nullptr;
        std::size_t lineNumber = 0;
        auto bad = [&] {
            if (report.badLines++ == 0)
                report.firstBadLine = lineNumber;
        };
        while (!text.empty()) {
            ++lineNumber;
            const std::size_t cut = text.find('\n');
            std::string_view line = text.substr(0, cut);
            text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.size() > kMaxLineLength || !isCleanLine(line)) {
                bad();
                continue;
            }
            line = trim(line);
            if (line.empty() || line.front() == ';' || line == "Windows Registry Editor Version 5.00"
                || line == "REGEDIT4")
                continue;
            if (line.front() == '[') {
                KeyPath components;
                if (parseHeader(line, components)) {
                    bool made = false;
                    current = &ensureKey(top, components, made);
                } else {
                    // The values below belong to a key we cannot name: drop them too.
                    current = nullptr;
                    bad();
                }
                continue;
            }
            std::string name;
            RegistryValue value;
            if (current == nullptr || !parseValueLine(line, name, value)) {
                bad();
                continue;
            }
            current->setValue(name, std::move(value));
        }
    }

    // ---- files ---------------------------------------------------------------------------

    std::mutex policyMutex;
    AdministratorPolicy administratorPolicy;

    std::atomic<RegistryWriteFault> writeFault { RegistryWriteFault::None };

    // Serialises this process's writers; the lock file serialises processes.
    std::mutex writeMutex;

    // The content last reported as damaged, per file, so each damage is reported once.
    std::mutex reportMutex;
    std::map<std::string, std::string> reportedDamage;

    void reportOnce(const std::string& path, const std::string& signature, const std::string& message)
    {
        {
            std::lock_guard lock(reportMutex);
            auto [it, inserted] = reportedDamage.try_emplace(path, signature);
            if (!inserted) {
                if (it->second == signature)
                    return;
                it->second = signature;
            }
        }
        OutputDebugLine(message);
    }

    void forgetDamage(const std::string& path)
    {
        std::lock_guard lock(reportMutex);
        reportedDamage.erase(path);
    }

    std::string homeFolder()
    {
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] == '/')
            return home;
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
            && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return found->pw_dir;
        return {};
    }

    std::string folderOf(const std::string& path)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string baseNameOf(const std::string& path)
    {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    RegResult resultOfErrno(int error)
    {
        return (error == EACCES || error == EPERM || error == EROFS) ? RegResult::AccessDenied
                                                                     : RegResult::WriteFailed;
    }

    // Reads the file of a root into a tree. A missing file is an empty registry; an
    // unreadable or damaged one gives what could be read, and a trace line once.
    void loadTree(const std::string& path, KeyNode& top)
    {
        if (path.empty())
            return;
        // Non-blocking, so that a FIFO in the file's place cannot hang the reader.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT) {
                forgetDamage(path);
                return;
            }
            reportOnce(path, "error:" + std::to_string(error),
                "VL:Registry file " + path + " cannot be read (" + std::strerror(error)
                    + "); it reads as empty");
            return;
        }
        std::string text;
        int error = 0;
        struct stat info;
        if (fstat(fd, &info) != 0) {
            error = errno;
        } else if (!S_ISREG(info.st_mode)) {
            error = EINVAL;
        } else {
            char chunk[65536];
            while (text.size() <= kMaxFileSize) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    error = errno;
                    break;
                }
                if (n == 0)
                    break;
                text.append(chunk, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        if (error != 0) {
            reportOnce(path, "error:" + std::to_string(error),
                "VL:Registry file " + path + " cannot be read (" + std::strerror(error)
                    + "); it reads as empty");
            return;
        }
        bool cut = false;
        if (text.size() > kMaxFileSize) {
            // Keep whole lines only.
            text.resize(kMaxFileSize);
            const std::size_t lastLineEnd = text.rfind('\n');
            text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
            cut = true;
        }
        ParseReport report;
        parseText(text, top, report);
        if (report.badLines == 0 && !cut) {
            forgetDamage(path);
            return;
        }
        std::string message = "VL:Registry file " + path + " is damaged:";
        if (report.badLines > 0) {
            message += " skipped " + std::to_string(report.badLines) + " bad line(s), the first at line "
                + std::to_string(report.firstBadLine) + ";";
        }
        if (cut)
            message += " read only its first " + std::to_string(kMaxFileSize >> 20) + " MiB;";
        message += " the good lines are kept";
        const std::string signature = std::to_string(text.size()) + ":"
            + std::to_string(std::hash<std::string_view> {}(text)) + (cut ? ":cut" : "");
        reportOnce(path, signature, message);
    }

    bool ensureFolder(const std::string& folder, mode_t mode)
    {
        struct stat info;
        if (::stat(folder.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                return true;
            errno = ENOTDIR;
            return false;
        }
        if (errno != ENOENT)
            return false;
        const std::string parent = folderOf(folder);
        if (parent != folder && !ensureFolder(parent, mode))
            return false;
        return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
    }

    bool writeAll(int fd, const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    const std::string kTempInfix = ".tmp-";

    // Under the lock no other writer is busy, so any temporary file left is a crashed
    // writer's and can go.
    void removeStaleTemporaries(const std::string& folder, const std::string& base)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            return;
        const std::string prefix = "." + base + kTempInfix;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with(prefix))
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }

    RegResult saveTree(const std::string& path, const KeyNode& top, RegistryRoot root, mode_t defaultMode)
    {
        const std::string text = serialize(top, root);
        if (text.size() > kMaxFileSize)
            return RegResult::InvalidArgument;
        const std::string folder = folderOf(path);
        std::string tempPath = folder + "/." + baseNameOf(path) + kTempInfix + "XXXXXX";
        const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
        if (fd < 0)
            return resultOfErrno(errno);
        struct stat old;
        const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : defaultMode;
        if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(tempPath.c_str());
            return resultOfErrno(error);
        }
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(tempPath.c_str());
            return resultOfErrno(error);
        }
        if (writeFault.load() == RegistryWriteFault::StopBeforeRename)
            return RegResult::WriteFailed;
        if (::rename(tempPath.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(tempPath.c_str());
            return resultOfErrno(error);
        }
        // Make the rename itself durable.
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        forgetDamage(path);
        return RegResult::Ok;
    }

    // Reads the root's file, lets change alter the tree and writes it back when it did,
    // all under the lock.
    RegResult changeRegistry(RegistryRoot root, const std::function<RegResult(KeyNode&, bool&)>& change)
    {
        const std::string path = RegistryFilePath(root);
        if (path.empty())
            return RegResult::WriteFailed;
        const mode_t fileMode = root == HKEY_LOCAL_MACHINE ? 0644 : 0600;
        const mode_t folderMode = root == HKEY_LOCAL_MACHINE ? 0755 : 0700;

        std::lock_guard guard(writeMutex);
        const std::string folder = folderOf(path);
        if (!ensureFolder(folder, folderMode))
            return resultOfErrno(errno);
        const int lockFd
            = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, fileMode);
        if (lockFd < 0)
            return resultOfErrno(errno);
        while (::flock(lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(lockFd);
                return resultOfErrno(error);
            }
        }
        removeStaleTemporaries(folder, baseNameOf(path));

        KeyNode top;
        loadTree(path, top);
        bool changed = false;
        RegResult result = change(top, changed);
        if (result == RegResult::Ok && changed)
            result = saveTree(path, top, root, fileMode);
        ::close(lockFd); // releases the lock
        return result;
    }

    bool validRoot(RegistryRoot root)
    {
        return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
    }

    bool mayWrite(RegistryRoot root)
    {
        return root != HKEY_LOCAL_MACHINE || IsAdministrator();
    }

} // namespace

const char* RegResultText(RegResult result)
{
    switch (result) {
    case RegResult::Ok:
        return "ok";
    case RegResult::NotFound:
        return "not found";
    case RegResult::AccessDenied:
        return "access denied";
    case RegResult::MoreData:
        return "more data";
    case RegResult::InvalidArgument:
        return "invalid argument";
    case RegResult::WrongType:
        return "wrong type";
    case RegResult::NoMoreItems:
        return "no more items";
    case RegResult::KeyDeleted:
        return "key deleted";
    case RegResult::WriteFailed:
        return "write failed";
    }
    return "unknown";
}

std::string RegistryFilePath(RegistryRoot root)
{
    if (root == HKEY_LOCAL_MACHINE) {
        const char* path = std::getenv("VELTRANE_SYSTEM_REG");
        return (path != nullptr && path[0] != '\0') ? path : "/etc/veltrane/system.reg";
    }
    const char* path = std::getenv("VELTRANE_USER_REG");
    if (path != nullptr && path[0] != '\0')
        return path;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/veltrane/user.reg";
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config/veltrane/user.reg";
}

AdministratorPolicy SetAdministratorPolicy(AdministratorPolicy policy)
{
    std::lock_guard lock(policyMutex);
    return std::exchange(administratorPolicy, std::move(policy));
}

bool IsAdministrator()
{
    AdministratorPolicy policy;
    {
        std::lock_guard lock(policyMutex);
        policy = administratorPolicy;
    }
    return policy ? policy() : ::geteuid() == 0;
}

void SetRegistryWriteFault(RegistryWriteFault fault)
{
    writeFault.store(fault);
}

// ---- RegistryKey ---------------------------------------------------------------------------

RegistryKey::RegistryKey(RegistryRoot root, std::vector<std::string> components, RegistryAccess access)
    : root_(root)
    , components_(std::move(components))
    , path_(joinKeyPath(components_))
    , access_(access)
{
}

RegResult RegistryKey::open(RegistryRoot root, std::string_view path, RegistryAccess access, bool create,
    std::unique_ptr<RegistryKey>& key)
{
    key.reset();
    KeyPath components;
    if (!validRoot(root) || !splitKeyPath(path, components))
        return RegResult::InvalidArgument;
    if ((access & kWriteRights) != 0 && !mayWrite(root))
        return RegResult::AccessDenied;
    KeyNode top;
    loadTree(RegistryFilePath(root), top);
    if (findKey(top, components) == nullptr) {
        if (!create)
            return RegResult::NotFound;
        if (!mayWrite(root))
            return RegResult::AccessDenied;
        const RegResult made = changeRegistry(root, [&](KeyNode& tree, bool& changed) {
            ensureKey(tree, components, changed);
            return RegResult::Ok;
        });
        if (made != RegResult::Ok)
            return made;
    }
    key.reset(new RegistryKey(root, std::move(components), access));
    return RegResult::Ok;
}

RegResult RegistryKey::queryValue(
    std::string_view name, RegistryValueType& type, std::span<uint8_t> buffer, std::size_t& size) const
{
    RegistryValue value;
    const RegResult result = getValue(name, value);
    if (result != RegResult::Ok)
        return result;
    if (isStringType(value.type))
        value.data.push_back('\0');
    type = value.type;
    size = value.data.size();
    if (buffer.empty())
        return RegResult::Ok;
    if (buffer.size() < value.data.size())
        return RegResult::MoreData;
    std::copy(value.data.begin(), value.data.end(), buffer.begin());
    return RegResult::Ok;
}

namespace {

    // The read-only queries of an open key: check the right they need, load the root's
    // file and hand the key's node to `use` while the loaded tree lives.
    template <class Use>
    RegResult queryKey(
        RegistryRoot root, const KeyPath& components, RegistryAccess access, RegistryAccess needed, Use&& use)
    {
        if ((access & needed) == 0)
            return RegResult::AccessDenied;
        KeyNode top;
        loadTree(RegistryFilePath(root), top);
        const KeyNode* node = findKey(top, components);
        if (node == nullptr)
            return RegResult::KeyDeleted;
        return use(*node);
    }

} // namespace

RegResult RegistryKey::getValue(std::string_view name, RegistryValue& value) const
{
    return queryKey(root_, components_, access_, KEY_QUERY_VALUE, [&](const KeyNode& node) {
        const RegistryValue* stored = node.value(name);
        if (stored == nullptr)
            return RegResult::NotFound;
        value = *stored;
        return RegResult::Ok;
    });
}

RegResult RegistryKey::setValue(std::string_view name, RegistryValueType type, std::string_view data)
{
    if ((access_ & KEY_SET_VALUE) == 0)
        return RegResult::AccessDenied;
    if (isStringType(type) && !data.empty() && data.back() == '\0')
        data.remove_suffix(1);
    if (components_.empty() || name.size() > kRegistryMaxValueNameLength
        || data.size() > kRegistryMaxValueSize)
        return RegResult::InvalidArgument;
    return changeRegistry(root_, [&](KeyNode& top, bool& changed) {
        KeyNode* node = findKey(top, components_);
        if (node == nullptr)
            return RegResult::KeyDeleted;
        changed = node->setValue(name, RegistryValue { type, std::string(data) });
        return RegResult::Ok;
    });
}

RegResult RegistryKey::deleteValue(std::string_view name)
{
    if ((access_ & KEY_SET_VALUE) == 0)
        return RegResult::AccessDenied;
    return changeRegistry(root_, [&](KeyNode& top, bool& changed) {
        KeyNode* node = findKey(top, components_);
        if (node == nullptr)
            return RegResult::KeyDeleted;
        changed = node->removeValue(name);
        return changed ? RegResult::Ok : RegResult::NotFound;
    });
}

RegResult RegistryKey::subKeyNames(std::vector<std::string>& names) const
{
    names.clear();
    return queryKey(root_, components_, access_, KEY_ENUMERATE_SUB_KEYS, [&](const KeyNode& node) {
        for (const auto& child : node.children)
            names.push_back(child->name);
        return RegResult::Ok;
    });
}

RegResult RegistryKey::enumSubKey(std::size_t index, std::string& name) const
{
    std::vector<std::string> names;
    const RegResult result = subKeyNames(names);
    if (result != RegResult::Ok)
        return result;
    if (index >= names.size())
        return RegResult::NoMoreItems;
    name = names[index];
    return RegResult::Ok;
}

RegResult RegistryKey::valueNames(std::vector<std::string>& names) const
{
    names.clear();
    return queryKey(root_, components_, access_, KEY_QUERY_VALUE, [&](const KeyNode& node) {
        for (const auto& entry : node.values)
            names.push_back(entry.first);
        return RegResult::Ok;
    });
}

// ---- Registry ------------------------------------------------------------------------------

Registry::Registry(RegistryAccess access)
    : access_(access)
{
}

void Registry::setRootKey(RegistryRoot root)
{
    closeKey();
    root_ = root;
}

bool Registry::openKey(std::string_view path, bool canCreate)
{
    closeKey();
    lastError_ = RegistryKey::open(root_, path, access_, canCreate, current_);
    return lastError_ == RegResult::Ok;
}

bool Registry::openKeyReadOnly(std::string_view path)
{
    closeKey();
    lastError_ = RegistryKey::open(root_, path, KEY_READ, false, current_);
    return lastError_ == RegResult::Ok;
}

void Registry::closeKey()
{
    current_.reset();
}

std::string Registry::currentPath() const
{
    return current_ ? current_->path() : std::string();
}

bool Registry::keyExists(std::string_view path)
{
    std::unique_ptr<RegistryKey> key;
    lastError_ = RegistryKey::open(root_, path, KEY_READ, false, key);
    return lastError_ == RegResult::Ok;
}

bool Registry::deleteKey(std::string_view path)
{
    KeyPath components;
    if (!validRoot(root_) || !splitKeyPath(path, components) || components.empty()) {
        lastError_ = RegResult::InvalidArgument;
        return false;
    }
    if (!mayWrite(root_)) {
        lastError_ = RegResult::AccessDenied;
        return false;
    }
    const std::string last = components.back();
    components.pop_back();
    lastError_ = changeRegistry(root_, [&](KeyNode& top, bool& changed) {
        KeyNode* parent = findKey(top, components);
        changed = parent != nullptr && parent->removeChild(last);
        return changed ? RegResult::Ok : RegResult::NotFound;
    });
    return lastError_ == RegResult::Ok;
}

RegResult Registry::noKey()
{
    return lastError_ = RegResult::InvalidArgument;
}

RegResult Registry::readString(std::string_view name, std::string& text)
{
    if (!current_)
        return noKey();
    RegistryValue value;
    lastError_ = current_->getValue(name, value);
    if (lastError_ == RegResult::Ok && !isStringType(value.type))
        lastError_ = RegResult::WrongType;
    if (lastError_ == RegResult::Ok)
        text = std::move(value.data);
    return lastError_;
}

RegResult Registry::writeString(std::string_view name, std::string_view text)
{
    if (!current_)
        return noKey();
    return lastError_ = current_->setValue(name, REG_SZ, text);
}

RegResult Registry::writeExpandString(std::string_view name, std::string_view text)
{
    if (!current_)
        return noKey();
    return lastError_ = current_->setValue(name, REG_EXPAND_SZ, text);
}

RegResult Registry::readInteger(std::string_view name, uint32_t& number)
{
    if (!current_)
        return noKey();
    RegistryValue value;
    lastError_ = current_->getValue(name, value);
    if (lastError_ == RegResult::Ok && (value.type != REG_DWORD || value.data.size() != 4))
        lastError_ = RegResult::WrongType;
    if (lastError_ == RegResult::Ok) {
        number = 0;
        for (int k = 3; k >= 0; --k)
            number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(k)]);
    }
    return lastError_;
}

RegResult Registry::writeInteger(std::string_view name, uint32_t number)
{
    if (!current_)
        return noKey();
    std::string data;
    for (int k = 0; k < 4; ++k)
        data += static_cast<char>((number >> (8 * k)) & 0xFF);
    return lastError_ = current_->setValue(name, REG_DWORD, data);
}

RegResult Registry::getDataType(std::string_view name, RegistryValueType& type)
{
    if (!current_)
        return noKey();
    RegistryValue value;
    lastError_ = current_->getValue(name, value);
    if (lastError_ == RegResult::Ok)
        type = value.type;
    return lastError_;
}

bool Registry::valueExists(std::string_view name)
{
    RegistryValueType type;
    return getDataType(name, type) == RegResult::Ok;
}

bool Registry::deleteValue(std::string_view name)
{
    if (!current_) {
        noKey();
        return false;
    }
    lastError_ = current_->deleteValue(name);
    return lastError_ == RegResult::Ok;
}

std::vector<std::string> Registry::getKeyNames()
{
    std::vector<std::string> names;
    if (!current_)
        noKey();
    else
        lastError_ = current_->subKeyNames(names);
    return names;
}

std::vector<std::string> Registry::getValueNames()
{
    std::vector<std::string> names;
    if (!current_)
        noKey();
    else
        lastError_ = current_->valueNames(names);
    return names;
}

} // namespace veltrane::platform
