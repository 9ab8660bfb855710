// The debug panel's decisions that need no window: the summary lines of a server and a
// device node, the memo search's places, and the debug memo file with its backup.

#include "console/Debugpanel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace veltrane::console;

namespace {

// Only the text fields are filled. The numeric fields keep their defaults, which print as Only
// LAN, No, Server Mode and a bus handle of all F's.
ServerData Server()
{
    ServerData server;
    server.Name = "LANBOARD-7";
    server.Ip = "10.1.0.20";
    server.MacText = "02:00:00:00:01:14";
    server.Location = "1";
    server.Id = "000114";
    server.ConfigdVersion = "1.52";
    server.UsbPortCount = 2;
    return server;
}

// Each numeric field picks its word: NetworkType 1 prints Wireless, SoftwareBus 1 prints Has and
// ConfigdType 2 prints UDS + Storage. The bus handle prints as sixteen hex digits.
TEST(DebugPanelRules, ServerSummaryReadsAsTheTable)
{
    ServerData server = Server();
    server.BusHandle = 0x1A2B;
    server.NetworkType = 1;
    server.SoftwareBus = 1;
    server.ConfigdType = 2;
    server.StorageMode = STORAGE_TETHRA_MODE;
    EXPECT_EQ(ServerSummaryLines(server),
        (std::vector<std::string> {
            " Server Name : [LANBOARD-7] - IP : [10.1.0.20] - Mac : [02:00:00:00:01:14] - Location : [1]",
            " TcpBus Handle : [0000000000001A2B]",
            " USB Port : [2]",
            " Network Type : [Wireless]",
            " Software Bus : [Has]",
            " Configd Type : [UDS + Storage]",
            " StorageMode : [Tethra Mode]",
            " Configd Ver. : [1.52] - ID : [000114]",
        }));
}

TEST(DebugPanelRules, ServerSummaryByDaemonTypeAndModes)
{
    const struct {
        const char* name;
        int32_t configdType;
        const char* typeLine; // nullptr: no line
    } cases[] = {
        { "type 0", 0, " Configd Type : [RX302]" },
        { "type 1", 1, " Configd Type : [UDS]" },
        { "type 2", 2, " Configd Type : [UDS + Storage]" },
        { "type 3 has no line", 3, nullptr },
        { "negative type has no line", -1, nullptr },
    };
    // Types 0 to 2 give a type line at index 5, and any other type drops that line, leaving seven.
    // The StorageMode line is therefore found by counting from the end.
    for (const auto& c : cases) {
        ServerData server = Server();
        server.ConfigdType = c.configdType;
        const std::vector<std::string> lines = ServerSummaryLines(server);
        ASSERT_EQ(lines.size(), c.typeLine != nullptr ? 8u : 7u) << c.name;
        if (c.typeLine != nullptr) {
            EXPECT_EQ(lines[5], c.typeLine) << c.name;
        }
        EXPECT_EQ(lines[lines.size() - 2], " StorageMode : [Server Mode]") << c.name;
        EXPECT_EQ(lines[3], " Network Type : [Only LAN]") << c.name;
        EXPECT_EQ(lines[4], " Software Bus : [No]") << c.name;
    }
    ServerData other = Server();
    other.StorageMode = 7; // any mode but 0 is Tethra mode
    EXPECT_EQ(ServerSummaryLines(other)[6], " StorageMode : [Tethra Mode]");
}

// The handle is zero-padded to sixteen upper-case digits: 0x7fffffff gives eight zeros, then
// 7FFFFFFF.
TEST(DebugPanelRules, BusHandleIsSixteenUpperCaseDigits)
{
    EXPECT_EQ(BusHandleHex(0), "0000000000000000");
    EXPECT_EQ(BusHandleHex(0x7fffffff), "000000007FFFFFFF");
    EXPECT_EQ(BusHandleHex(kNoBusHandle), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(ServerSummaryLines(Server())[1], " TcpBus Handle : [FFFFFFFFFFFFFFFF]");
}

// The tabs are part of the expected lines. Vid and Pid gain a 0x prefix, while Identity is printed
// as stored.
TEST(DebugPanelRules, DeviceSummaryReadsAsTheTable)
{
    DeviceData device;
    device.DeviceNo = "3";
    device.DeviceType = "PRINTER";
    device.Manufacturer = "Quillmark";
    device.Product = "QX-200";
    device.Owner = "desk-07";
    device.Vid = "1A2B";
    device.Pid = "00C4";
    device.Serial = "QM0042";
    device.Identity = "1A2B - 00C4 - QM0042";
    device.LockType = 2;
    device.LockCount = 1;
    EXPECT_EQ(DeviceSummaryLines(device),
        (std::vector<std::string> {
            " DNo : D - M - P : \t3 : PRINTER - Quillmark - QX-200",
            " Owner : \t\tdesk-07",
            " Vid - Pid - SNo : \t0x1A2B - 0x00C4 - QM0042",
            " Lock Type/Count : 2 / 1",
            " Device Identity  : \t1A2B - 00C4 - QM0042",
        }));
}

// The lines 0 to 2 have 5, 0 and 7 characters; "NEEDLE" stands at position 4 (1-based)
// of line 3. The old count gave two characters per line break (21); the memo's document
// counts one, so the match itself starts at 5 + 0 + 7 + 3 + 3 = 18.
TEST(DebugPanelRules, MemoSearchFindsTheMatchItself)
{
    // Offsets count one character per line break. In the third case, the memo lines before the
    // search start hold 5 + 0 + 7 + 14 = 26 characters and four breaks, so a match at the start of
    // the next line is at 30. Each line is searched alone, so a text spanning a break is never
    // found.
    const QStringList lines { "alpha", "", "bravo-7", "abcneedle here", "needle again" };
    const struct {
        const char* name;
        QString text;
        int firstLine;
        std::optional<MemoMatch> expected;
    } cases[] = {
        { "line 3, in the document's count", "NEEDLE", 0, MemoMatch { 3, 18, 6 } },
        { "case ignored", "nEeDlE", 0, MemoMatch { 3, 18, 6 } },
        { "from the line after the caret's", "needle", 4, MemoMatch { 4, 30, 6 } },
        { "at a line's start", "alpha", 0, MemoMatch { 0, 0, 5 } },
        { "past the last line: none", "needle", 5, std::nullopt },
        { "no match", "zulu", 0, std::nullopt },
        { "empty text: none", "", 0, std::nullopt },
        { "not across a line break", "alphabravo", 0, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindMemoText(lines, c.text, c.firstLine), c.expected) << c.name;
}

// Upper-casing "ß" gives "SS": a search by upper-cased copies would place every later
// match one character too far.
TEST(DebugPanelRules, MemoSearchPlacesStayThoseOfTheLines)
{
    const QStringList lines { QString::fromUtf8("straße 1"), "x Target" };
    // The first memo line "straße 1" has eight characters. So "target", at position 2 of the
    // second line, is at 8 + 1 + 2 = 11, and "E 1" matches "e 1" at position 5, right after the ß.
    EXPECT_EQ(FindMemoText(lines, "target", 0), (MemoMatch { 1, 11, 6 }));
    EXPECT_EQ(FindMemoText(lines, "E 1", 0), (MemoMatch { 0, 5, 3 }));
}

// Each test gets a fresh temporary folder, which is removed afterwards. Read gives "<missing>" for
// a file it cannot open, so a missing file never equals the expected content.
class DebugMemoFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const QString& name) const { return dir_.filePath(name).toStdString(); }
    static QByteArray Read(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir_;
};

// Here the backup name swaps the name's last character for a tilde. The first write creates the
// missing folders with mode 0700 and makes no backup. After three writes the file holds the third
// text and the backup the second.
TEST_F(DebugMemoFileTest, KeepsOneBackupOfTheFormerFile)
{
    const std::string path = Path("state/veltrane/DebugMemo.log");
    EXPECT_EQ(DebugMemoBackupPath(path), Path("state/veltrane/DebugMemo.lo~"));
    ASSERT_TRUE(WriteDebugMemoFile(path, "first\n"));
    EXPECT_EQ(Read(path), "first\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(DebugMemoBackupPath(path))));
    ASSERT_TRUE(WriteDebugMemoFile(path, "second\n"));
    ASSERT_TRUE(WriteDebugMemoFile(path, "third\n"));
    EXPECT_EQ(Read(path), "third\n");
    EXPECT_EQ(Read(DebugMemoBackupPath(path)), "second\n");
    // Nothing else is left beside them.
    EXPECT_EQ(QDir(dir_.filePath("state/veltrane")).entryList(QDir::Files | QDir::Hidden).size(), 2);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath("state/veltrane")).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A write that fails returns false and leaves the former file's content whole.
TEST_F(DebugMemoFileTest, AFileThatCannotBeWrittenLeavesTheFormerOne)
{
    const std::string path = Path("DebugMemo.log");
    ASSERT_TRUE(WriteDebugMemoFile(path, "kept\n"));
    // A folder where the file's folder should be: nothing can be written below it.
    const std::string blocked = Path("plain-file/DebugMemo.log");
    QFile plain(dir_.filePath("plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(WriteDebugMemoFile(blocked, "lost\n"));
    // A read-only folder: the new file cannot be made, the old one stays whole.
    if (::geteuid() != 0) {
        // This is reached only when not running as root, since root ignores the folder's
        // permissions. Mode 0700 is restored afterwards so the temporary folder can be removed.
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0500), 0);
        EXPECT_FALSE(WriteDebugMemoFile(path, "lost\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0700), 0);
    }
    EXPECT_EQ(Read(path), "kept\n");
}

// An absolute XDG_STATE_HOME is used with veltrane/DebugMemo.log below it. The former value is
// saved and put back afterwards, or the variable is unset if it was not set, so later tests see
// the same environment.
TEST(DebugMemoPathTest, UnderTheStateFolder)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-x");
    EXPECT_EQ(DebugMemoPath(), "/tmp/state-x/veltrane/DebugMemo.log");
    // A relative value is no state folder: the default under the home folder is taken.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(DebugMemoPath(), qgetenv("HOME").toStdString() + "/.local/state/veltrane/DebugMemo.log");
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace
