// Reading a firmware image whole: a file that ends before its measured size, grows past
// it, fails a read, is empty or cannot be opened is refused with nothing of it handed on,
// so an upload never goes on with a buffer the file did not fill.

#include "config/Firmwarefile.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane::config {
namespace {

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
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        if (done_ >= bytes_.size())
            return -1;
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
        { "larger than the size field", 0, int64_t { 1 } << 32, FirmwareFileError::TooLarge },
    };
    for (const auto& c : cases) {
        const auto bytes = Bytes(c.held);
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
    FailingDevice device(Bytes(250));
    const FirmwareFile file = ReadFirmwareImage(device, 1000);
    EXPECT_EQ(file.error, FirmwareFileError::ReadFailed);
    EXPECT_TRUE(file.image.empty());
}

TEST(FirmwareFile, FilesThatCannotBeOpenedAsAPlainFileAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bin"));
    for (const QString& path : { dir.filePath("folder.bin"), dir.filePath("missing.bin"), QString("/dev/zero") }) {
        EXPECT_EQ(ReadFirmwareFile(path).error, FirmwareFileError::CannotOpen) << path.toStdString();
        EXPECT_EQ(MeasureFirmwareFile(path), -1) << path.toStdString();
    }
}

} // namespace
} // namespace veltrane::config
