// WriteString and ReadString: the full-access path, the plain fallback, and what each
// does with missing keys, missing values and long values.

#include "link/Reg_function.h"

#include "link/Debugprint.h"
#include "platform/registry_fixture.h"

#include <filesystem>

namespace veltrane::testing {
namespace {

    using namespace veltrane::link;
    using platform::REG_EXPAND_SZ;
    using platform::REG_SZ;
    using platform::Registry;
    using platform::RegistryValueType;

    // Fixture that collects every debug log line into log_ for one test and puts the earlier hook
    // back afterwards, so exact log comparisons see only this test's lines.
    class RegFunctionTest : public RegistryFixture {
    protected:
        void SetUp() override
        {
            RegistryFixture::SetUp();
            // The hook goes in after the base SetUp and keeps the one it replaced; from here on
            // every line that WriteString or ReadString logs lands in log_.
            previousHook_ = SetDebugLogHook([this](const std::string& text) { log_.push_back(text); });
        }
        void TearDown() override
        {
            // The old hook is restored before the base TearDown, so the lambda that captures this
            // is no longer called once the fixture goes away.
            SetDebugLogHook(previousHook_);
            RegistryFixture::TearDown();
        }

        // Opens the key read-only and asks for the stored type of one value; if the key cannot be
        // opened the result stays REG_NONE, so a missing key fails the type check instead of
        // matching.
        RegistryValueType typeOf(RegistryRoot root, const std::string& key, const std::string& name)
        {
            Registry registry(platform::KEY_READ);
            registry.setRootKey(root);
            RegistryValueType type = platform::REG_NONE;
            if (registry.openKeyReadOnly(key))
                registry.getDataType(name, type);
            return type;
        }

        std::vector<std::string> log_;

    private:
        DebugLogHook previousHook_;
    };

    TEST_F(RegFunctionTest, TextsRoundTripThroughTheFullAccessPath)
    {
        // Covers UTF-8, embedded quotes and backslashes, CR/LF line ends and an empty text; the
        // fifth argument true lets the key be made, the sixth false asks for the plain string
        // type.
        const std::vector<std::pair<std::string, std::string>> cases = {
            { "Language", "Japanese" },
            { "ProgramName", "ベルトレーン設定ユーティリティ" },
            { "InstallDir", "C:\\Program Files\\\"Quintar\"\\" },
            { "Memo", "line one\nline two\r\n" },
            { "Empty", "" },
        };
        for (const auto& [name, text] : cases)
            WriteString(HKEY_CURRENT_USER, kSettingsKey, name, text, true, false);
        for (const auto& [name, text] : cases) {
            // Seeded with a non-empty text so a read that left the output alone would fail, even
            // for "Empty", whose expected result is "".
            std::string output = "unchanged";
            ReadString(HKEY_CURRENT_USER, kSettingsKey, name, output);
            EXPECT_EQ(output, text) << name;
            EXPECT_EQ(typeOf(HKEY_CURRENT_USER, kSettingsKey, name), REG_SZ) << name;
        }
        EXPECT_TRUE(log_.empty());
    }

    TEST_F(RegFunctionTest, ExpandableFlagKeepsTheExpandableType)
    {
        // The sixth argument true stores REG_EXPAND_SZ, and ReadString hands back the raw text
        // with %APPDATA% left unexpanded.
        WriteString(HKEY_CURRENT_USER, kSettingsKey, "Path", "%APPDATA%\\Veltrane", true, true);
        EXPECT_EQ(typeOf(HKEY_CURRENT_USER, kSettingsKey, "Path"), REG_EXPAND_SZ);
        std::string output;
        ReadString(HKEY_CURRENT_USER, kSettingsKey, "Path", output);
        EXPECT_EQ(output, "%APPDATA%\\Veltrane");
        // Writing it again as a plain string changes the type back.
        WriteString(HKEY_CURRENT_USER, kSettingsKey, "Path", "%APPDATA%\\Veltrane", true, false);
        EXPECT_EQ(typeOf(HKEY_CURRENT_USER, kSettingsKey, "Path"), REG_SZ);
    }

    TEST_F(RegFunctionTest, CreateKeyMakesTheSubKeyPath)
    {
        // Three levels below kSettingsKey, none of which exist beforehand; writing with the fifth
        // argument true makes the whole path in one call.
        const std::string key = kSettingsKey + "\\Auto-Connect\\MAC_00C0EE112233&Vid_04E8&Pid_3413&SNo_";
        WriteString(HKEY_CURRENT_USER, key, "PrinterEnable", "1", true, false);
        std::string output;
        ReadString(HKEY_CURRENT_USER, key, "PrinterEnable", output);
        EXPECT_EQ(output, "1");
        EXPECT_TRUE(log_.empty());
    }

    TEST_F(RegFunctionTest, MissingValueUnderAnOpenKeyReadsAsEmpty)
    {
        WriteString(HKEY_CURRENT_USER, kSettingsKey, "Language", "English", true, false);
        // Under a key that opens, a missing value clears the output to "" rather than keeping the
        // caller's default, and it logs nothing, unlike a missing key.
        std::string output = "caller's default";
        ReadString(HKEY_CURRENT_USER, kSettingsKey, "Hide Information", output);
        EXPECT_EQ(output, "");
        EXPECT_TRUE(log_.empty());
    }

    TEST_F(RegFunctionTest, ValueOfAnotherTypeLeavesTheOutputUnchanged)
    {
        {
            // Scoped so this Registry is closed before ReadString runs; it stores an integer under
            // "Number", so the name exists with a non-string type.
            Registry registry;
            ASSERT_TRUE(registry.openKey(kSettingsKey, true));
            ASSERT_EQ(registry.writeInteger("Number", 5), platform::RegResult::Ok);
        }
        std::string output = "caller's default";
        ReadString(HKEY_CURRENT_USER, kSettingsKey, "Number", output);
        EXPECT_EQ(output, "caller's default");
    }

    TEST_F(RegFunctionTest, MissingKeyLeavesTheOutputUnchangedAndLogs)
    {
        std::string output = "caller's default";
        // Nothing was written in this test, so the key is missing: the output keeps its default
        // and exactly one line names the key and the value name.
        ReadString(HKEY_CURRENT_USER, kSettingsKey, "Language", output);
        EXPECT_EQ(output, "caller's default");
        EXPECT_EQ(log_,
            std::vector<std::string> { "OpenKey Fail in ReadString 2 : " + kSettingsKey + " - Language" });
    }

    TEST_F(RegFunctionTest, WriteWithoutCreateToAMissingKeyWritesNothingAndLogs)
    {
        // With the fifth argument false and no key, the user file is never even created.
        WriteString(HKEY_CURRENT_USER, kSettingsKey, "Password", "secret-text", false, false);
        EXPECT_FALSE(std::filesystem::exists(userFile_));
        EXPECT_EQ(log_,
            std::vector<std::string> { "OpenKey Fail in WriteString 2 : " + kSettingsKey + " - Password" });
        // Only the key and the value's name reach the log, never the text.
        EXPECT_EQ(log_[0].find("secret-text"), std::string::npos);

        // The same with the parent there but not the key itself.
        WriteString(HKEY_CURRENT_USER, kSettingsKey, "Language", "English", true, false);
        // Snapshot taken once the parent exists, to show that the failed write below changes no
        // byte of the file.
        const std::string before = readFile(userFile_);
        WriteString(HKEY_CURRENT_USER, kSettingsKey + "\\WANServer", "10.1.2.3", "10.1.2.3", false, false);
        EXPECT_EQ(readFile(userFile_), before);
        EXPECT_EQ(log_.back(), "OpenKey Fail in WriteString 2 : " + kSettingsKey + "\\WANServer - 10.1.2.3");
    }

    // Fills HKEY_LOCAL_MACHINE as administrator, then drops to an ordinary user, so ReadString on
    // that root must take the plain fallback; machineFile_ keeps the system file as it was, to
    // show no write gets through.
    class RegFunctionMachineTest : public RegFunctionTest {
    protected:
        void SetUp() override
        {
            RegFunctionTest::SetUp();
            // Set up as an administrator, then act as an ordinary user.
            setAdministrator(true);
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "InstallDir", "/opt/veltrane", true, false);
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "日本語", true, false);
            // Lengths straddle a 256-byte fallback buffer: 255 bytes plus the terminator fill it
            // exactly, while 256 and 300 need more.
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Exact255", std::string(255, 'a'), true, false);
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Exact256", std::string(256, 'b'), true, false);
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Long300", std::string(300, 'c'), true, false);
            // 85 three-byte characters: 255 bytes, one character short of the limit.
            std::string japanese;
            // 85 × 3 bytes = 255; one more character in Japanese258 makes 258 bytes, which needs
            // 259 with the terminator.
            for (int i = 0; i < 85; ++i)
                japanese += "語";
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Japanese255", japanese, true, false);
            WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "Japanese258", japanese + "語", true, false);
            {
                Registry registry;
                registry.setRootKey(HKEY_LOCAL_MACHINE);
                ASSERT_TRUE(registry.openKey(kSettingsKey, false));
                // Set directly through the current key so the stored value holds all 5 bytes, with
                // a zero at index 2.
                ASSERT_EQ(registry.currentKey()->setValue("WithZero", REG_SZ, std::string("ab\0cd", 5)),
                    platform::RegResult::Ok);
            }
            // Setup must log nothing, so each test's log comparison starts from an empty log_.
            ASSERT_TRUE(log_.empty());
            setAdministrator(false);
            machineFile_ = readFile(systemFile_);
        }

        std::string machineFile_;
    };

    TEST_F(RegFunctionMachineTest, OrdinaryUserReadsThroughThePlainFallback)
    {
        struct Case {
            const char* fault;
            std::string name;
            std::string expected; // "caller's default" when the output stays unchanged
        };
        const std::string unchanged = "caller's default";
        std::string japanese;
        for (int i = 0; i < 85; ++i)
            japanese += "語";
        // Under the fallback a missing value keeps the caller's default, whereas the full-access
        // path clears it; a value longer than the buffer also keeps the default, and a zero byte
        // ends the text.
        const std::vector<Case> cases = {
            { "stored text is read", "InstallDir", "/opt/veltrane" },
            { "UTF-8 text is read byte-exact", "Language", "日本語" },
            { "missing value leaves the output unchanged", "Missing", unchanged },
            { "255 bytes and the terminator fit the buffer", "Exact255", std::string(255, 'a') },
            { "256 bytes and the terminator do not fit", "Exact256", unchanged },
            { "300 bytes leave the output unchanged", "Long300", unchanged },
            { "255 bytes of Japanese fit", "Japanese255", japanese },
            { "258 bytes of Japanese do not fit", "Japanese258", unchanged },
            { "the text ends at a zero byte", "WithZero", "ab" },
        };
        for (const Case& c : cases) {
            // Reset for each case so an unchanged output cannot carry over from the case before.
            std::string output = unchanged;
            ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, c.name, output);
            EXPECT_EQ(output, c.expected) << c.fault;
        }
        EXPECT_TRUE(log_.empty());
    }

    TEST_F(RegFunctionMachineTest, AdministratorReadsLongValuesAndMissingOnesAsEmpty)
    {
        // As administrator the full-access path is used again: 300 bytes come back whole and the
        // zero byte survives as part of the text.
        setAdministrator(true);
        std::string output = "caller's default";
        ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "Long300", output);
        EXPECT_EQ(output, std::string(300, 'c'));
        // output still holds the 300 'c' here, so the expected "" shows that a missing value
        // actively clears it.
        ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "Missing", output);
        EXPECT_EQ(output, "");
        ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "WithZero", output);
        EXPECT_EQ(output, std::string("ab\0cd", 5));
    }

    TEST_F(RegFunctionMachineTest, OrdinaryUserMissingKeyLogsTheReadFallbackLine)
    {
        std::string output = "caller's default";
        // This key was never written, and the fallback path logs the same "ReadString 2" line that
        // the full-access path does.
        ReadString(HKEY_LOCAL_MACHINE, "Software\\Nobody", "InstallDir", output);
        EXPECT_EQ(output, "caller's default");
        EXPECT_EQ(log_,
            std::vector<std::string> { "OpenKey Fail in ReadString 2 : Software\\Nobody - InstallDir" });
    }

    TEST_F(RegFunctionMachineTest, OrdinaryUserCannotWriteAndOnlyTheLogHearsOfIt)
    {
        // These three writes fail at opening: an existing key, a plain write without making the
        // key, and a new subkey with making allowed; each logs one line and the file stays
        // byte-equal.
        WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "InstallDir", "/tmp/elsewhere", true, false);
        WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "New", "x", false, true);
        WriteString(HKEY_LOCAL_MACHINE, kSettingsKey + "\\Sub", "New", "x", true, false);
        EXPECT_EQ(readFile(systemFile_), machineFile_);
        EXPECT_EQ(log_,
            (std::vector<std::string> {
                "OpenKey Fail in WriteString 2 : " + kSettingsKey + " - InstallDir",
                "OpenKey Fail in WriteString 2 : " + kSettingsKey + " - New",
                "OpenKey Fail in WriteString 2 : " + kSettingsKey + "\\Sub - New",
            }));
        std::string output;
        // The value set up by the administrator is still there after the failed overwrite.
        ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "InstallDir", output);
        EXPECT_EQ(output, "/opt/veltrane");
    }

} // namespace
} // namespace veltrane::testing
