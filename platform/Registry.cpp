#include "platform/Registry.h"

#include "platform/DebugOutput.h"
#include "platform/Fdio.h"
#include "platform/Wholefile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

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

    // Each byte with ASCII letters in lower case. Names are compared and hashed byte by
    // byte, so the fold is a lookup rather than two comparisons.
    constexpr std::array<unsigned char, 256> kFoldedByte = [] {
        std::array<unsigned char, 256> table {};
        for (std::size_t c = 0; c < table.size(); ++c)
            table[c] = static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        return table;
    }();

    char foldAscii(char c)
    {
        return static_cast<char>(kFoldedByte[static_cast<unsigned char>(c)]);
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

    // Printable ASCII and tab, what a settings file is mostly made of: one lookup a byte.
    constexpr std::array<bool, 256> kPlainByte = [] {
        std::array<bool, 256> table {};
        for (std::size_t c = 0; c < table.size(); ++c)
            table[c] = (c >= 0x20 && c < 0x7F) || c == '\t';
        return table;
    }();

    // Valid UTF-8 without control characters other than tab.
    bool isCleanLine(std::string_view line)
    {
        constexpr uint64_t kEachByte = 0x0101010101010101ULL;
        constexpr uint64_t kHighBits = 0x8080808080808080ULL;
        for (std::size_t i = 0; i < line.size();) {
            // Eight bytes at once while they are all printable ASCII, as most of a line is:
            // no byte below 0x20 (the first test) and none from 0x7F up (the second).
            if (line.size() - i >= 8) {
                uint64_t word;
                std::memcpy(&word, line.data() + i, sizeof word);
                const uint64_t special
                    = ((word - 0x20 * kEachByte) & ~word & kHighBits) | (((word + kEachByte) | word) & kHighBits);
                if (special == 0) {
                    i += 8;
                    continue;
                }
            }
            const auto c = static_cast<unsigned char>(line[i]);
            if (kPlainByte[c]) {
                ++i;
                continue;
            }
            if (c < 0x80)
                return false; // a control character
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

    // True when the names of path, separated by single '\', are all valid and no more than
    // kRegistryMaxDepth below the `depth` names above them.
    bool validKeyNames(std::string_view path, std::size_t depth)
    {
        while (true) {
            const std::size_t cut = path.find('\\');
            if (!isValidKeyName(path.substr(0, cut)) || ++depth > kRegistryMaxDepth)
                return false;
            if (cut == std::string_view::npos)
                return true;
            path.remove_prefix(cut + 1);
        }
    }

    // A key path in the form a key keeps it: its names separated by single '\', without a
    // separator in front or at the end; empty for the root.
    // Gives path in that form when its names are valid and there are at most
    // kRegistryMaxDepth of them; leading and trailing separators are ignored, an empty
    // name inside the path is not allowed.
    bool normalKeyPath(std::string_view path, std::string_view& normal)
    {
        while (!path.empty() && path.front() == '\\')
            path.remove_prefix(1);
        while (!path.empty() && path.back() == '\\')
            path.remove_suffix(1);
        normal = path;
        return path.empty() || validKeyNames(path, 0);
    }

    // Calls use(name) for each name of a path in normal form, from the top, until it
    // gives false; false then.
    template <class Use>
    bool forEachKeyName(std::string_view normal, Use&& use)
    {
        while (!normal.empty()) {
            const std::size_t cut = normal.find('\\');
            if (!use(normal.substr(0, cut)))
                return false;
            normal.remove_prefix(cut == std::string_view::npos ? normal.size() : cut + 1);
        }
        return true;
    }

    // The names of a key path as views into the text they were read from: a file's
    // headers are split without a copy of each name.
    using KeyPathView = std::vector<std::string_view>;

    bool splitKeyPath(std::string_view path, KeyPathView& names)
    {
        names.clear();
        std::string_view normal;
        if (!normalKeyPath(path, normal))
            return false;
        forEachKeyName(normal, [&](std::string_view name) {
            names.push_back(name);
            return true;
        });
        return true;
    }

    bool isStringType(RegistryValueType type)
    {
        return type == REG_SZ || type == REG_EXPAND_SZ;
    }

    // ---- the tree ------------------------------------------------------------------------

    bool sameName(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        if (a == b)
            return true; // a name mostly comes back as it was written
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (foldAscii(a[i]) != foldAscii(b[i]))
                return false;
        }
        return true;
    }

    // Hash and equality of names without regard to ASCII case, for the name indexes.
    // Both take any text, so that a lookup by a caller's text makes no folded copy of it.
    struct FoldedNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const
        {
            // FNV-1a over the folded bytes.
            std::size_t hash = 14695981039346656037ULL;
            for (const char c : name) {
                hash ^= static_cast<unsigned char>(foldAscii(c));
                hash *= 1099511628211ULL;
            }
            return hash;
        }
    };
    struct FoldedNameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return sameName(a, b); }
    };

    // Entries in the order they were made. Once there are many, an index by name finds
    // one in constant time; a few are searched in turn, which costs less than keeping an
    // index, and most keys hold a few values and sub-keys.
    template <class Entry, class NameOf>
    class OrderedEntries {
    public:
        const std::vector<Entry>& all() const { return entries_; }

        Entry* find(std::string_view name)
        {
            if (index_.empty()) {
                for (Entry& entry : entries_) {
                    if (sameName(NameOf {}(entry), name))
                        return &entry;
                }
                return nullptr;
            }
            const auto it = index_.find(name);
            return it == index_.end() ? nullptr : &entries_[it->second];
        }
        const Entry* find(std::string_view name) const { return const_cast<OrderedEntries*>(this)->find(name); }

        // The name must not be there yet.
        Entry& add(std::string_view name, Entry entry)
        {
            entries_.push_back(std::move(entry));
            if (!index_.empty()) {
                index_.emplace(std::string(name), entries_.size() - 1);
            } else if (entries_.size() >= kIndexFrom) {
                index_.reserve(entries_.size());
                for (std::size_t i = 0; i < entries_.size(); ++i)
                    index_.emplace(std::string(NameOf {}(entries_[i])), i);
            }
            return entries_.back();
        }

        bool remove(std::string_view name)
        {
            const Entry* entry = find(name);
            if (entry == nullptr)
                return false;
            const auto position = static_cast<std::size_t>(entry - entries_.data());
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
            if (!index_.empty()) {
                index_.erase(index_.find(name));
                for (std::size_t i = position; i < entries_.size(); ++i)
                    index_.find(std::string_view(NameOf {}(entries_[i])))->second = i;
            }
            return true;
        }

    private:
        static constexpr std::size_t kIndexFrom = 8;

        std::vector<Entry> entries_;
        std::unordered_map<std::string, std::size_t, FoldedNameHash, FoldedNameEqual> index_;
    };

    struct KeyNode;
    using ValueEntry = std::pair<std::string, RegistryValue>;
    struct ValueEntryName {
        const std::string& operator()(const ValueEntry& entry) const { return entry.first; }
    };
    struct ChildName {
        const std::string& operator()(const std::unique_ptr<KeyNode>& node) const;
    };

    struct KeyNode {
        std::string name;
        OrderedEntries<ValueEntry, ValueEntryName> values;
        OrderedEntries<std::unique_ptr<KeyNode>, ChildName> children;

        KeyNode* child(std::string_view childName) const
        {
            const auto* found = children.find(childName);
            return found == nullptr ? nullptr : found->get();
        }

        KeyNode& ensureChild(std::string_view childName, bool& made)
        {
            if (KeyNode* node = child(childName))
                return *node;
            auto node = std::make_unique<KeyNode>();
            node->name = std::string(childName);
            made = true;
            return *children.add(childName, std::move(node));
        }

        const RegistryValue* value(std::string_view valueName) const
        {
            const ValueEntry* entry = values.find(valueName);
            return entry == nullptr ? nullptr : &entry->second;
        }

        // False when the value was already stored as it is.
        bool setValue(std::string_view valueName, RegistryValue stored)
        {
            if (ValueEntry* entry = values.find(valueName)) {
                if (entry->second.type == stored.type && entry->second.data == stored.data)
                    return false;
                entry->second = std::move(stored);
                return true;
            }
            values.add(valueName, ValueEntry(std::string(valueName), std::move(stored)));
            return true;
        }

        bool removeValue(std::string_view valueName) { return values.remove(valueName); }
        bool removeChild(std::string_view childName) { return children.remove(childName); }
    };

    const std::string& ChildName::operator()(const std::unique_ptr<KeyNode>& node) const
    {
        return node->name;
    }

    const KeyNode* findKey(const KeyNode& top, std::string_view normalPath)
    {
        const KeyNode* node = &top;
        const bool found = forEachKeyName(normalPath, [&](std::string_view name) {
            node = node->child(name);
            return node != nullptr;
        });
        return found ? node : nullptr;
    }

    KeyNode* findKey(KeyNode& top, std::string_view normalPath)
    {
        return const_cast<KeyNode*>(findKey(std::as_const(top), normalPath));
    }

    KeyNode& ensureKey(KeyNode& top, std::string_view normalPath, bool& made)
    {
        KeyNode* node = &top;
        forEachKeyName(normalPath, [&](std::string_view name) {
            node = &node->ensureChild(name, made);
            return true;
        });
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

    // Stops once the text is over the file size limit: a file of deep headers can name
    // far more text than it holds, as each key is written with its whole path.
    // The path is the key's own; its sub-keys lengthen it in place and give it back as
    // it was, so that a deep tree is written without a copy of its paths.
    void appendKey(std::string& out, const KeyNode& node, std::string& path)
    {
        if (out.size() > kMaxFileSize)
            return;
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& [name, value] : node.values.all())
            appendValueLine(out, name, value);
        out += '\n';
        const std::size_t length = path.size();
        for (const auto& child : node.children.all()) {
            path += '\\';
            path += child->name;
            appendKey(out, *child, path);
            path.resize(length);
        }
    }

    // About what a key and its sub-keys take in the file (the escapes in texts aside): the
    // room the text is given at once, so that a deep tree, whose headers repeat every path
    // above them, is not copied over and over as its text grows.
    std::size_t textSizeOf(const KeyNode& node, std::size_t pathLength)
    {
        std::size_t size = pathLength + 4; // "[path]\n" and the blank line after the values
        for (const auto& [name, value] : node.values.all()) {
            size += name.size() + 4;
            size += (isStringType(value.type) || value.type == REG_DWORD) ? value.data.size() + 10
                                                                          : 3 * value.data.size() + 10;
        }
        for (const auto& child : node.children.all())
            size += textSizeOf(*child, pathLength + 1 + child->name.size());
        return size;
    }

    std::string serialize(const KeyNode& top, RegistryRoot root)
    {
        std::string out = root == HKEY_LOCAL_MACHINE ? "; Veltrane registry: HKEY_LOCAL_MACHINE\n\n"
                                                     : "; Veltrane registry: HKEY_CURRENT_USER\n\n";
        std::size_t size = out.size();
        for (const auto& child : top.children.all())
            size += textSizeOf(*child, child->name.size());
        out.reserve(std::min(size, kMaxFileSize + 1));
        std::string path;
        for (const auto& child : top.children.all()) {
            path = child->name;
            appendKey(out, *child, path);
        }
        return out;
    }

    // Reads a quoted text at text[pos], which must be '"'; pos ends after the closing quote.
    bool parseQuoted(std::string_view text, std::size_t& pos, std::string& out)
    {
        if (pos >= text.size() || text[pos] != '"')
            return false;
        ++pos;
        out.clear();
        // The next quote and the next escape, each looked for again once passed.
        std::size_t quote = text.find('"', pos);
        std::size_t escape = text.find('\\', pos);
        while (pos < text.size()) {
            // The plain bytes up to the next quote or escape go in at once.
            if (quote < pos)
                quote = text.find('"', pos);
            if (escape < pos)
                escape = text.find('\\', pos);
            const std::size_t special = std::min({ quote, escape, text.size() });
            out.append(text.substr(pos, special - pos));
            pos = special;
            if (pos == text.size())
                break;
            const char c = text[pos++];
            if (c == '"')
                return true;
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
        out.reserve(text.size() / 3 + 1);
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
        } else if (startsWith(rest, "multi:")) {
            // The readable form of a multi-string: its texts, quoted, separated by commas.
            // An empty text would end the list early, so it is refused, as is a zero byte.
            rest = trim(rest.substr(6));
            value.type = REG_MULTI_SZ;
            value.data.clear();
            std::string item;
            while (true) {
                end = 0;
                if (!parseQuoted(rest, end, item) || item.empty() || item.find('\0') != std::string::npos)
                    return false;
                value.data += item;
                value.data += '\0';
                rest = trim(rest.substr(end));
                if (rest.empty())
                    break;
                if (rest.front() != ',')
                    return false;
                rest = trim(rest.substr(1));
            }
            value.data += '\0';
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

    // How many of the last header's names a line "[...]" starts with, byte for byte and
    // each followed by '\', and in `length` the bytes they take with the '['. The writer
    // puts each sub-key right after its parent, so that a deep key's header repeats the
    // header before it: that part was read and checked with it and is not read again.
    std::size_t repeatedNames(
        std::string_view line, std::string_view lastInner, const KeyPathView& lastPath, std::size_t& length)
    {
        length = 0;
        if (lastPath.empty() || !line.starts_with('['))
            return 0;
        // The parent's whole path first, the usual case; else name by name.
        if (line.size() > lastInner.size() + 1 && line.compare(1, lastInner.size(), lastInner) == 0
            && line[lastInner.size() + 1] == '\\') {
            length = lastInner.size() + 2;
            return lastPath.size();
        }
        std::size_t pos = 1;
        std::size_t count = 0;
        for (const std::string_view name : lastPath) {
            if (line.size() - pos <= name.size() || line.compare(pos, name.size(), name) != 0
                || line[pos + name.size()] != '\\')
                break;
            pos += name.size() + 1;
            ++count;
        }
        if (count > 0)
            length = pos;
        return count;
    }

    // Reads a header line "[path]" into its path's names and the text between the brackets.
    // Its first `repeated` names, `repeatedLength` bytes with the '[', are the last header's
    // (repeatedNames): only the names after them are checked.
    bool parseHeader(std::string_view line, const KeyPathView& lastPath, std::size_t repeated,
        std::size_t repeatedLength, KeyPathView& components, std::string_view& inner)
    {
        if (line.size() < 2 || line.back() != ']')
            return false;
        inner = line.substr(1, line.size() - 2);
        if (inner.empty() || inner.front() == '\\' || inner.back() == '\\')
            return false;
        if (repeated == 0)
            return splitKeyPath(inner, components);
        // Not empty: the line ends in ']' where the repeated part ends in '\'.
        const std::string_view rest = line.substr(repeatedLength, line.size() - 1 - repeatedLength);
        if (!validKeyNames(rest, repeated))
            return false;
        components.assign(lastPath.begin(), lastPath.begin() + static_cast<std::ptrdiff_t>(repeated));
        forEachKeyName(rest, [&](std::string_view name) {
            components.push_back(name);
            return true;
        });
        return true;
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
        // The last header's path and its keys from the top, and the header being read.
        // Their names are views into the text, and both keep their room from line to line.
        KeyPathView lastPath;
        KeyPathView components;
        std::string_view lastInner;
        std::vector<KeyNode*> lastChain;
        // A value line's name, which keeps its room from line to line too.
        std::string name;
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
            // The part of a header that repeats the last one is clean already.
            std::size_t repeatedLength = 0;
            const std::size_t repeated = repeatedNames(line, lastInner, lastPath, repeatedLength);
            if (line.size() > kMaxLineLength || !isCleanLine(line.substr(repeatedLength))) {
                // A header we cannot read still ends the key before it: its values must
                // not land in that key.
                if (trim(line.substr(0, 64)).starts_with('['))
                    current = nullptr;
                bad();
                continue;
            }
            line = trim(line);
            if (line.empty() || line.front() == ';' || line == "Windows Registry Editor Version 5.00"
                || line == "REGEDIT4")
                continue;
            if (line.front() == '[') {
                std::string_view inner;
                if (parseHeader(line, lastPath, repeated, repeatedLength, components, inner)) {
                    // Start below the keys this header shares with the last one: the
                    // writer puts each sub-key after its parent, so deep keys cost no
                    // walk from the top.
                    std::size_t shared = repeated;
                    while (shared < components.size() && shared < lastPath.size()
                        && sameName(components[shared], lastPath[shared]))
                        ++shared;
                    lastChain.resize(shared);
                    KeyNode* node = shared == 0 ? &top : lastChain.back();
                    for (std::size_t i = shared; i < components.size(); ++i) {
                        bool made = false;
                        node = &node->ensureChild(components[i], made);
                        lastChain.push_back(node);
                    }
                    lastPath.swap(components);
                    lastInner = inner;
                    current = node;
                } else {
                    // The values below belong to a key we cannot name: drop them too.
                    current = nullptr;
                    bad();
                }
                continue;
            }
            RegistryValue value;
            if (current == nullptr || !parseValueLine(line, name, value)) {
                bad();
                continue;
            }
            current->setValue(name, std::move(value));
        }
    }

    // ---- files ---------------------------------------------------------------------------

    std::mutex g_policyMutex;
    AdministratorPolicy g_administratorPolicy;

    std::atomic<RegistryWriteFault> g_writeFault { RegistryWriteFault::None };

    // The content last reported as damaged, per file, so each damage is reported once.
    std::mutex g_reportMutex;
    std::map<std::string, std::string> g_reportedDamage;

    void reportOnce(const std::string& path, const std::string& signature, const std::string& message)
    {
        {
            std::lock_guard lock(g_reportMutex);
            auto [it, inserted] = g_reportedDamage.try_emplace(path, signature);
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
        std::lock_guard lock(g_reportMutex);
        g_reportedDamage.erase(path);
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

    RegResult resultOfErrno(int error)
    {
        return (error == EACCES || error == EPERM || error == EROFS) ? RegResult::AccessDenied
                                                                     : RegResult::WriteFailed;
    }

    // Follows symbolic links from path to the file they name, which need not exist yet
    // (a dangling link names the file to make). A relative link counts from its folder.
    // linkOwners, when given, receives the owner of each link on the way.
    bool resolveLinks(
        const std::string& path, std::string& target, int& error, std::vector<uid_t>* linkOwners = nullptr)
    {
        target = path;
        for (int hops = 0; hops < 40; ++hops) {
            struct stat info;
            if (::lstat(target.c_str(), &info) != 0) {
                if (errno == ENOENT)
                    return true;
                error = errno;
                return false;
            }
            if (!S_ISLNK(info.st_mode))
                return true;
            if (linkOwners != nullptr)
                linkOwners->push_back(info.st_uid);
            std::vector<char> text(static_cast<std::size_t>(std::max<off_t>(info.st_size, 255)) + 1);
            const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) {
                error = n < 0 ? errno : ENAMETOOLONG;
                return false;
            }
            const std::string next(text.data(), static_cast<std::size_t>(n));
            target = next[0] == '/' ? next : PathFolder(target) + "/" + next;
        }
        error = ELOOP;
        return false;
    }

    // The owner other than the user the program runs as of a link on the way from path
    // to its file, or of that file (of its folder while it is missing); nothing when path
    // is no link or all of them are ours. Writing through such a link would have this
    // program replace another user's file (a system file, when it runs as root under
    // settings that another user can link) and make its backup and lock file beside it.
    std::optional<uid_t> foreignOwnerOnTheWay(const std::string& path)
    {
        std::string target;
        int error = 0;
        std::vector<uid_t> linkOwners;
        if (!resolveLinks(path, target, error, &linkOwners) || linkOwners.empty())
            return std::nullopt;
        const uid_t us = ::geteuid();
        for (const uid_t owner : linkOwners)
            if (owner != us)
                return owner;
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 && ::stat(PathFolder(target).c_str(), &info) != 0)
            return std::nullopt;
        if (info.st_uid != us)
            return info.st_uid;
        return std::nullopt;
    }

    // What tells one content of a file from the next without reading it.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified {};
        timespec changed {};

        bool operator==(const FileStamp& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
                && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
        }
    };

    FileStamp stampOf(const struct stat& info)
    {
        return { info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
    }

    // File systems keep modification times in steps (a clock tick, or up to two seconds),
    // so an edit made in the same step as the last one may leave the stamp as it was. A
    // stamp older than this, taken before the content was read, shows any later edit.
    constexpr time_t kStampStepSeconds = 2;

    bool stampSettledAt(const FileStamp& stamp, const timespec& now)
    {
        return now.tv_sec - stamp.modified.tv_sec > kStampStepSeconds;
    }

    // A root's file as this process last read or wrote it. The registry is used through
    // this copy; before each use the file's stamp is checked, so a change by another
    // process (or a hand edit) is read at the next use. While the stamp is too recent to
    // tell, the content is read and compared by its hash instead of parsed again.
    struct LoadedRoot {
        bool loaded = false;
        std::string path; // the path it was read for (the environment may change it)
        std::string target; // the file behind the path's symbolic links
        int error = 0; // not 0: the file is there but cannot be read; nothing is written to it
        bool exists = false;
        FileStamp stamp;
        mode_t mode = 0;
        std::size_t contentHash = 0;
        bool settled = false;
        bool damaged = false; // not read in full: the original is kept as a backup before it is replaced
        KeyNode top;
    };

    // Guards both roots' copies and the texts given in place of their files
    // (SetRegistryRootText); the lock file beside each file serialises processes.
    std::mutex g_registryMutex;
    LoadedRoot g_loadedRoots[2];
    std::optional<std::string> g_givenTexts[2];

    void keepEmpty(LoadedRoot& kept)
    {
        kept.loaded = true;
        kept.error = 0;
        kept.exists = false;
        kept.damaged = false;
        kept.settled = false;
        kept.top = KeyNode {};
    }

    void keepUnreadable(LoadedRoot& kept, int error, bool notRegular)
    {
        keepEmpty(kept);
        kept.exists = true;
        kept.error = error;
        const std::string why = notRegular ? std::string("it is not a regular file") : std::strerror(error);
        reportOnce(kept.path, "error:" + std::to_string(error),
            "VL:Registry file " + kept.path + " cannot be read (" + why + "); it reads as empty and is not written");
    }

    // Reads at most the size limit and one byte more, so that an oversized file is noticed.
    bool readText(int fd, std::string& text, int& error)
    {
        char chunk[65536];
        while (text.size() <= kMaxFileSize) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                return false;
            }
            if (n == 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Parses a file's content into the kept tree and reports damage once per content.
    void parseIntoKept(LoadedRoot& kept, std::string text)
    {
        bool cut = false;
        if (text.size() > kMaxFileSize) {
            // Keep whole lines only.
            text.resize(kMaxFileSize);
            const std::size_t lastLineEnd = text.rfind('\n');
            text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
            cut = true;
        }
        kept.top = KeyNode {};
        ParseReport report;
        parseText(text, kept.top, report);
        kept.damaged = report.badLines > 0 || cut;
        if (!kept.damaged) {
            forgetDamage(kept.path);
            return;
        }
        std::string message = "VL:Registry file " + kept.path + " is damaged:";
        if (report.badLines > 0) {
            message += " skipped " + std::to_string(report.badLines) + " bad line(s), the first at line "
                + std::to_string(report.firstBadLine) + ";";
        }
        if (cut)
            message += " read only its first " + std::to_string(kMaxFileSize >> 20) + " MiB;";
        message += " the good lines are kept";
        const std::string signature = std::to_string(text.size()) + ":"
            + std::to_string(std::hash<std::string_view> {}(text)) + (cut ? ":cut" : "");
        reportOnce(kept.path, signature, message);
    }

    // Brings the kept copy of a root up to its file. A missing file is an empty registry;
    // an unreadable one, or one that is no regular file, reads as empty and is never
    // replaced; a damaged one gives what could be read, and a trace line once.
    void refresh(LoadedRoot& kept, const std::string& path)
    {
        if (kept.loaded && kept.path != path)
            kept = LoadedRoot {};
        kept.path = path;
        kept.target = path;
        if (path.empty()) {
            keepEmpty(kept);
            return;
        }
        int error = 0;
        std::string target;
        if (!resolveLinks(path, target, error)) {
            keepUnreadable(kept, error, false);
            return;
        }
        kept.target = target;
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Non-blocking, so that a FIFO in the file's place cannot hang the reader.
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = errno;
            if (error == ENOENT) {
                keepEmpty(kept);
                forgetDamage(path);
            } else {
                keepUnreadable(kept, error, false);
            }
            return;
        }
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            error = errno;
            ::close(fd);
            keepUnreadable(kept, error, false);
            return;
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            keepUnreadable(kept, EINVAL, true);
            return;
        }
        const FileStamp stamp = stampOf(info);
        const bool sameStamp = kept.loaded && kept.exists && kept.error == 0 && kept.stamp == stamp;
        if (sameStamp && kept.settled) {
            ::close(fd);
            return;
        }
        std::string text;
        const bool read = readText(fd, text, error);
        ::close(fd);
        if (!read) {
            keepUnreadable(kept, error, false);
            return;
        }
        const std::size_t hash = std::hash<std::string_view> {}(text);
        const bool sameContent = sameStamp && kept.contentHash == hash;
        kept.loaded = true;
        kept.exists = true;
        kept.error = 0;
        kept.stamp = stamp;
        kept.mode = info.st_mode & 07777;
        kept.contentHash = hash;
        kept.settled = stampSettledAt(stamp, now);
        if (!sameContent)
            parseIntoKept(kept, std::move(text));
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
        const std::string parent = PathFolder(folder);
        if (parent != folder && !ensureFolder(parent, mode))
            return false;
        return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
    }

    bool folderExists(const std::string& folder)
    {
        struct stat info;
        return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    // How long a change waits for another process's lock on the settings file; after
    // that it is not written. Tests shorten it.
    std::atomic<int> g_lockWaitMs { kDefaultRegistryLockWaitMs };
    // Set by a terminate request (from a signal handler): no change waits any more.
    std::atomic<bool> g_lockWaitsCancelled { false };
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    // Files whose lock another process held past a whole wait: later changes try once
    // and do not wait again until the lock is free. Under g_registryMutex.
    std::set<std::string> g_lockHeldElsewhere;

    enum class LockOutcome { Taken, Busy, Failed };

    // Takes the lock file's exclusive lock. Another process may hold it for as long as it
    // likes: the change then waits a bounded time, or not at all once a terminate is
    // requested, and is dropped (the settings are still read), with a trace line.
    LockOutcome takeLock(int fd, const std::string& path)
    {
        auto tryOnce = [fd]() {
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR)
                    continue;
                return errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Failed;
            }
            return LockOutcome::Taken;
        };
        LockOutcome outcome = tryOnce();
        const bool heldBefore = g_lockHeldElsewhere.contains(path);
        if (outcome == LockOutcome::Busy && !heldBefore && !g_lockWaitsCancelled.load()) {
            const int waitMs = g_lockWaitMs.load();
            OutputDebugLine("VL:Registry file " + path + " is locked by another process; waiting up to "
                + std::to_string(waitMs) + " ms");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            while (outcome == LockOutcome::Busy && !g_lockWaitsCancelled.load()
                && std::chrono::steady_clock::now() < deadline) {
                const timespec slice { 0, 20 * 1000 * 1000 };
                ::nanosleep(&slice, nullptr);
                outcome = tryOnce();
            }
        }
        if (outcome == LockOutcome::Taken) {
            if (heldBefore) {
                g_lockHeldElsewhere.erase(path);
                OutputDebugLine("VL:Registry file " + path + " is free again; changes are written");
            }
        } else if (outcome == LockOutcome::Busy && !heldBefore) {
            g_lockHeldElsewhere.insert(path);
            OutputDebugLine("VL:Registry file " + path
                + " stays locked by another process; changes are not written until it is free (the settings are"
                  " still read)");
        }
        return outcome;
    }

    // The temporary files of a settings file and of its backup: "." + its name + ".tmp-"
    // and ".tmp-bak-", then six random letters or digits.
    std::string tempPrefix(const std::string& target, const std::string& kind = {})
    {
        return "." + PathBaseName(target) + ".tmp-" + kind;
    }

    // Under the lock no other writer is busy, so any temporary file left is a crashed
    // writer's and can go.
    void removeStaleTemporaries(const std::string& folder, const std::string& target)
    {
        ClearAbandonedTemporaries(folder, tempPrefix(target), std::chrono::seconds(0));
        ClearAbandonedTemporaries(folder, tempPrefix(target, "bak-"), std::chrono::seconds(0));
    }

    // How a settings file or its backup is written: whole, with mode, replacing the old
    // one; its temporaries are cleared under the lock, not by the write.
    WholeFileOptions settingsWrite(const std::string& target, mode_t mode, const std::string& kind = {})
    {
        WholeFileOptions how;
        how.naming = FileNaming::Replace;
        how.mode = mode;
        how.tempPrefix = tempPrefix(target, kind);
        how.clearAbandonedAfter.reset();
        return how;
    }

    // Copies the file that is about to be replaced, whole, to the one backup beside it.
    int keepBackup(const std::string& target, mode_t mode)
    {
        const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (source < 0)
            return errno;
        const WholeFileResult written = WriteWholeFile(target + ".bak", settingsWrite(target, mode, "bak-"),
            [source](int out, std::string&) { return CopyAll(source, out); });
        ::close(source);
        return written.ErrorNumber();
    }

    // Writes the kept tree to its file: a temporary file in the same folder, flushed and
    // renamed over the old one (the target of a link, so the link stays). A file that
    // was not read in full is first kept as the backup. The file is never more open than
    // modeCap.
    RegResult saveKept(LoadedRoot& kept, RegistryRoot root, mode_t modeCap)
    {
        const std::string text = serialize(kept.top, root);
        if (text.size() > kMaxFileSize)
            return RegResult::InvalidArgument;
        const std::string& target = kept.target;
        const mode_t mode = (kept.exists ? kept.mode : modeCap) & modeCap;
        if (kept.exists && kept.damaged) {
            const int error = keepBackup(target, mode);
            if (error != 0) {
                OutputDebugLine("VL:Registry file " + kept.path + " was not read in full and no backup of it could be made ("
                    + std::strerror(error) + "); it is left as it is");
                return resultOfErrno(error);
            }
            OutputDebugLine("VL:Registry file " + kept.path + " was not read in full; the original is kept as "
                + target + ".bak");
        }
        WholeFileOptions how = settingsWrite(target, mode);
        how.stopBeforeRename = g_writeFault.load() == RegistryWriteFault::StopBeforeRename;
        const WholeFileResult written = WriteWholeFile(
            target, how, [&text](int out, std::string&) { return WriteAll(out, text.data(), text.size()); });
        if (!written.ok)
            return how.stopBeforeRename ? RegResult::WriteFailed : resultOfErrno(written.ErrorNumber());
        if (written.unflushedFolder != 0)
            OutputDebugLine("VL:Registry file " + kept.path + " was written, but its folder could not be flushed ("
                + std::strerror(written.unflushedFolder) + ")");
        struct stat info;
        if (::stat(target.c_str(), &info) == 0) {
            kept.exists = true;
            kept.stamp = stampOf(info);
            kept.mode = info.st_mode & 07777;
            kept.contentHash = std::hash<std::string_view> {}(text);
            kept.settled = false;
            kept.damaged = false;
        } else {
            kept.loaded = false; // read it again at the next use
        }
        forgetDamage(kept.path);
        return RegResult::Ok;
    }

    // Brings the root's copy up to date, lets change alter it and writes it back when it
    // did, all under the lock file, so that another process's last change is kept.
    RegResult changeRegistry(RegistryRoot root, const std::function<RegResult(KeyNode&, bool&)>& change)
    {
        const std::string path = RegistryFilePath(root);
        if (path.empty())
            return RegResult::WriteFailed;
        const mode_t fileMode = root == HKEY_LOCAL_MACHINE ? 0644 : 0600;
        const mode_t folderMode = root == HKEY_LOCAL_MACHINE ? 0755 : 0700;

        std::lock_guard guard(g_registryMutex);
        if (g_givenTexts[root])
            return RegResult::WriteFailed;
        LoadedRoot& kept = g_loadedRoots[root];
        refresh(kept, path);
        if (kept.error != 0)
            return resultOfErrno(kept.error);
        const std::string target = kept.target;
        const std::string folder = PathFolder(target);
        const auto refusedLink = [&] {
            const std::optional<uid_t> owner = foreignOwnerOnTheWay(path);
            if (owner)
                reportOnce(path + " (link)", "foreign-owner:" + std::to_string(*owner) + ":" + target,
                    "VL:Registry file " + path + " is a link to " + target + ", and user " + std::to_string(*owner)
                        + " owns a link on the way or what it leads to; it is not written");
            return owner.has_value();
        };
        if (target != path && refusedLink())
            return RegResult::AccessDenied;
        // The settings' own folder is made when missing; the folder of a link's target
        // is not: a link left dangling must not make the program build folders elsewhere.
        if (target != path && !folderExists(folder)) {
            reportOnce(path + " (link)", "missing-target-folder",
                "VL:Registry file " + path + " is a link to " + target
                    + ", whose folder does not exist; it is not written");
            return RegResult::WriteFailed;
        }
        if (!ensureFolder(folder, folderMode))
            return resultOfErrno(errno);
        const std::string lockPath = target + ".lock";
        // Never through a link: the lock file is made beside the settings, nowhere else.
        const int lockFd
            = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, fileMode);
        if (lockFd < 0) {
            const int error = errno;
            reportOnce(lockPath, "open:" + std::to_string(error),
                "VL:Registry lock file " + lockPath + " cannot be opened (" + std::strerror(error)
                    + "); the settings are read but not written");
            return resultOfErrno(error);
        }
        const LockOutcome locked = takeLock(lockFd, path);
        if (locked != LockOutcome::Taken) {
            ::close(lockFd);
            return locked == LockOutcome::Busy ? RegResult::WriteFailed : resultOfErrno(errno);
        }
        forgetDamage(lockPath);
        removeStaleTemporaries(folder, target);

        RegResult result = RegResult::WriteFailed;
        refresh(kept, path);
        if (kept.error != 0) {
            result = resultOfErrno(kept.error);
        } else if (kept.target == target && target != path && refusedLink()) {
            // Made a link of another user's while the lock was taken.
            result = RegResult::AccessDenied;
        } else if (kept.target == target) {
            bool changed = false;
            result = change(kept.top, changed);
            if (changed) {
                if (result == RegResult::Ok)
                    result = saveKept(kept, root, fileMode);
                // The copy must not keep a change that its file lacks.
                if (result != RegResult::Ok)
                    kept.loaded = false;
            }
        }
        ::close(lockFd); // releases the lock
        return result;
    }

    // Hands the root's up-to-date tree to use, under the registry's mutex.
    template <class Use>
    RegResult withTree(RegistryRoot root, Use&& use)
    {
        std::lock_guard guard(g_registryMutex);
        LoadedRoot& kept = g_loadedRoots[root];
        if (!g_givenTexts[root]) {
            refresh(kept, RegistryFilePath(root));
        } else if (!kept.loaded) {
            // Parsed once; SetRegistryRootText drops the copy when the text changes.
            keepEmpty(kept);
            kept.path = RegistryFilePath(root) + " (given text)";
            parseIntoKept(kept, *g_givenTexts[root]);
        }
        return use(static_cast<const KeyNode&>(kept.top));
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
    std::lock_guard lock(g_policyMutex);
    return std::exchange(g_administratorPolicy, std::move(policy));
}

bool IsAdministrator()
{
    AdministratorPolicy policy;
    {
        std::lock_guard lock(g_policyMutex);
        policy = g_administratorPolicy;
    }
    return policy ? policy() : ::geteuid() == 0;
}

void SetRegistryWriteFault(RegistryWriteFault fault)
{
    g_writeFault.store(fault);
}

int SetRegistryLockWait(int milliseconds)
{
    return g_lockWaitMs.exchange(std::max(milliseconds, 0));
}

void CancelRegistryLockWaits()
{
    g_lockWaitsCancelled.store(true);
}

void ResumeRegistryLockWaitsForTests()
{
    g_lockWaitsCancelled.store(false);
    std::lock_guard guard(g_registryMutex);
    g_lockHeldElsewhere.clear();
}

void SetRegistryRootText(RegistryRoot root, std::optional<std::string> text)
{
    if (!validRoot(root))
        return;
    std::lock_guard guard(g_registryMutex);
    g_givenTexts[root] = std::move(text);
    // The copy goes now: the next use reads the file or the new text.
    g_loadedRoots[root] = LoadedRoot {};
}

std::optional<std::string> RewriteRegistryText(std::string_view text, RegistryRoot root, std::size_t& badLines)
{
    KeyNode top;
    ParseReport report;
    parseText(text, top, report);
    badLines = report.badLines;
    std::string written = serialize(top, root);
    if (written.size() > kMaxFileSize)
        return std::nullopt;
    return written;
}

// ---- RegistryKey ---------------------------------------------------------------------------

RegistryKey::RegistryKey(RegistryRoot root, std::string path, RegistryAccess access)
    : root_(root)
    , path_(std::move(path))
    , access_(access)
{
}

RegResult RegistryKey::open(RegistryRoot root, std::string_view path, RegistryAccess access, bool create,
    std::unique_ptr<RegistryKey>& key)
{
    key.reset();
    std::string_view normal;
    if (!validRoot(root) || !normalKeyPath(path, normal))
        return RegResult::InvalidArgument;
    if ((access & kWriteRights) != 0 && !mayWrite(root))
        return RegResult::AccessDenied;
    const RegResult found = withTree(root, [&](const KeyNode& top) {
        return findKey(top, normal) == nullptr ? RegResult::NotFound : RegResult::Ok;
    });
    if (found != RegResult::Ok) {
        if (!create)
            return RegResult::NotFound;
        if (!mayWrite(root))
            return RegResult::AccessDenied;
        const RegResult made = changeRegistry(root, [&](KeyNode& tree, bool& changed) {
            ensureKey(tree, normal, changed);
            return RegResult::Ok;
        });
        if (made != RegResult::Ok)
            return made;
    }
    key.reset(new RegistryKey(root, std::string(normal), access));
    return RegResult::Ok;
}

namespace {

    // The read-only queries of an open key: check the right they need and hand the key's
    // node in the root's up-to-date tree to `use`.
    template <class Use>
    RegResult queryKey(
        RegistryRoot root, std::string_view normalPath, RegistryAccess access, RegistryAccess needed, Use&& use)
    {
        if ((access & needed) == 0)
            return RegResult::AccessDenied;
        return withTree(root, [&](const KeyNode& top) {
            const KeyNode* node = findKey(top, normalPath);
            if (node == nullptr)
                return RegResult::KeyDeleted;
            return use(*node);
        });
    }

} // namespace

RegResult RegistryKey::queryValue(
    std::string_view name, RegistryValueType& type, std::span<uint8_t> buffer, std::size_t& size) const
{
    // Copied straight from the tree into the buffer: a large value is not copied twice.
    return queryKey(root_, path_, access_, KEY_QUERY_VALUE, [&](const KeyNode& node) {
        const RegistryValue* stored = node.value(name);
        if (stored == nullptr)
            return RegResult::NotFound;
        const bool terminated = isStringType(stored->type);
        type = stored->type;
        size = stored->data.size() + (terminated ? 1 : 0);
        if (buffer.empty())
            return RegResult::Ok;
        if (buffer.size() < size)
            return RegResult::MoreData;
        std::copy(stored->data.begin(), stored->data.end(), buffer.begin());
        if (terminated)
            buffer[stored->data.size()] = 0;
        return RegResult::Ok;
    });
}

RegResult RegistryKey::getValue(std::string_view name, RegistryValue& value) const
{
    return queryKey(root_, path_, access_, KEY_QUERY_VALUE, [&](const KeyNode& node) {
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
    if (path_.empty() || name.size() > kRegistryMaxValueNameLength
        || data.size() > kRegistryMaxValueSize)
        return RegResult::InvalidArgument;
    return changeRegistry(root_, [&](KeyNode& top, bool& changed) {
        KeyNode* node = findKey(top, path_);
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
        KeyNode* node = findKey(top, path_);
        if (node == nullptr)
            return RegResult::KeyDeleted;
        changed = node->removeValue(name);
        return changed ? RegResult::Ok : RegResult::NotFound;
    });
}

RegResult RegistryKey::subKeyNames(std::vector<std::string>& names) const
{
    names.clear();
    return queryKey(root_, path_, access_, KEY_ENUMERATE_SUB_KEYS, [&](const KeyNode& node) {
        for (const auto& child : node.children.all())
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
    return queryKey(root_, path_, access_, KEY_QUERY_VALUE, [&](const KeyNode& node) {
        for (const auto& entry : node.values.all())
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
    std::string_view normal;
    if (!validRoot(root_) || !normalKeyPath(path, normal) || normal.empty()) {
        lastError_ = RegResult::InvalidArgument;
        return false;
    }
    if (!mayWrite(root_)) {
        lastError_ = RegResult::AccessDenied;
        return false;
    }
    const std::size_t cut = normal.rfind('\\');
    const std::string_view parentPath = cut == std::string_view::npos ? std::string_view() : normal.substr(0, cut);
    const std::string_view last = cut == std::string_view::npos ? normal : normal.substr(cut + 1);
    lastError_ = changeRegistry(root_, [&](KeyNode& top, bool& changed) {
        KeyNode* parent = findKey(top, parentPath);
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
