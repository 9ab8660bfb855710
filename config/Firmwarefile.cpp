/*
 * Checks and reads firmware image files, tying each read to a stamp of size and modification time
 * taken when the file was chosen. CheckFirmwareFile measures the file for the GUI.
 * ReadFirmwareFile opens the file again and compares the stamp before reading. It then reads
 * exactly the stamped size through ReadImage and compares the stamp again afterwards.
 * ReadFirmwareImage reuses the same read loop for a Qt device. ChooseFirmwareFile and
 * FirmwareRefusalText are the dialog side: the picker, and the text shown for each error.
 */
#include "config/Firmwarefile.h"

#include "config/Formparts.h"
#include "console/Appglobals.h"
#include "console/Filedialog.h"
#include "console/Reconst.h"
#include "link/Reg_function.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltrane::config {

namespace {

    FirmwareFile Refused(FirmwareFileError error)
    {
        // A refusal always carries an empty image, so no caller can hold part of a file.
        return FirmwareFile { error, {} };
    }

    FirmwareFileStamp StampOf(const struct stat& info)
    {
        // The nanosecond field is kept because operator== compares tv_nsec as well as tv_sec.
        return FirmwareFileStamp { static_cast<int64_t>(info.st_size), info.st_mtim };
    }

    // A pipe or a device has no size a read can be held to, and opening a pipe could wait
    // for a writer: only a regular file is taken, opened without waiting.
    class OpenFile {
    public:
        // O_NONBLOCK keeps the open from waiting on a pipe with no writer. A failed open leaves
        // fd_ negative, which Stamp reports as no stamp.
        explicit OpenFile(const std::string& fileName)
            : fd_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
        {
        }
        ~OpenFile()
        {
            if (fd_ >= 0)
                ::close(fd_);
        }
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;

        int fd() const { return fd_; }
        // The stamp of a regular file; none for anything else.
        bool Stamp(FirmwareFileStamp& stamp) const
        {
            struct stat info;
            // fstat measures the descriptor that is read, not whatever the name points to later; a
            // directory or device fails S_ISREG.
            if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
                return false;
            stamp = StampOf(info);
            return true;
        }

    private:
        int fd_;
    };

    FirmwareFileError SizeError(int64_t size)
    {
        // Zero bytes gives Empty; a negative size (an unset stamp) counts as empty too.
        if (size <= 0)
            return FirmwareFileError::Empty;
        // The limit is 67108864 bytes: a file of exactly that size passes, and one byte more gives
        // TooLarge.
        if (size > kMaxFirmwareImageSize)
            return FirmwareFileError::TooLarge;
        return FirmwareFileError::None;
    }

    // Reads exactly `size` bytes through `read` (bytes read, 0 at the end, negative on an
    // error), then makes sure no byte follows. The size is checked before any memory is
    // taken for it.
    template <class Read>
    FirmwareFile ReadImage(Read&& read, int64_t size)
    {
        if (const FirmwareFileError error = SizeError(size); error != FirmwareFileError::None)
            return Refused(error);
        FirmwareFile file;
        // The size is already bounded at 64 MiB here, so the cast to size_t cannot truncate.
        file.image.resize(static_cast<std::size_t>(size));
        int64_t done = 0;
        while (done < size) {
            // Each call asks only for what is left: with size 1000 and 512 done, it asks for 488.
            const int64_t n = read(file.image.data() + done, size - done);
            if (n < 0)
                return Refused(FirmwareFileError::ReadFailed);
            // A read of nothing before the size is reached: the file ends early. Going on
            // would loop for ever or leave the rest of the buffer unfilled.
            if (n == 0)
                return Refused(FirmwareFileError::EndedEarly);
            done += n;
        }
        uint8_t extra = 0;
        // A one-byte probe past the size: any byte read means the file grew after it was measured;
        // an end or an error passes.
        if (read(&extra, 1) > 0)
            return Refused(FirmwareFileError::Grew);
        return file;
    }

} // namespace

std::string LocalFileName(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

FirmwareFileCheck CheckFirmwareFile(const std::string& fileName)
{
    const OpenFile file(fileName);
    FirmwareFileCheck check;
    // Anything that is not an openable regular file is reported as CannotOpen, with a default
    // stamp.
    if (!file.Stamp(check.stamp))
        return FirmwareFileCheck { FirmwareFileError::CannotOpen, {} };
    // The stamp stays filled even when the size is refused.
    check.error = SizeError(check.stamp.size);
    return check;
}

FirmwareFile ReadFirmwareFile(const std::string& fileName, const FirmwareFileStamp& chosen)
{
    const OpenFile file(fileName);
    FirmwareFileStamp before;
    if (!file.Stamp(before))
        return Refused(FirmwareFileError::CannotOpen);
    // The size is checked before the stamp comparison, so a file that became empty is reported as
    // Empty rather than Changed.
    if (const FirmwareFileError error = SizeError(before.size); error != FirmwareFileError::None)
        return Refused(error);
    if (!(before == chosen))
        return Refused(FirmwareFileError::Changed);
    FirmwareFile image = ReadImage(
        [fd = file.fd()](uint8_t* data, int64_t max) -> int64_t {
            while (true) {
                // Interrupted reads are retried; any other error returns negative, which ReadImage
                // turns into ReadFailed.
                const ssize_t n = ::read(fd, data, static_cast<std::size_t>(max));
                if (n < 0 && errno == EINTR)
                    continue;
                return n;
            }
        },
        before.size);
    if (image.error != FirmwareFileError::None)
        return image;
    // The hook runs between the read and the second measurement, so a test can alter the file
    // exactly there.
    if (FirmwareReadHookForTests)
        FirmwareReadHookForTests();
    FirmwareFileStamp after;
    // The second stamp catches a rewrite during the read that the first comparison could not see.
    if (!file.Stamp(after) || !(after == chosen))
        return Refused(FirmwareFileError::Changed);
    return image;
}

FirmwareFile ReadFirmwareImage(QIODevice& device, int64_t size)
{
    return ReadImage(
        [&device](uint8_t* data, int64_t max) -> int64_t { return device.read(reinterpret_cast<char*>(data), max); },
        size);
}

bool HasFirmwareExtension(const QString& path)
{
    // Only the file name part is searched, so a dot in a folder name is never taken as the
    // extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    return dot >= 0 && name.mid(dot).toUpper() == ".BIN";
}

std::optional<QString> ChooseFirmwareFile(QWidget* parent)
{
    std::string installDirectory;
    link::ReadString(platform::HKEY_LOCAL_MACHINE, console::kSettingsKey, "Install Directory", installDirectory);
    const std::optional<QString> chosen = console::GetOpenFileName(parent,
        console::OpenFileRequest { QString(), console::ToQString(installDirectory), "Binaryfiles (*.bin)" });
    if (!chosen || !HasFirmwareExtension(*chosen))
        return std::nullopt;
    return chosen;
}

std::string FirmwareRefusalText(FirmwareFileError error, const QString& path)
{
    const auto text = [](const char* japanese, const char* english) { return Tx(japanese, english).toStdString(); };
    const std::string file = path.toStdString();
    switch (error) {
    case FirmwareFileError::Empty:
        return text("ファームウェアファイルが空です : ", "The firmware file is empty : ") + file;
    case FirmwareFileError::TooLarge:
        return text("ファームウェアファイルが ", "The firmware file is larger than ") + kMaxFirmwareImageText
            + text(" を超えています : ", " : ") + file;
    // These three errors share one message because each means the bytes no longer match the file
    // that was chosen.
    case FirmwareFileError::Changed:
    case FirmwareFileError::Grew:
    case FirmwareFileError::EndedEarly:
        return text("ファームウェアファイルが選択後に変更されました。もう一度選択してください : ",
                   "The firmware file has changed since it was chosen. Please choose it again : ")
            + file;
    // CannotOpen and ReadFailed fall through to the generic open-failure text.
    default:
        return console::LoadResourceString(console::SOpen_File_Fail) + " : " + file;
    }
}

} // namespace veltrane::config
