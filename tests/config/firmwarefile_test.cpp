// Reading a firmware image whole: a file that ends before its measured size, grows past
// it, fails a read, is empty, is larger than the bound or cannot be opened is refused with
// nothing of it handed on, so an upload never goes on with a buffer the file did not fill;
// and a file that changed since it was chosen, or while it was read, is refused too.

#include "config/Firmwarefile.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace veltrane::config {
namespace {

// Byte i is (i * 7 + 1) mod 256, so the bytes run 1, 8, 15, … and a buffer left as zeros, shifted
// by one or cut short never compares equal to the bytes it was filled from.
std::vector<uint8_t> Bytes(std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// A device that hands out its bytes in small pieces and then fails every read.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes))
    {
        // Opened unbuffered so that each read the code under test makes reaches readData directly,
        // and the pieces and the failure are seen as written here.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    // Hands out at most 100 bytes a call; once every byte is out it returns -1, a failure, rather
    // than 0, an end. With 250 bytes the calls return 100, 100, 50 and then -1 on every later
    // call.
    qint64 readData(char* data, qint64 max) override
    {
        if (done_ >= bytes_.size())
            return -1;
        // The least of what the caller asked for, the 100-byte piece and the bytes still held.
        const qint64 n = std::min<qint64>({ max, 100, static_cast<qint64>(bytes_.size() - done_) });
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(done_), n, data);
        done_ += static_cast<std::size_t>(n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t done_ = 0;
};

TEST(FirmwareFile, OnlyAnImageReadWholeToItsMeasuredSizeIsTaken)
{
    // Each case pairs the bytes the device really holds with the size measured before the read, so
    // that cut, grown, empty and over-bound images can be told apart.
    const struct {
        const char* name;
        std::size_t held; // bytes the device holds
        int64_t size; // the size measured before
        FirmwareFileError error;
    } cases[] = {
        { "exactly its size", 1300, 1300, FirmwareFileError::None },
        { "one byte", 1, 1, FirmwareFileError::None },
        { "ends early: cut after measuring", 600, 1300, FirmwareFileError::EndedEarly },
        { "ends at once", 0, 1300, FirmwareFileError::EndedEarly },
        { "grew after measuring", 1400, 1300, FirmwareFileError::Grew },
        { "empty", 0, 0, FirmwareFileError::Empty },
        { "one byte over the bound", 0, kMaxFirmwareImageSize + 1, FirmwareFileError::TooLarge },
        { "larger than the size field", 0, int64_t { 1 } << 32, FirmwareFileError::TooLarge },
    };
    for (const auto& c : cases) {
        const auto bytes = Bytes(c.held);
        // The QByteArray must outlive the QBuffer that reads it; both live only for this pass of
        // the loop.
        QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        QBuffer device(&data);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const FirmwareFile file = ReadFirmwareImage(device, c.size);
        EXPECT_EQ(file.error, c.error) << c.name;
        if (c.error == FirmwareFileError::None) {
            EXPECT_EQ(file.image, bytes) << c.name;
        } else {
            EXPECT_TRUE(file.image.empty()) << c.name << ": a refused file handed on bytes";
        }
    }
}

TEST(FirmwareFile, AReadThatFailsHalfWayRefusesTheFile)
{
    // The device holds 250 bytes but the measured size is 1000, so the read stops at a failed read
    // before the size is reached; the error must be ReadFailed, not EndedEarly.
    FailingDevice device(Bytes(250));
    const FirmwareFile file = ReadFirmwareImage(device, 1000);
    EXPECT_EQ(file.error, FirmwareFileError::ReadFailed);
    EXPECT_TRUE(file.image.empty());
}

TEST(FirmwareFile, FilesThatCannotBeOpenedAsAPlainFileAreRefused)
{
    QTemporaryDir dir;
    // A directory, a name that does not exist, a named pipe and a character device that never
    // ends: both the check at the choice and the read must refuse each one with CannotOpen.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bin"));
    ASSERT_EQ(mkfifo(dir.filePath("pipe.bin").toLocal8Bit().constData(), 0600), 0);
    for (const QString& path :
        { dir.filePath("folder.bin"), dir.filePath("missing.bin"), dir.filePath("pipe.bin"), QString("/dev/zero") }) {
        EXPECT_EQ(ReadFirmwareFile(LocalFileName(path), {}).error, FirmwareFileError::CannotOpen)
            << path.toStdString();
        EXPECT_EQ(CheckFirmwareFile(LocalFileName(path)).error, FirmwareFileError::CannotOpen) << path.toStdString();
    }
}

class FirmwareFileOnDisk : public ::testing::Test {
protected:
    // The hook is global, so it is cleared after every test and cannot run inside a later test's
    // read.
    void TearDown() override { FirmwareReadHookForTests = nullptr; }

    // Creates or empties the file at the name in the test's own directory; with no bytes the file
    // is left empty.
    std::string Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir_.filePath(name).toStdString();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    }

    // Gives the file another modification time, its size and bytes unchanged.
    static void Touch(const std::string& path, long seconds)
    {
        // Access and modification times are both set to the given second with zero nanoseconds.
        const timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    QTemporaryDir dir_;
};

TEST_F(FirmwareFileOnDisk, ASizeOverTheBoundIsRefusedFromTheMeasureAlone)
{
    // Sparse files: measuring them costs nothing, reading them would take their size.
    const struct {
        const char* name;
        int64_t size;
        FirmwareFileError error;
    } cases[] = {
        { "at the bound", kMaxFirmwareImageSize, FirmwareFileError::None },
        { "one byte over", kMaxFirmwareImageSize + 1, FirmwareFileError::TooLarge },
        { "4 GiB", int64_t { 4 } << 30, FirmwareFileError::TooLarge },
    };
    for (const auto& c : cases) {
        const std::string path = Write("sparse.bin", {});
        // truncate grows the empty file to the case's size without writing, so even 4 GiB takes no
        // space.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        const FirmwareFileCheck check = CheckFirmwareFile(path);
        EXPECT_EQ(check.error, c.error) << c.name;
        if (c.error == FirmwareFileError::None) {
            EXPECT_EQ(check.stamp.size, c.size) << c.name;
        } else {
            // Refused again at the read, before any memory is taken for it.
            FirmwareFileStamp stamp;
            stamp.size = c.size;
            EXPECT_EQ(ReadFirmwareFile(path, stamp).error, c.error) << c.name;
        }
    }
    // The text shown to the user for the bound must stay in step with kMaxFirmwareImageSize.
    EXPECT_EQ(std::string(kMaxFirmwareImageText), "64 MiB");
}

TEST_F(FirmwareFileOnDisk, OnlyTheFileAsItWasChosenIsTaken)
{
    const auto bytes = Bytes(3000);
    const struct {
        const char* name;
        std::function<void(const std::string&)> beforeRead; // after the choice
        std::function<void(const std::string&)> duringRead;
        FirmwareFileError error;
    } cases[] = {
        { "unchanged", {}, {}, FirmwareFileError::None },
        { "rewritten in place, same size", [](const std::string& p) { Touch(p, 1000000000); }, {},
            FirmwareFileError::Changed },
        { "grown since the choice",
            [&](const std::string& p) { std::FILE* f = std::fopen(p.c_str(), "ab"); std::fputc(1, f); std::fclose(f); },
            {}, FirmwareFileError::Changed },
        { "rewritten while it was read", {}, [](const std::string& p) { Touch(p, 1000000000); },
            FirmwareFileError::Changed },
        { "cut while it was read", {}, [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 10), 0); },
            FirmwareFileError::Changed },
    };
    for (const auto& c : cases) {
        const std::string path = Write("fw.bin", bytes);
        // A fixed time well apart from the 1000000000 used by Touch, so the touched file's stamp
        // surely differs even when both writes fall in the same second.
        Touch(path, 1700000000);
        const FirmwareFileCheck chosen = CheckFirmwareFile(path);
        ASSERT_EQ(chosen.error, FirmwareFileError::None) << c.name;
        ASSERT_EQ(chosen.stamp.size, 3000) << c.name;
        if (c.beforeRead)
            c.beforeRead(path);
        // The hook captures c and path by reference and runs during the read; it is set or cleared
        // afresh on every pass so no case inherits the last one's hook.
        FirmwareReadHookForTests = c.duringRead ? std::function<void()>([&] { c.duringRead(path); }) : nullptr;
        const FirmwareFile file = ReadFirmwareFile(path, chosen.stamp);
        EXPECT_EQ(file.error, c.error) << c.name;
        // A refused file must hand on no bytes at all; only the unchanged case gets back all 3000
        // bytes as written.
        EXPECT_EQ(file.image, c.error == FirmwareFileError::None ? bytes : std::vector<uint8_t> {}) << c.name;
    }
}

} // namespace
} // namespace veltrane::config
