// The registry layer: values, keys, roots and rights, and the file it keeps them in.

#include "platform/Registry.h"
#include "registry_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;

    // Returns the entry names of one folder, sorted, because directory_iterator gives no fixed
    // order. Tests can then compare against a literal vector. It throws if the folder does not
    // exist.
    std::vector<std::string> filesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    using RegistryTest = RegistryFixture;

    TEST_F(RegistryTest, FilePathsFollowOverridesThenXdgThenHome)
    {
        // The fixture points both roots at its own files, here checked before the override
        // variables are removed.
        EXPECT_EQ(RegistryFilePath(HKEY_CURRENT_USER), userFile_);
        EXPECT_EQ(RegistryFilePath(HKEY_LOCAL_MACHINE), systemFile_);

        saveEnv("XDG_CONFIG_HOME");
        saveEnv("HOME");
        unsetenv("VELTRANE_USER_REG");
        unsetenv("VELTRANE_SYSTEM_REG");
        setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
        setenv("HOME", "/home/someone", 1);
        // With no overrides, the user file goes under XDG_CONFIG_HOME; the system file is fixed
        // under /etc.
        EXPECT_EQ(RegistryFilePath(HKEY_CURRENT_USER), "/xdg/config/veltrane/user.reg");
        EXPECT_EQ(RegistryFilePath(HKEY_LOCAL_MACHINE), "/etc/veltrane/system.reg");
        // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
        setenv("XDG_CONFIG_HOME", "relative", 1);
        // The relative value is skipped for HOME's .config. Unsetting the variable afterwards
        // gives the same path.
        EXPECT_EQ(RegistryFilePath(HKEY_CURRENT_USER), "/home/someone/.config/veltrane/user.reg");
        unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(RegistryFilePath(HKEY_CURRENT_USER), "/home/someone/.config/veltrane/user.reg");
    }

    TEST_F(RegistryTest, TextsRoundTripByteExactAndStayOneLineEach)
    {
        // All 256 byte values from 0 to 255 in order, so zero, every control byte and every high
        // byte must survive the file.
        std::string everyByte;
        for (int c = 0; c < 256; ++c)
            everyByte += static_cast<char>(c);
        // Names as well as texts must survive the file. The last name holds quotes, a backslash
        // and a line break. InvalidUtf8 holds bytes that are not valid UTF-8, which the writer
        // must keep byte for byte.
        const std::vector<std::pair<std::string, std::string>> cases = {
            { "Plain", "English" },
            { "Empty", "" },
            { "Japanese", "日本語の設定値（テスト）" },
            { "QuotesAndBackslashes", "C:\\Program Files\\\"Quintar\"\\ \\\\server\\share\\" },
            { "LineBreaks", "first\nsecond\r\nthird\rfourth\tfifth\n" },
            { "LooksLikeSyntax", "[Software\\Other]\n\"x\"=\"y\"\n; comment" },
            { "EscapeLookalikes", "\\n \\x41 \\\" \\" },
            { "SpacesAround", "  padded  " },
            { "EveryByte", everyByte },
            { "InvalidUtf8", "\xC3\x28 \xED\xA0\x80 \xF4\x90\x80\x80 \xFF" },
            { "値の名前", "名前も日本語" },
            { "Name \"with\" quotes\\and\nbreak", "value" },
        };
        {
            // Written in a scope of its own, so the reading below goes through a separate Registry
            // object.
            Registry registry;
            ASSERT_TRUE(registry.openKey(kSettingsKey, true));
            for (const auto& [name, text] : cases)
                ASSERT_EQ(registry.writeString(name, text), RegResult::Ok) << name;
        }

        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        for (const auto& [name, text] : cases) {
            // Set before each read, so a read that returned Ok without filling the text would be
            // caught.
            std::string read = "unchanged";
            EXPECT_EQ(registry.readString(name, read), RegResult::Ok) << name;
            EXPECT_EQ(read, text) << name;
        }

        // The file is valid text: one header, one line per value, no raw control bytes.
        const std::string file = readFile(userFile_);
        // No byte below 0x20 other than '\n' may reach the file, so every tab, carriage return,
        // line break and zero above must be escaped. Bytes of 0x80 and up may stay raw.
        for (char c : file)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "raw control byte in file";
        // Counts the lines that begin with a quote, that is, one per value.
        std::size_t valueLines = 0;
        std::size_t start = 0;
        while (start < file.size()) {
            const std::size_t end = file.find('\n', start);
            const std::string line = file.substr(start, end - start);
            if (!line.empty() && line[0] == '"')
                ++valueLines;
            start = end + 1;
        }
        // One line per case means that no line break in a name or text split its line in the file.
        EXPECT_EQ(valueLines, cases.size());
        // The key's header is present in the file, written in the same form the reader expects.
        EXPECT_NE(file.find("[Software\\Quintar\\QuintarLAN]\n"), std::string::npos);
        // Valid UTF-8 is written raw, not escaped.
        EXPECT_NE(file.find("\"Japanese\"=\"日本語の設定値（テスト）\"\n"), std::string::npos);
        EXPECT_TRUE(damageReports().empty());
    }

    TEST_F(RegistryTest, ValueTypesAreKeptAndCheckedOnRead)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        // The %TEMP% in a plain string is stored literally; writeString does not expand it.
        ASSERT_EQ(registry.writeString("Sz", "%TEMP%\\a"), RegResult::Ok);
        ASSERT_EQ(registry.writeExpandString("Expand", "%TEMP%\\b"), RegResult::Ok);
        // Stored as REG_DWORD with 4 little-endian bytes: 0x12345678 becomes 78 56 34 12. In the
        // file it is written as the hex text 12345678.
        ASSERT_EQ(registry.writeInteger("Number", 0x12345678u), RegResult::Ok);
        RegistryKey* key = registry.currentKey();
        ASSERT_NE(key, nullptr);
        // The explicit length of 9 keeps the zeros. Each text ends with a zero, and a final zero
        // ends the list.
        const std::string multi("one\0two\0\0", 9);
        ASSERT_EQ(key->setValue("Multi", REG_MULTI_SZ, multi), RegResult::Ok);
        ASSERT_EQ(key->setValue("Binary", REG_BINARY, std::string("\x00\x01\xFF", 3)), RegResult::Ok);
        // setValue keeps a 2-byte REG_DWORD as given. readInteger later refuses it with WrongType,
        // because it is not 4 bytes.
        ASSERT_EQ(key->setValue("OddDword", REG_DWORD, "ab"), RegResult::Ok);

        Registry reader;
        ASSERT_TRUE(reader.openKey(kSettingsKey, false));
        struct Expected {
            const char* name;
            RegistryValueType type;
            std::string data;
        };
        const std::vector<Expected> expected = {
            { "Sz", REG_SZ, "%TEMP%\\a" },
            { "Expand", REG_EXPAND_SZ, "%TEMP%\\b" },
            { "Number", REG_DWORD, std::string("\x78\x56\x34\x12", 4) },
            { "Multi", REG_MULTI_SZ, multi },
            { "Binary", REG_BINARY, std::string("\x00\x01\xFF", 3) },
            { "OddDword", REG_DWORD, "ab" },
        };
        for (const Expected& e : expected) {
            RegistryValue value;
            ASSERT_EQ(reader.currentKey()->getValue(e.name, value), RegResult::Ok) << e.name;
            EXPECT_EQ(value.type, e.type) << e.name;
            EXPECT_EQ(value.data, e.data) << e.name;
        }

        std::string text = "unchanged";
        // readString also accepts REG_EXPAND_SZ and returns it unexpanded.
        EXPECT_EQ(reader.readString("Expand", text), RegResult::Ok);
        EXPECT_EQ(text, "%TEMP%\\b");
        text = "unchanged";
        // From here, text holds "unchanged" through a WrongType and a NotFound, which shows that
        // neither failed read writes to it.
        EXPECT_EQ(reader.readString("Number", text), RegResult::WrongType);
        EXPECT_EQ(reader.readString("Missing", text), RegResult::NotFound);
        EXPECT_EQ(text, "unchanged");
        uint32_t number = 0;
        EXPECT_EQ(reader.readInteger("Number", number), RegResult::Ok);
        EXPECT_EQ(number, 0x12345678u);
        EXPECT_EQ(reader.readInteger("Sz", number), RegResult::WrongType);
        EXPECT_EQ(reader.readInteger("OddDword", number), RegResult::WrongType);

        const std::string file = readFile(userFile_);
        // The expand form prefixes the quoted text, with its backslash doubled as in any string.
        // Binary data and multi-strings are written as comma-separated lowercase hex pairs, and
        // multi-strings carry hex(7).
        EXPECT_NE(file.find("\"Expand\"=expand:\"%TEMP%\\\\b\"\n"), std::string::npos);
        EXPECT_NE(file.find("\"Number\"=dword:12345678\n"), std::string::npos);
        EXPECT_NE(file.find("\"Binary\"=hex:00,01,ff\n"), std::string::npos);
        EXPECT_NE(file.find("\"Multi\"=hex(7):6f,6e,65,00,74,77,6f,00,00\n"), std::string::npos);
    }

    TEST_F(RegistryTest, ReadableMultiStringFormIsReadAndWrittenBackAsHex)
    {
        using namespace std::string_literals;
        struct Case {
            const char* fault;
            std::string line;
            std::optional<std::string> data; // nullopt: the line is damage and the value is not there
        };
        // The readable form is multi: followed by comma-separated quoted texts. The data is each
        // text plus a zero, then a final zero. An empty text, or a zero byte from an escape, is
        // refused, because a zero there would end the list early.
        const std::vector<Case> cases = {
            { "texts in order, each ended by a zero, and a final zero",
                R"("M"=multi:"USB\\Class_07&SubClass_01","USB\\Class_07")",
                "USB\\Class_07&SubClass_01\0USB\\Class_07\0\0"s },
            { "blanks around the commas", R"("M"=multi: "a" , "b")", "a\0b\0\0"s },
            { "UTF-8 and escapes", R"("M"=multi:"日本\"x\"")", "日本\"x\"\0\0"s },
            { "no texts", R"("M"=multi:)", std::nullopt },
            { "an empty text would end the list early", R"("M"=multi:"a","","b")", std::nullopt },
            { "a zero byte inside a text", R"("M"=multi:"a\x00b")", std::nullopt },
            { "a trailing comma", R"("M"=multi:"a",)", std::nullopt },
            { "texts without a comma", R"("M"=multi:"a" "b")", std::nullopt },
            { "a text cut short", R"("M"=multi:"a","b)", std::nullopt },
        };
        for (const Case& c : cases) {
            // Each case is a one-key file, opened directly for reading through RegistryKey::open.
            writeFile(userFile_, "[K]\n" + c.line + "\n");
            std::unique_ptr<RegistryKey> key;
            ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, "K", KEY_READ, false, key), RegResult::Ok)
                << c.fault;
            RegistryValue value;
            const RegResult result = key->getValue("M", value);
            if (c.data) {
                EXPECT_EQ(result, RegResult::Ok) << c.fault;
                EXPECT_EQ(value.type, REG_MULTI_SZ) << c.fault;
                EXPECT_EQ(value.data, *c.data) << c.fault;
            } else {
                // A refused multi line reads as an absent value, like any other damaged line.
                EXPECT_EQ(result, RegResult::NotFound) << c.fault;
            }
        }
        // Written back in the export's form.
        writeFile(userFile_, "[K]\n\"M\"=multi:\"on\",\"e\"\n");
        Registry registry;
        ASSERT_TRUE(registry.openKey("K", false));
        ASSERT_EQ(registry.writeString("W", "1"), RegResult::Ok);
        EXPECT_NE(readFile(userFile_).find("\"M\"=hex(7):6f,6e,00,65,00,00\n"), std::string::npos);
    }

    TEST_F(RegistryTest, SubKeysAndValuesEnumerateInInsertionOrder)
    {
        Registry registry;
        // The names are chosen so that alphabetical or numeric order would differ from the order
        // of creation: "10" comes before "9", and Zeta comes first.
        for (const char* name : { "Zeta", "Alpha", "Mid", "10", "9", "日本" })
            ASSERT_TRUE(registry.openKey(kSettingsKey + "\\" + name, true)) << name;
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(
            registry.getKeyNames(), (std::vector<std::string> { "Zeta", "Alpha", "Mid", "10", "9", "日本" }));

        // A key made again after its deletion goes to the end.
        ASSERT_TRUE(registry.deleteKey(kSettingsKey + "\\Alpha"));
        ASSERT_TRUE(registry.openKey(kSettingsKey + "\\Alpha", true));
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(
            registry.getKeyNames(), (std::vector<std::string> { "Zeta", "Mid", "10", "9", "日本", "Alpha" }));
        std::string name;
        // enumSubKey counts from zero, so index 1 is Mid. Index 6 is one past the sixth and last
        // name, so it returns NoMoreItems.
        EXPECT_EQ(registry.currentKey()->enumSubKey(1, name), RegResult::Ok);
        EXPECT_EQ(name, "Mid");
        EXPECT_EQ(registry.currentKey()->enumSubKey(6, name), RegResult::NoMoreItems);

        for (const char* value : { "b", "a", "c" })
            ASSERT_EQ(registry.writeString(value, value), RegResult::Ok);
        // Rewriting a's value leaves the order b, a, c unchanged.
        ASSERT_EQ(registry.writeString("a", "rewritten"), RegResult::Ok); // keeps its place
        EXPECT_EQ(registry.getValueNames(), (std::vector<std::string> { "b", "a", "c" }));
    }

    TEST_F(RegistryTest, NamesIgnoreAsciiCaseAndKeepTheirFirstSpelling)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey("Software\\Quintar", true));
        ASSERT_EQ(registry.writeString("Language", "English"), RegResult::Ok);
        // The differently-cased path reaches the same key, and LANGUAGE overwrites Language's
        // value rather than adding a second value.
        ASSERT_TRUE(registry.openKey("SOFTWARE\\quintar", true));
        ASSERT_EQ(registry.writeString("LANGUAGE", "Japanese"), RegResult::Ok);
        std::string text;
        EXPECT_EQ(registry.readString("language", text), RegResult::Ok);
        EXPECT_EQ(text, "Japanese");
        // The value keeps the spelling it was first written with, not the later all-capitals one.
        EXPECT_EQ(registry.getValueNames(), std::vector<std::string> { "Language" });
        ASSERT_TRUE(registry.openKey("", false));
        // Only one top-level key exists, spelled as first created.
        EXPECT_EQ(registry.getKeyNames(), std::vector<std::string> { "Software" });
    }

    TEST_F(RegistryTest, KeyPathsAreCheckedBeforeUse)
    {
        Registry registry;
        // Separators at the ends are ignored, as a path built with a trailing '\' expects.
        EXPECT_TRUE(registry.openKey("\\Software\\Quintar\\", true));
        // currentPath reports the path with its outer separators removed.
        EXPECT_EQ(registry.currentPath(), "Software\\Quintar");
        // A name of exactly kRegistryMaxKeyNameLength bytes is accepted; the same name with one
        // more 'k' is refused below.
        const std::string longest(kRegistryMaxKeyNameLength, 'k');
        EXPECT_TRUE(registry.openKey("Software\\" + longest, true));

        struct Case {
            const char* fault;
            std::string path;
        };
        const std::vector<Case> invalid = {
            { "empty component", "Software\\\\Quintar" },
            { "name over 255 bytes", "Software\\" + longest + "k" },
            { "control character", std::string("Software\\Bad\nName") },
            { "tab", "Software\\Bad\tName" },
            { "invalid UTF-8", "Software\\\xC3\x28" },
            { "too deep",
                [] {
                    // Adds kRegistryMaxDepth + 1 components of "k\", then a final "k", for
                    // kRegistryMaxDepth + 2 components in all: beyond the limit.
                    std::string path;
                    for (std::size_t i = 0; i <= kRegistryMaxDepth; ++i)
                        path += "k\\";
                    return path + "k";
                }() },
        };
        for (const Case& c : invalid) {
            // Each path is refused with InvalidArgument even when creation is asked for, so no
            // part of it is made.
            EXPECT_FALSE(registry.openKey(c.path, true)) << c.fault;
            EXPECT_EQ(registry.lastError(), RegResult::InvalidArgument) << c.fault;
        }

        // The root itself opens for enumeration but holds no values.
        ASSERT_TRUE(registry.openKey("", false));
        // Values may not live at the root, so writing there fails with InvalidArgument.
        EXPECT_EQ(registry.writeString("AtRoot", "x"), RegResult::InvalidArgument);
        // Without a current key every value call fails cleanly.
        registry.closeKey();
        std::string text;
        // After closeKey there is no current key: reads give InvalidArgument, deleteValue gives
        // false, and listing gives an empty result.
        EXPECT_EQ(registry.readString("Any", text), RegResult::InvalidArgument);
        EXPECT_FALSE(registry.deleteValue("Any"));
        EXPECT_TRUE(registry.getKeyNames().empty());
    }

    TEST_F(RegistryTest, ReadsOfMissingKeysNeitherFailLoudlyNorCreateFiles)
    {
        Registry registry;
        // Opening without creation reports NotFound. The read-only variants below just answer
        // false.
        EXPECT_FALSE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(registry.lastError(), RegResult::NotFound);
        EXPECT_FALSE(registry.keyExists(kSettingsKey));
        EXPECT_FALSE(registry.openKeyReadOnly(kSettingsKey));
        // None of these calls may create the settings file or leave a trace.
        EXPECT_FALSE(std::filesystem::exists(userFile_));
        EXPECT_TRUE(traces().empty());
    }

    TEST_F(RegistryTest, DeletingValuesAndKeysAndUsingADeletedKey)
    {
        Registry registry;
        // A name containing '&' and '-' is an ordinary key name.
        ASSERT_TRUE(registry.openKey(kSettingsKey + "\\Auto-Connect\\MAC_1&Vid_2&Pid_3&SNo_", true));
        ASSERT_EQ(registry.writeString("PrinterEnable", "1"), RegResult::Ok);
        EXPECT_TRUE(registry.valueExists("PrinterEnable"));
        // deleteValue ignores case, like every other name lookup.
        EXPECT_TRUE(registry.deleteValue("printerenable"));
        EXPECT_FALSE(registry.valueExists("PrinterEnable"));
        // A second delete finds nothing; it returns false and leaves NotFound as the last error.
        EXPECT_FALSE(registry.deleteValue("PrinterEnable"));
        EXPECT_EQ(registry.lastError(), RegResult::NotFound);

        ASSERT_EQ(registry.writeString("AutoAskUser", "1"), RegResult::Ok);
        Registry other;
        // Deleting a key takes its sub-keys with it.
        ASSERT_TRUE(other.deleteKey(kSettingsKey + "\\Auto-Connect"));
        EXPECT_FALSE(other.keyExists(kSettingsKey + "\\Auto-Connect\\MAC_1&Vid_2&Pid_3&SNo_"));
        EXPECT_TRUE(other.keyExists(kSettingsKey));
        EXPECT_FALSE(other.deleteKey(kSettingsKey + "\\Auto-Connect"));
        EXPECT_EQ(other.lastError(), RegResult::NotFound);
        // The root itself cannot be deleted.
        EXPECT_FALSE(other.deleteKey(""));

        std::string text;
        // The open handle to the deleted sub-key now answers KeyDeleted for reads and writes
        // alike. Its refused write does not bring the parent back, as the final check shows.
        EXPECT_EQ(registry.readString("AutoAskUser", text), RegResult::KeyDeleted);
        EXPECT_EQ(registry.writeString("AutoAskUser", "0"), RegResult::KeyDeleted);
        EXPECT_FALSE(other.keyExists(kSettingsKey + "\\Auto-Connect"));
    }

    TEST_F(RegistryTest, LocalMachineIsReadOnlyForOrdinaryUsers)
    {
        // An administrator sets up the machine's key.
        {
            // The fixture's administrator policy answers true here, so the machine file can be set
            // up.
            Registry registry;
            registry.setRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(registry.openKey(kSettingsKey, true));
            ASSERT_EQ(registry.writeString("InstallDir", "/opt/veltrane"), RegResult::Ok);
        }
        // A snapshot taken so that the end of the test can show no refused call changed the
        // machine file.
        const std::string before = readFile(systemFile_);

        struct Case {
            const char* what;
            RegistryRoot root;
            bool administrator;
            RegistryAccess access;
            RegResult expected;
        };
        // For an ordinary user on HKLM, any right that includes writing, setting or deleting is
        // refused when the key is opened. Read and query are granted. HKCU allows all access, and
        // an administrator gets all access on HKLM.
        const std::vector<Case> cases = {
            { "user, HKLM, all access", HKEY_LOCAL_MACHINE, false, KEY_ALL_ACCESS, RegResult::AccessDenied },
            { "user, HKLM, write", HKEY_LOCAL_MACHINE, false, KEY_WRITE, RegResult::AccessDenied },
            { "user, HKLM, set value", HKEY_LOCAL_MACHINE, false, KEY_SET_VALUE, RegResult::AccessDenied },
            { "user, HKLM, delete", HKEY_LOCAL_MACHINE, false, KEY_DELETE_ACCESS, RegResult::AccessDenied },
            { "user, HKLM, read", HKEY_LOCAL_MACHINE, false, KEY_READ, RegResult::Ok },
            { "user, HKLM, query", HKEY_LOCAL_MACHINE, false, KEY_QUERY_VALUE, RegResult::Ok },
            { "user, HKCU, all access", HKEY_CURRENT_USER, false, KEY_ALL_ACCESS, RegResult::Ok },
            { "admin, HKLM, all access", HKEY_LOCAL_MACHINE, true, KEY_ALL_ACCESS, RegResult::Ok },
            { "admin, HKLM, write", HKEY_LOCAL_MACHINE, true, KEY_WRITE, RegResult::Ok },
        };
        {
            Registry registry;
            // The same path is made under HKCU, so the HKCU case has a key to open.
            ASSERT_TRUE(registry.openKey(kSettingsKey, true)); // the same key under HKCU
        }
        for (const Case& c : cases) {
            setAdministrator(c.administrator);
            std::unique_ptr<RegistryKey> key;
            EXPECT_EQ(RegistryKey::open(c.root, kSettingsKey, c.access, false, key), c.expected) << c.what;
            // The out pointer is filled exactly when the open succeeds.
            EXPECT_EQ(key != nullptr, c.expected == RegResult::Ok) << c.what;
        }

        setAdministrator(false);
        Registry registry;
        registry.setRootKey(HKEY_LOCAL_MACHINE);
        // openKey without the read-only variant asks for write rights, so an ordinary user is
        // refused. openKeyReadOnly succeeds.
        EXPECT_FALSE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(registry.lastError(), RegResult::AccessDenied);
        ASSERT_TRUE(registry.openKeyReadOnly(kSettingsKey));
        std::string text;
        EXPECT_EQ(registry.readString("InstallDir", text), RegResult::Ok);
        EXPECT_EQ(text, "/opt/veltrane");
        // The handle opened read-only refuses writes with AccessDenied.
        EXPECT_EQ(registry.writeString("InstallDir", "/tmp/evil"), RegResult::AccessDenied);
        EXPECT_FALSE(registry.deleteKey(kSettingsKey));
        EXPECT_EQ(registry.lastError(), RegResult::AccessDenied);
        // Creating a key needs the right to write even when asked with read rights.
        std::unique_ptr<RegistryKey> key;
        EXPECT_EQ(RegistryKey::open(HKEY_LOCAL_MACHINE, "Software\\New", KEY_READ, true, key),
            RegResult::AccessDenied);
        EXPECT_EQ(readFile(systemFile_), before);
    }

    TEST_F(RegistryTest, AdministratorPolicyDefaultsToEffectiveUserZero)
    {
        // SetAdministratorPolicy returns the policy it replaces. nullptr brings back the default,
        // which checks whether the effective user id is 0.
        const AdministratorPolicy fixturePolicy = SetAdministratorPolicy(nullptr);
        EXPECT_EQ(IsAdministrator(), geteuid() == 0);
        SetAdministratorPolicy([] { return false; });
        EXPECT_FALSE(IsAdministrator());
        SetAdministratorPolicy(fixturePolicy);
        // Putting the fixture's policy back makes IsAdministrator true again.
        EXPECT_TRUE(IsAdministrator());
    }

    TEST_F(RegistryTest, KeyRightsLimitWhatAnOpenKeyMayDo)
    {
        {
            Registry registry;
            ASSERT_TRUE(registry.openKey(kSettingsKey + "\\Sub", true));
            ASSERT_TRUE(registry.openKey(kSettingsKey, false));
            ASSERT_EQ(registry.writeString("Name", "value"), RegResult::Ok);
        }
        std::unique_ptr<RegistryKey> queryOnly;
        // A handle with KEY_QUERY_VALUE reads values, but setting, deleting and listing sub-keys
        // are all refused.
        ASSERT_EQ(RegistryKey::open(HKEY_CURRENT_USER, kSettingsKey, KEY_QUERY_VALUE, false, queryOnly),
            RegResult::Ok);
        RegistryValue value;
        std::vector<std::string> names;
        EXPECT_EQ(queryOnly->getValue("Name", value), RegResult::Ok);
        EXPECT_EQ(queryOnly->setValue("Name", REG_SZ, "x"), RegResult::AccessDenied);
        EXPECT_EQ(queryOnly->deleteValue("Name"), RegResult::AccessDenied);
        EXPECT_EQ(queryOnly->subKeyNames(names), RegResult::AccessDenied);

        std::unique_ptr<RegistryKey> writeOnly;
        // A handle with KEY_WRITE can set values, but it cannot read them or list their names.
        ASSERT_EQ(
            RegistryKey::open(HKEY_CURRENT_USER, kSettingsKey, KEY_WRITE, false, writeOnly), RegResult::Ok);
        EXPECT_EQ(writeOnly->getValue("Name", value), RegResult::AccessDenied);
        EXPECT_EQ(writeOnly->valueNames(names), RegResult::AccessDenied);
        EXPECT_EQ(writeOnly->setValue("Name", REG_SZ, "new"), RegResult::Ok);
        // The query-only handle opened earlier sees the value written through the other handle.
        EXPECT_EQ(queryOnly->getValue("Name", value), RegResult::Ok);
        EXPECT_EQ(value.data, "new");
    }

    TEST_F(RegistryTest, QueryValueCountsTheTerminatorAndNeverOverrunsTheBuffer)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        // A terminating zero handed in is not kept: the stored text is length-counted.
        ASSERT_EQ(registry.currentKey()->setValue("Text", REG_SZ, std::string("abc\0", 4)), RegResult::Ok);
        std::string text;
        ASSERT_EQ(registry.readString("Text", text), RegResult::Ok);
        EXPECT_EQ(text, "abc");

        RegistryValueType type = REG_NONE;
        std::size_t size = 0;
        // An empty buffer asks only for type and size. The size is 4: three text bytes plus the
        // terminator that queryValue adds.
        EXPECT_EQ(registry.currentKey()->queryValue("Text", type, {}, size), RegResult::Ok);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, 4u);

        std::array<uint8_t, 4> exact;
        exact.fill(0xAA);
        // A buffer of exactly 4 bytes receives a, b, c and the terminating zero.
        EXPECT_EQ(registry.currentKey()->queryValue("Text", type, exact, size), RegResult::Ok);
        EXPECT_EQ(exact, (std::array<uint8_t, 4> { 'a', 'b', 'c', 0 }));

        std::array<uint8_t, 3> small;
        small.fill(0xAA);
        // A buffer one byte short gets MoreData and the needed size of 4, and none of its bytes is
        // touched (all stay 0xAA).
        EXPECT_EQ(registry.currentKey()->queryValue("Text", type, small, size), RegResult::MoreData);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(small, (std::array<uint8_t, 3> { 0xAA, 0xAA, 0xAA }));
        EXPECT_EQ(registry.currentKey()->queryValue("Missing", type, small, size), RegResult::NotFound);
    }

    TEST_F(RegistryTest, ValuesAtTheSizeLimitStayReadableAndLargerOnesAreRefused)
    {
        // Control bytes are escaped fourfold: the longest line the writer can make.
        const std::string largest(kRegistryMaxValueSize, '\x01');
        // The value's name is also at its maximum length and made of control bytes, so it too is
        // escaped in the file.
        const std::string longestName(kRegistryMaxValueNameLength, '\x02');
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        ASSERT_EQ(registry.writeString(longestName, largest), RegResult::Ok);
        // A value written after the longest line must still load, which shows that the reader
        // takes the whole long line.
        ASSERT_EQ(registry.writeString("After", "kept"), RegResult::Ok);
        // One byte over the value limit, or one byte over the name limit, is refused with
        // InvalidArgument and stores nothing.
        EXPECT_EQ(registry.writeString("TooLarge", largest + "x"), RegResult::InvalidArgument);
        EXPECT_EQ(registry.writeString(longestName + "x", "x"), RegResult::InvalidArgument);

        Registry reader;
        ASSERT_TRUE(reader.openKey(kSettingsKey, false));
        std::string text;
        EXPECT_EQ(reader.readString(longestName, text), RegResult::Ok);
        EXPECT_EQ(text, largest);
        EXPECT_EQ(reader.readString("After", text), RegResult::Ok);
        EXPECT_FALSE(reader.valueExists("TooLarge"));
        // The longest line the writer can make is not taken for damage by the reader.
        EXPECT_TRUE(damageReports().empty());
    }

    TEST_F(RegistryTest, FilesAreMadeWithPrivateRightsInTheirOwnFolder)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        ASSERT_EQ(registry.writeString("Language", "English"), RegResult::Ok);
        struct stat info;
        ASSERT_EQ(stat(userFile_.c_str(), &info), 0);
        // The file has mode 0600, and the folder made for it has mode 0700.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((folder_ + "/user").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Only the file and its lock file remain; no temporary file is left behind.
        EXPECT_EQ(filesIn(folder_ + "/user"), (std::vector<std::string> { "user.reg", "user.reg.lock" }));

        // A file left open to others by hand is replaced by a private one.
        ASSERT_EQ(chmod(userFile_.c_str(), 0666), 0);
        ASSERT_EQ(registry.writeString("Language", "Japanese"), RegResult::Ok);
        ASSERT_EQ(stat(userFile_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    // A settings file that is a symbolic link: writes go through to the link's target,
    // which must be a regular file (or not there yet); the link stays a link.
    TEST_F(RegistryTest, SymbolicLinkIsWrittenThroughToItsRegularTarget)
    {
        struct Case {
            const char* what;
            std::string target; // the link's text
            std::string targetFile; // where the settings end up
        };
        const std::string elsewhere = folder_ + "/elsewhere";
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(folder_ + "/user");
        // The relative link resolves from the link's own folder, user/. In the link-to-link case,
        // hop points on to c.reg, and the link keeps the text hop. In the dangling case, the write
        // must make the missing target.
        const std::vector<Case> cases = {
            { "absolute link to a file", elsewhere + "/a.reg", elsewhere + "/a.reg" },
            { "relative link to a file", "../elsewhere/b.reg", elsewhere + "/b.reg" },
            { "link to a link", elsewhere + "/hop", elsewhere + "/c.reg" },
            { "dangling link", elsewhere + "/d.reg", elsewhere + "/d.reg" },
        };
        // hop is made once, before the loop. The loop recreates only c.reg, the file that hop
        // points to.
        std::filesystem::create_symlink(elsewhere + "/c.reg", elsewhere + "/hop");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove(userFile_);
            std::filesystem::remove(c.targetFile);
            // The dangling case gets no target file, so the save must create it.
            if (std::string(c.what) != "dangling link")
                writeFile(c.targetFile, "[" + kSettingsKey + "]\n\"Language\"=\"English\"\n\"Kept\"=\"1\"\n");
            std::filesystem::create_symlink(c.target, userFile_);

            Registry registry;
            ASSERT_TRUE(registry.openKey(kSettingsKey, true));
            ASSERT_EQ(registry.writeString("Language", "Japanese"), RegResult::Ok);
            // The link must still be a link with its text unchanged. A rename onto the link's own
            // path would have put a plain file there.
            EXPECT_TRUE(std::filesystem::is_symlink(userFile_)) << "the link was replaced by a plain file";
            EXPECT_EQ(std::filesystem::read_symlink(userFile_).string(), c.target);
            const std::string written = readFile(c.targetFile);
            EXPECT_NE(written.find("\"Language\"=\"Japanese\""), std::string::npos) << written;
            struct stat info;
            ASSERT_EQ(stat(c.targetFile.c_str(), &info), 0);
            // The target file ends up with mode 0600, whether it was made or replaced.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            std::string text;
            EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
            EXPECT_EQ(text, "Japanese");
            // Kept survives, so the save merged the target's existing content rather than starting
            // empty.
            if (std::string(c.what) != "dangling link") {
                EXPECT_EQ(registry.readString("Kept", text), RegResult::Ok);
                EXPECT_EQ(text, "1");
            }
        }
        EXPECT_TRUE(damageReports().empty());
    }

    // A settings path that another user can link (the program run as root with another
    // user's settings folder): a write never goes through a link that another user owns,
    // nor to another user's file or into another user's folder. The file stays as it was
    // and nothing is made beside it; it is still read.
    TEST_F(RegistryTest, LinkLeadingToAnotherUsersFileIsNeverWrittenThrough)
    {
        // Handing files to another user id takes root, so the test skips otherwise.
        if (::geteuid() != 0)
            GTEST_SKIP() << "giving files to another user takes root";
        // The id of the "other user" in this test. It also appears in the trace text checked
        // below.
        constexpr uid_t kOtherUser = 54321;
        const std::string elsewhere = folder_ + "/elsewhere";
        const std::string foreignFolder = folder_ + "/foreign";
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(foreignFolder);
        // The folder belongs to the other user, so a file created in it would be made in that
        // user's space.
        ASSERT_EQ(::chown(foreignFolder.c_str(), kOtherUser, kOtherUser), 0);
        std::filesystem::create_directories(folder_ + "/user");
        const std::string original = "[" + kSettingsKey + "]\n\"Language\"=\"English\"\n";
        struct Case {
            const char* what;
            std::string target; // the link's text, the file it names
            bool exists; // the file is there
            bool foreignTarget; // the file belongs to the other user
            bool foreignLink; // the link belongs to the other user
        };
        // In the first case the target belongs to the other user. In the second, the link itself
        // does. In the third, the target would have to be made in the other user's folder.
        const std::vector<Case> cases = {
            { "our link to another user's file", elsewhere + "/a.reg", true, true, false },
            { "another user's link to our file", elsewhere + "/b.reg", true, false, true },
            { "our link to a file to be made in another user's folder", foreignFolder + "/c.reg", false, false, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove(userFile_);
            if (c.exists) {
                writeFile(c.target, original);
                if (c.foreignTarget) {
                    ASSERT_EQ(::chown(c.target.c_str(), kOtherUser, kOtherUser), 0);
                }
            }
            std::filesystem::create_symlink(c.target, userFile_);
            if (c.foreignLink) {
                ASSERT_EQ(::lchown(userFile_.c_str(), kOtherUser, kOtherUser), 0);
            }
            const std::string folder = std::filesystem::path(c.target).parent_path().string();
            // The target's folder is listed now, to show later that no temporary or lock file was
            // made there.
            const std::vector<std::string> before = filesIn(folder);

            Registry registry;
            if (c.exists) {
                // An existing target is still read, but the write is refused and the file is left
                // byte for byte.
                ASSERT_TRUE(registry.openKey(kSettingsKey, false));
                std::string text;
                EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
                EXPECT_EQ(text, "English");
                EXPECT_EQ(registry.writeString("Language", "Japanese"), RegResult::AccessDenied);
                EXPECT_EQ(readFile(c.target), original);
            } else {
                // A missing target in the foreign folder cannot be created, so the open fails with
                // AccessDenied.
                EXPECT_FALSE(registry.openKey(kSettingsKey, true));
                EXPECT_EQ(registry.lastError(), RegResult::AccessDenied);
            }
            EXPECT_EQ(filesIn(folder), before) << "files were made beside the link's target";
            // Even the lock file is not made; the user folder holds only the link.
            EXPECT_EQ(filesIn(folder_ + "/user"), std::vector<std::string> { "user.reg" });
            EXPECT_TRUE(std::filesystem::is_symlink(userFile_));
            const std::vector<std::string> reports = damageReports();
            // Some report must name the target, followed by the owning user's id, to say why
            // nothing was saved.
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& line) {
                return line.find(c.target + ", and user 54321 owns") != std::string::npos;
            })) << "no trace says why nothing is saved";
            // The target is removed so the next case starts clean. Its link is removed at the top
            // of the next pass.
            std::filesystem::remove(c.target);
        }
    }

    TEST_F(RegistryTest, LinkToADeviceOrLoopIsReadAsEmptyAndNeverWritten)
    {
        std::filesystem::create_directories(folder_ + "/user");
        struct Case {
            const char* what;
            std::string target;
        };
        // /dev/zero is not a regular file. The loop case is a link that names itself, so it never
        // resolves.
        const std::vector<Case> cases = {
            { "character device", "/dev/zero" },
            { "link loop", userFile_ },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove(userFile_);
            std::filesystem::create_symlink(c.target, userFile_);
            const std::size_t before = damageReports().size();
            Registry registry;
            // The key reads as absent, and creating a key fails with WriteFailed.
            EXPECT_FALSE(registry.keyExists(kSettingsKey));
            EXPECT_FALSE(registry.openKey(kSettingsKey, true));
            EXPECT_EQ(registry.lastError(), RegResult::WriteFailed);
            EXPECT_TRUE(std::filesystem::is_symlink(userFile_));
            // At least one report is required. More than one may appear, because both the read and
            // the write can note the link.
            EXPECT_GE(damageReports().size(), before + 1) << "no trace says why nothing is saved";
            for (const std::string& name : filesIn(folder_ + "/user"))
                EXPECT_TRUE(name == "user.reg") << name << " was made beside the link";
        }
    }

    // The registry is kept in memory; a change made by another process (a rename over
    // the file, or an edit in place of the same size at once) is seen at the next use.
    TEST_F(RegistryTest, ChangesByAnotherProcessAreSeenAtTheNextUse)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        ASSERT_EQ(registry.writeString("Language", "English"), RegResult::Ok);
        std::string text;
        ASSERT_EQ(registry.readString("Language", text), RegResult::Ok);

        // The child writes through its own Registry, changing Language and adding Other.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Registry other;
            const bool ok = other.openKey(kSettingsKey, false) && other.writeString("Language", "Japanese") == RegResult::Ok
                && other.writeString("Other", "1") == RegResult::Ok;
            // _exit skips the exit handlers of the forked copy. Status 0 means all three calls
            // succeeded.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The parent's Registry, opened before the fork, sees the child's value without being
        // reopened.
        EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
        EXPECT_EQ(text, "Japanese");

        // This process's next write keeps the other's value.
        ASSERT_EQ(registry.writeString("Mine", "1"), RegResult::Ok);
        Registry reader;
        ASSERT_TRUE(reader.openKey(kSettingsKey, false));
        // The save started from the file as it then was, so the child's values come first and Mine
        // comes after them.
        EXPECT_EQ(reader.getValueNames(), (std::vector<std::string> { "Language", "Other", "Mine" }));

        // An edit in place that keeps the size, right after the last read.
        std::string file = readFile(userFile_);
        const std::size_t at = file.find("Japanese");
        ASSERT_NE(at, std::string::npos);
        // "Japanese" and "Japanesf" are both 8 bytes, so the file's size stays the same. A check
        // by size alone would miss this change.
        file.replace(at, 8, "Japanesf");
        writeFile(userFile_, file);
        EXPECT_EQ(reader.readString("Language", text), RegResult::Ok);
        EXPECT_EQ(text, "Japanesf");
    }

    TEST_F(RegistryTest, WriteStoppedBeforeRenameLeavesTheOldFileWhole)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        ASSERT_EQ(registry.writeString("Language", "English"), RegResult::Ok);
        const std::string before = readFile(userFile_);

        // From here, saves stop before the rename. Both the write and the creation of a new key
        // need a save, so both fail.
        SetRegistryWriteFault(RegistryWriteFault::StopBeforeRename);
        EXPECT_EQ(registry.writeString("Language", "Japanese"), RegResult::WriteFailed);
        EXPECT_FALSE(registry.openKey(kSettingsKey + "\\New", true));
        SetRegistryWriteFault(RegistryWriteFault::None);

        // The last crashed writer's temporary file is there (each writer clears away those
        // before it), and the registry file is the old one.
        const std::vector<std::string> files = filesIn(folder_ + "/user");
        // Three names: the temporary file, which sorts first because of its leading dot, then
        // user.reg and user.reg.lock.
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files[0].rfind(".user.reg.tmp-", 0), 0u);
        EXPECT_EQ(readFile(userFile_), before);
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        std::string text;
        EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
        EXPECT_EQ(text, "English");
        // The key whose creation failed was not kept in memory either.
        EXPECT_FALSE(registry.keyExists(kSettingsKey + "\\New"));

        // The next write succeeds and clears the leftovers away.
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(registry.writeString("Language", "Japanese"), RegResult::Ok);
        EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
        EXPECT_EQ(text, "Japanese");
        // After a successful save, only the file and its lock remain.
        EXPECT_EQ(filesIn(folder_ + "/user"), (std::vector<std::string> { "user.reg", "user.reg.lock" }));
        EXPECT_TRUE(damageReports().empty());
    }

    TEST_F(RegistryTest, GivenTextStandsForTheFileUntilTakenBackAndRefusesChanges)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        ASSERT_EQ(registry.writeString("Language", "English"), RegResult::Ok);
        const std::string before = readFile(userFile_);

        // The given text replaces the HKCU file. Its third line, "broken", is damage, so the read
        // makes one report.
        SetRegistryRootText(HKEY_CURRENT_USER, "[" + kSettingsKey + "]\n\"Language\"=\"Japanese\"\nbroken\n");
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        std::string text;
        EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
        EXPECT_EQ(text, "Japanese");
        // While a text stands for the file, writes and key creation fail with WriteFailed.
        EXPECT_EQ(registry.writeString("Language", "German"), RegResult::WriteFailed);
        EXPECT_FALSE(registry.openKey(kSettingsKey + "\\New", true));
        EXPECT_EQ(damageReports().size(), 1u) << "a damaged text is reported as a damaged file is";
        // An empty text stands for an empty registry, so the key in the real file is not seen.
        SetRegistryRootText(HKEY_CURRENT_USER, "");
        EXPECT_FALSE(registry.keyExists(kSettingsKey));

        // nullopt takes the text back, and the file is used again.
        SetRegistryRootText(HKEY_CURRENT_USER, std::nullopt);
        EXPECT_EQ(readFile(userFile_), before) << "the file was touched while a text stood for it";
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(registry.readString("Language", text), RegResult::Ok);
        EXPECT_EQ(text, "English");
    }

    TEST_F(RegistryTest, WriteRefusedByTheFolderLeavesTheOldFileWhole)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        ASSERT_EQ(registry.writeString("Language", "English"), RegResult::Ok);
        const std::string before = readFile(userFile_);
        // The folder, the file and the folder above become readable by others but not writable, so
        // an ordinary user cannot put a temporary file beside the settings file.
        ASSERT_EQ(chmod((folder_ + "/user").c_str(), 0755), 0);
        ASSERT_EQ(chmod(userFile_.c_str(), 0644), 0);
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
        // The lock is open to all, so that it is the folder that refuses the write.
        ASSERT_EQ(chmod((userFile_ + ".lock").c_str(), 0666), 0);

        // Root writes any folder, so the write runs in a child as an ordinary user.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group id is set first, because once the user id is no longer 0 the process may
            // not change its group.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(77);
            // Keeps the child from being taken for an administrator, whatever policy it inherited.
            SetAdministratorPolicy([] { return false; });
            Registry writer;
            if (!writer.openKey(kSettingsKey, false))
                _exit(10);
            const RegResult result = writer.writeString("Language", "Japanese");
            _exit(result == RegResult::AccessDenied ? 0 : 20 + static_cast<int>(result));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot become an ordinary user here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The old file is left whole, and no temporary file is left beside it.
        EXPECT_EQ(readFile(userFile_), before);
        EXPECT_EQ(filesIn(folder_ + "/user"), (std::vector<std::string> { "user.reg", "user.reg.lock" }));
    }

    TEST_F(RegistryTest, ReadersDuringReplacementSeeTheOldOrTheNewFileWhole)
    {
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        // Large enough that a file written in place would be seen half done.
        ASSERT_EQ(registry.writeString("Big", std::string(256 * 1024, 'a')), RegResult::Ok);

        std::atomic<bool> done { false };
        std::atomic<int> reads { 0 };
        std::atomic<int> torn { 0 };
        // Each reader loops until the writes are done and at least 10 reads have been made,
        // counted across both threads. Any read that cannot open the key, or that finds other than
        // 256 KiB of one single letter, counts as torn.
        auto reader = [&] {
            Registry own;
            while (!done.load() || reads.load() < 10) {
                if (!own.openKey(kSettingsKey, false)) {
                    ++torn;
                    continue;
                }
                std::string text;
                // The size is checked before find_first_not_of, so text[0] is read only from a
                // non-empty text.
                if (own.readString("Big", text) != RegResult::Ok || text.size() != 256 * 1024
                    || text.find_first_not_of(text[0]) != std::string::npos)
                    ++torn;
                ++reads;
            }
        };
        std::thread first(reader);
        std::thread second(reader);
        // Twenty full replacements, 'b' through 'u', made while both readers run.
        for (char c = 'b'; c <= 'u'; ++c)
            ASSERT_EQ(registry.writeString("Big", std::string(256 * 1024, c)), RegResult::Ok);
        // Set only after the last write, so the readers never stop early.
        done = true;
        first.join();
        second.join();
        EXPECT_EQ(torn.load(), 0);
        EXPECT_TRUE(damageReports().empty());
    }

    TEST_F(RegistryTest, ConcurrentWritersLoseNoUpdate)
    {
        {
            Registry registry;
            ASSERT_TRUE(registry.openKey(kSettingsKey, true));
        }
        std::vector<std::thread> writers;
        // Four threads, each with its own Registry, write 25 distinct names each. Each save
        // rewrites the whole file, so a save that did not start from the latest file would drop
        // the others' names.
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([w] {
                Registry own;
                if (!own.openKey(kSettingsKey, false))
                    return;
                // Results are not checked here. The final count of 100 catches any write that
                // failed or was lost.
                for (int i = 0; i < 25; ++i)
                    own.writeString("W" + std::to_string(w) + "_" + std::to_string(i), std::to_string(i));
            });
        }
        for (std::thread& t : writers)
            t.join();
        Registry registry;
        ASSERT_TRUE(registry.openKey(kSettingsKey, false));
        EXPECT_EQ(registry.getValueNames().size(), 100u);
    }

} // namespace
} // namespace veltrane::testing
