// Damaged registry files: read as far as they are valid, reported once, never a crash.

#include "platform/Registry.h"
#include "registry_fixture.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace veltrane::testing {
namespace {

    using namespace veltrane::platform;
    using namespace std::string_literals;

    // One lookup to check against the loaded file. A nullopt text means the value must be absent:
    // either openKey on the key fails, or readString returns NotFound.
    struct Expect {
        std::string key;
        std::string name;
        std::optional<std::string> text; // nullopt: the value must not exist
    };

    // A whole file's bytes and the lookups to run on it. The damaged flag decides two checks:
    // whether the first save must leave a .bak holding these exact bytes, and whether the case
    // must add two damage reports or none.
    struct Case {
        const char* fault;
        std::string content;
        std::vector<Expect> expect;
        bool damaged;
    };

    // Fills the buffer from a state that moves by a fixed multiply-and-add on uint32_t, wrapping
    // modulo 2^32. The top 8 bits of each step become one byte. Every run therefore feeds the same
    // 64 KiB, so a failure seen once comes back on the next run.
    std::string junk(std::size_t size)
    {
        std::string bytes;
        uint32_t state = 12345;
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 1103515245u + 12345u;
            bytes += static_cast<char>(state >> 24);
        }
        return bytes;
    }

    // A chain of keys `depth` deep, each header with its whole path, as the writer writes
    // them: each header repeats the one before it.
    std::string chainPath(std::size_t depth)
    {
        // Builds the path as "C" followed by depth-1 copies of "\C". Depth 3 gives C\C\C. Depth 1
        // gives "C", and so does depth 0, since the loop never runs.
        std::string path = "C";
        for (std::size_t i = 1; i < depth; ++i)
            path += "\\C";
        return path;
    }

    // Writes one header per level from 1 to depth, so each parent is declared before its child.
    // Depth 2 gives "[C]\n[C\C]\n".
    std::string chainHeaders(std::size_t depth)
    {
        std::string text;
        for (std::size_t i = 1; i <= depth; ++i)
            text += "[" + chainPath(i) + "]\n";
        return text;
    }

    // A value line of 5 << 20 = 5,242,880 'x' bytes inside its quotes. It is built once and shared
    // by the two huge-line cases.
    const std::string kHugeLine = "\"Huge\"=\"" + std::string(5 << 20, 'x') + "\"";

    // The first eight cases are valid and must add neither a report nor a backup. In the rest, a
    // bad line loses only its own value, or, for a bad header, the values under it, while later
    // lines still load. The zero-byte cases pass a length of 22, or use ""s, so the embedded NUL
    // survives. The depth case declares the deepest allowed chain, then one header a level deeper;
    // B under that header must not land in the deepest key.
    const std::vector<Case> kCases = {
        { "clean file with comment, CRLF and BOM",
            "\xEF\xBB\xBF; written by hand\r\n\r\n[K]\r\n\"A\"=\"1\"\r\n", { { "K", "A", "1" } }, false },
        { "export signature line", "Windows Registry Editor Version 5.00\n\n[K]\n\"A\"=\"1\"\n",
            { { "K", "A", "1" } }, false },
        { "last line without line end", "[K]\n\"A\"=\"1\"", { { "K", "A", "1" } }, false },
        { "spaces around the equals sign", "[K]\n  \"A\" = \"1\"  \n", { { "K", "A", "1" } }, false },
        { "unnamed value", "[K]\n@=\"default\"\n", { { "K", "", "default" } }, false },
        { "repeated value, last wins", "[K]\n\"A\"=\"1\"\n\"a\"=\"2\"\n", { { "K", "A", "2" } }, false },
        { "repeated header merges", "[K]\n\"A\"=\"1\"\n[L]\n[k]\n\"B\"=\"2\"\n",
            { { "K", "A", "1" }, { "K", "B", "2" } }, false },
        { "empty file", "", {}, false },

        { "cut inside a quoted value", "[K]\n\"A\"=\"1\"\n\"B\"=\"tru",
            { { "K", "A", "1" }, { "K", "B", std::nullopt } }, true },
        { "cut inside a value name", "[K]\n\"A\"=\"1\"\n\"B", { { "K", "A", "1" } }, true },
        { "cut after an escape", "[K]\n\"A\"=\"1\"\n\"B\"=\"ab\\", { { "K", "B", std::nullopt } }, true },
        { "cut inside a dword", "[K]\n\"A\"=\"1\"\n\"D\"=dword:0000",
            { { "K", "A", "1" }, { "K", "D", std::nullopt } }, true },
        { "cut inside a hex list", "[K]\n\"H\"=hex:01,0", { { "K", "H", std::nullopt } }, true },
        { "cut inside a header", "[K]\n\"A\"=\"1\"\n[K\\Sub", { { "K", "A", "1" } }, true },
        { "binary junk between good lines", "[K]\n\"A\"=\"1\"\n\x01\x02\xFF\xFE junk\n\"B\"=\"2\"\n",
            { { "K", "A", "1" }, { "K", "B", "2" } }, true },
        { "zero byte inside a value line", std::string("[K]\n\"A\"=\"x\0y\"\n\"B\"=\"2\"\n", 22),
            { { "K", "A", std::nullopt }, { "K", "B", "2" } }, true },
        { "invalid UTF-8 in a value", "[K]\n\"A\"=\"\xC3\x28\"\n\"B\"=\"2\"\n",
            { { "K", "A", std::nullopt }, { "K", "B", "2" } }, true },
        { "overlong UTF-8", "[K]\n\"A\"=\"\xC0\xAF\"\n", { { "K", "A", std::nullopt } }, true },
        { "UTF-8 surrogate", "[K]\n\"A\"=\"\xED\xA0\x80\"\n", { { "K", "A", std::nullopt } }, true },
        { "mangled header drops its values", "[K]\n\"A\"=\"1\"\n[L\n\"B\"=\"2\"\n[M]\n\"C\"=\"3\"\n",
            { { "K", "A", "1" }, { "K", "B", std::nullopt }, { "M", "C", "3" } }, true },
        { "header with an empty component", "[K]\n[K\\\\L]\n\"B\"=\"2\"\n", { { "K", "B", std::nullopt } },
            true },
        { "empty header", "[K]\n[]\n\"B\"=\"2\"\n", { { "K", "B", std::nullopt } }, true },
        { "header with a leading separator", "[\\K]\n\"B\"=\"2\"\n", { { "K", "B", std::nullopt } }, true },
        { "values before any header", "\"A\"=\"1\"\n[K]\n\"B\"=\"2\"\n",
            { { "K", "A", std::nullopt }, { "K", "B", "2" } }, true },
        { "unknown escape", "[K]\n\"A\"=\"\\q\"\n", { { "K", "A", std::nullopt } }, true },
        { "short hex escape", "[K]\n\"A\"=\"\\x4\"\n", { { "K", "A", std::nullopt } }, true },
        { "text after the value", "[K]\n\"A\"=\"1\" junk\n", { { "K", "A", std::nullopt } }, true },
        { "missing equals sign", "[K]\n\"A\" \"1\"\n", { { "K", "A", std::nullopt } }, true },
        { "unquoted name", "[K]\nA=\"1\"\n", { { "K", "A", std::nullopt } }, true },
        { "empty quoted name", "[K]\n\"\"=\"1\"\n", { { "K", "", std::nullopt } }, true },
        { "unknown type", "[K]\n\"A\"=qword:1\n", { { "K", "A", std::nullopt } }, true },
        { "hex with a bad separator", "[K]\n\"H\"=hex:01;02\n", { { "K", "H", std::nullopt } }, true },
        { "hex type too long", "[K]\n\"H\"=hex(123456789):01\n", { { "K", "H", std::nullopt } }, true },
        { "export's delete form", "[K]\n\"A\"=-\n", { { "K", "A", std::nullopt } }, true },
        { "export's line continuation", "[K]\n\"H\"=hex:01,\\\n  02\n\"B\"=\"2\"\n",
            { { "K", "H", std::nullopt }, { "K", "B", "2" } }, true },
        { "huge line", "[K]\n" + kHugeLine + "\n\"B\"=\"2\"\n",
            { { "K", "Huge", std::nullopt }, { "K", "B", "2" } }, true },
        { "huge line without line end", "[K]\n\"B\"=\"2\"\n" + kHugeLine, { { "K", "B", "2" } }, true },
        { "whole file random bytes", junk(64 * 1024), {}, true },
        { "header with invalid UTF-8 ends the previous key",
            "[K]\n\"A\"=\"1\"\n[K\\Caf\xE9]\n\"A\"=\"2\"\n\"B\"=\"2\"\n[M]\n\"C\"=\"3\"\n",
            { { "K", "A", "1" }, { "K", "B", std::nullopt }, { "M", "C", "3" } }, true },
        { "header with a control character ends the previous key", "[K]\n\"A\"=\"1\"\n[L\x01]\n\"A\"=\"2\"\n",
            { { "K", "A", "1" } }, true },
        { "indented header with a zero byte ends the previous key",
            "[K]\n\"A\"=\"1\"\n  [L\0]\n\"A\"=\"2\"\n"s, { { "K", "A", "1" } }, true },
        { "header one past the deepest key, repeating its parent's",
            chainHeaders(kRegistryMaxDepth) + "\"A\"=\"1\"\n[" + chainPath(kRegistryMaxDepth) + "\\C]\n\"B\"=\"2\"\n",
            { { chainPath(kRegistryMaxDepth), "A", "1" }, { chainPath(kRegistryMaxDepth), "B", std::nullopt } }, true },
        { "huge header ends the previous key", "[K]\n\"A\"=\"1\"\n[" + std::string(5 << 20, 'k') + "]\n\"A\"=\"2\"\n",
            { { "K", "A", "1" } }, true },
    };

    using RegistryMalformedTest = RegistryFixture;

    // Every case is read twice, then a value of another key is written and the case is
    // read again: the save keeps what was read, no more, and keeps a damaged original as
    // the one backup beside the new file.
    TEST_F(RegistryMalformedTest, DamagedFilesAreReadAsFarAsValidAndReportedOnce)
    {
        // The one backup name a save may produce beside the settings file.
        const std::string backup = userFile_ + ".bak";
        for (const Case& c : kCases) {
            // Labels every failure below with the fault's text, since one test runs all cases.
            SCOPED_TRACE(c.fault);
            // Cleared first, so that a backup left by the previous case cannot satisfy this case's
            // exists check.
            std::filesystem::remove(backup);
            // Reports from earlier cases stay in the list, so each case is judged by the
            // difference from this count.
            const std::size_t reportsBefore = damageReports().size();
            writeFile(userFile_, c.content);
            // Passes 0 and 1 read the same file twice to show that a second read adds no report.
            // Pass 2 first saves, then reads the file that this save produced.
            for (int pass = 0; pass < 3; ++pass) {
                if (pass == 2) {
                    Registry writer;
                    // Writes under a key that no case uses, so the save cannot touch any value
                    // being checked. It only rewrites the file as it was read.
                    ASSERT_TRUE(writer.openKey("Written", true));
                    ASSERT_EQ(writer.writeString("W", "1"), RegResult::Ok);
                    // A backup must appear exactly when the case is damaged. Clean files are
                    // replaced without one.
                    EXPECT_EQ(std::filesystem::exists(backup), c.damaged);
                    if (c.damaged) {
                        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print
                        // several megabytes or raw binary content into the log.
                        EXPECT_TRUE(readFile(backup) == c.content) << "the backup is not the original";
                    }
                }
                for (const Expect& e : c.expect) {
                    Registry registry;
                    std::string text = "unchanged";
                    // A key that cannot be opened is acceptable only when the value is expected to
                    // be absent. For example, "mangled header" expects L's B to be missing.
                    if (!registry.openKey(e.key, false)) {
                        EXPECT_FALSE(e.text.has_value()) << e.key << " missing";
                        continue;
                    }
                    const RegResult result = registry.readString(e.name, text);
                    if (e.text) {
                        EXPECT_EQ(result, RegResult::Ok) << e.name;
                        EXPECT_EQ(text, *e.text) << e.name;
                    } else {
                        EXPECT_EQ(result, RegResult::NotFound) << e.name;
                    }
                }
                // Opens the root and lists its keys, whatever parse produced them, including from
                // random bytes. This walks the loaded tree on each pass; the result is not
                // checked, only that it does not crash.
                Registry registry;
                ASSERT_TRUE(registry.openKey("", false));
                registry.getKeyNames();
            }
            // Three passes yield exactly two reports for a damaged case: one from the first read,
            // and one at the save that notes the backup. The repeated reads add nothing.
            EXPECT_EQ(damageReports().size() - reportsBefore, c.damaged ? 2u : 0u) << "a read report and a backup note";
        }
    }

    // The header [K\L\M] alone brings K and K\L into being, and a header with no values under it
    // ([K\N]) still makes a key. K's sub-keys list in order of first appearance. Implied parents
    // are not damage, so no report is made.
    TEST_F(RegistryMalformedTest, HeaderOfADeepKeyMakesItsParents)
    {
        writeFile(userFile_, "[K\\L\\M]\n\"A\"=\"1\"\n[K\\N]\n");
        Registry registry;
        EXPECT_TRUE(registry.keyExists("K\\L"));
        ASSERT_TRUE(registry.openKey("K", false));
        EXPECT_EQ(registry.getKeyNames(), (std::vector<std::string> { "L", "N" }));
        EXPECT_TRUE(damageReports().empty());
    }

    TEST_F(RegistryMalformedTest, ReportNamesFileAndLineButNoValue)
    {
        writeFile(userFile_, "[K]\n\"A\"=\"1\"\n\"Password\"=\"hunter2");
        Registry registry;
        ASSERT_TRUE(registry.openKey("K", false));
        const std::vector<std::string> reports = damageReports();
        ASSERT_EQ(reports.size(), 1u);
        // rfind at position 0 matches only at the start, so this checks that the report begins
        // with the prefix.
        EXPECT_EQ(reports[0].rfind("VL:", 0), 0u);
        EXPECT_NE(reports[0].find(userFile_), std::string::npos);
        EXPECT_NE(reports[0].find("line 3"), std::string::npos);
        // The report may name the file and line, but it must not carry the text of the value it
        // could not read.
        EXPECT_EQ(reports[0].find("hunter2"), std::string::npos);
    }

    TEST_F(RegistryMalformedTest, NewDamageIsReportedAgainButTheSameDamageOnlyOnce)
    {
        Registry registry;
        writeFile(userFile_, "[K]\n\"A\"=\"1\n");
        registry.keyExists("K");
        registry.keyExists("K");
        EXPECT_EQ(damageReports().size(), 1u);
        writeFile(userFile_, "[K]\n\"A\"=\"1\"\n[L\n");
        registry.keyExists("K");
        registry.keyExists("K");
        EXPECT_EQ(damageReports().size(), 2u);
        // Repaired, then damaged as at first: a new occurrence.
        writeFile(userFile_, "[K]\n");
        // Reading a clean file once is what lets the first damage, written again, count as a new
        // occurrence.
        registry.keyExists("K");
        writeFile(userFile_, "[K]\n\"A\"=\"1\n");
        registry.keyExists("K");
        EXPECT_EQ(damageReports().size(), 3u);
    }

    TEST_F(RegistryMalformedTest, WriteAfterDamageKeepsTheGoodLinesAndTheOriginalAsOneBackup)
    {
        // The \x01 junk line is skipped. The unclosed "[L" header takes "Lost" with it. [M] and
        // its C survive.
        const std::string damaged = "[K]\n\"A\"=\"1\"\n\x01junk\n[L\n\"Lost\"=\"x\"\n[M]\n\"C\"=\"3\"\n";
        writeFile(userFile_, damaged);
        // Opens the settings file wider than 0600, so the backup's own mode of 0600 is shown not
        // to be copied from the file.
        ASSERT_EQ(chmod(userFile_.c_str(), 0644), 0);
        Registry registry;
        ASSERT_TRUE(registry.openKey("K", false));
        ASSERT_EQ(registry.writeString("B", "2"), RegResult::Ok);
        // The saved file holds a comment line naming the root, then each surviving key followed by
        // a blank line. L and Lost are gone, and B follows A in K.
        EXPECT_EQ(readFile(userFile_),
            "; Veltrane registry: "
            "HKEY_CURRENT_USER\n\n[K]\n\"A\"=\"1\"\n\"B\"=\"2\"\n\n[M]\n\"C\"=\"3\"\n\n");
        const std::string backup = userFile_ + ".bak";
        // The backup keeps the damaged bytes exactly, junk and the lost value included.
        EXPECT_EQ(readFile(backup), damaged);
        struct stat info;
        ASSERT_EQ(stat(backup.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the backup is more open than the settings file may be";
        const std::vector<std::string> reports = damageReports();
        // The first report is from the read. The second, from the save, names the backup's path.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_NE(reports[1].find(backup), std::string::npos) << reports[1];

        // Later writes of the now clean file keep the backup as it is and say nothing.
        ASSERT_EQ(registry.writeString("B", "3"), RegResult::Ok);
        // Forces another read of the now clean file, which must add no report.
        registry.keyExists("M");
        EXPECT_EQ(readFile(backup), damaged);
        EXPECT_EQ(damageReports().size(), 2u);

        // New damage replaces the one backup.
        const std::string again = "[K]\n\"A\"=\"1\"\n\"B\"=\"cut";
        // A value cut inside its quotes is fresh damage, seen at the next use.
        writeFile(userFile_, again);
        // The save that follows the new damage overwrites the backup with the newly damaged bytes.
        ASSERT_EQ(registry.writeString("A", "4"), RegResult::Ok);
        EXPECT_EQ(readFile(backup), again);
        // Counts every name containing ".bak" in the folder. A second backup kept beside the first
        // would make this 2.
        std::size_t backups = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/user"))
            backups += entry.path().filename().string().find(".bak") != std::string::npos;
        EXPECT_EQ(backups, 1u);
    }

    TEST_F(RegistryMalformedTest, UnreadableFileReadsAsEmptyAndCannotBeReplaced)
    {
        // Opening a folder as a file fails. The two reads below each see an empty registry but
        // report once, and creating a key fails because the file cannot be replaced.
        std::filesystem::create_directories(userFile_); // a folder in the file's place
        Registry registry;
        EXPECT_FALSE(registry.keyExists("K"));
        EXPECT_FALSE(registry.keyExists("K"));
        EXPECT_EQ(damageReports().size(), 1u);
        EXPECT_FALSE(registry.openKey("K", true));
        EXPECT_TRUE(std::filesystem::is_directory(userFile_));
    }

    TEST_F(RegistryMalformedTest, FifoInPlaceOfTheFileDoesNotHangTheReader)
    {
        std::filesystem::create_directories(folder_ + "/user");
        // A plain blocking open of a FIFO waits for a writer. This test returning at all shows
        // that the reader does not block on it.
        ASSERT_EQ(mkfifo(userFile_.c_str(), 0600), 0);
        Registry registry;
        EXPECT_FALSE(registry.keyExists("K"));
        EXPECT_EQ(damageReports().size(), 1u);
    }

    TEST_F(RegistryMalformedTest, OversizedFileIsReadUpToTheLimitInWholeLines)
    {
        std::string content = "[K]\n\"A\"=\"1\"\n";
        // Each filler line is exactly 1024 bytes: ';', 1022 'f', and '\n'. Whole lines are
        // appended until the content reaches 65 << 20 = 68,157,440 bytes, so the Z line lies past
        // the 64 MiB point named in the report.
        const std::string filler = ";" + std::string(1022, 'f') + "\n";
        while (content.size() < (std::size_t { 65 } << 20))
            content += filler;
        content += "\"Z\"=\"after the limit\"\n";
        writeFile(userFile_, content);
        Registry registry;
        ASSERT_TRUE(registry.openKey("K", false));
        EXPECT_TRUE(registry.valueExists("A"));
        // A lies near the start and is read; Z lies past the cut and is not.
        EXPECT_FALSE(registry.valueExists("Z"));
        const std::vector<std::string> reports = damageReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("64 MiB"), std::string::npos);

        // The save writes what was read; the whole original stays in the backup.
        ASSERT_EQ(registry.writeString("B", "2"), RegResult::Ok);
        // The backup holds all of the original. The saved file keeps only what was read, so a
        // fresh reader still finds A and the new B.
        EXPECT_TRUE(readFile(userFile_ + ".bak") == content) << "the backup is not the whole original";
        Registry reader;
        ASSERT_TRUE(reader.openKey("K", false));
        EXPECT_TRUE(reader.valueExists("A"));
        EXPECT_TRUE(reader.valueExists("B"));
    }

} // namespace
} // namespace veltrane::testing
