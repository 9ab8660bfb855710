#include "config/Firmwarefile.h"

#include "config/Formparts.h"
#include "console/Appglobals.h"
#include "console/Filedialog.h"
#include "console/Reconst.h"
#include "link/Reg_function.h"

#include <QFile>
#include <QFileInfo>

namespace veltrane::config {

namespace {

    FirmwareFile Refused(FirmwareFileError error)
    {
        return FirmwareFile { error, {} };
    }

    // A directory, a pipe or a device has no size a read can be held to.
    bool OpenRegularFile(QFile& file)
    {
        return QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly);
    }

} // namespace

FirmwareFile ReadFirmwareImage(QIODevice& device, int64_t size)
{
    if (size <= 0)
        return Refused(FirmwareFileError::Empty);
    if (static_cast<uint64_t>(size) > kMaxFirmwareImageSize)
        return Refused(FirmwareFileError::TooLarge);
    FirmwareFile file;
    file.image.resize(static_cast<std::size_t>(size));
    int64_t done = 0;
    while (done < size) {
        const qint64 n = device.read(reinterpret_cast<char*>(file.image.data()) + done, size - done);
        if (n < 0)
            return Refused(FirmwareFileError::ReadFailed);
        // A read of nothing before the size is reached: the file ends early. Going on would
        // loop for ever or leave the rest of the buffer unfilled.
        if (n == 0)
            return Refused(FirmwareFileError::EndedEarly);
        done += n;
    }
    char extra = 0;
    if (device.read(&extra, 1) > 0)
        return Refused(FirmwareFileError::Grew);
    return file;
}

FirmwareFile ReadFirmwareFile(const QString& path)
{
    QFile file(path);
    if (!OpenRegularFile(file))
        return Refused(FirmwareFileError::CannotOpen);
    return ReadFirmwareImage(file, file.size());
}

int64_t MeasureFirmwareFile(const QString& path)
{
    QFile file(path);
    if (!OpenRegularFile(file))
        return -1;
    return file.size();
}

bool HasFirmwareExtension(const QString& path)
{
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
    const std::string file = path.toStdString();
    switch (error) {
    case FirmwareFileError::Empty:
        return Tx("ファームウェアファイルが空です : ", "The firmware file is empty : ").toStdString() + file;
    case FirmwareFileError::TooLarge:
        return Tx("ファームウェアファイルが大きすぎます : ", "The firmware file is too large : ").toStdString() + file;
    default:
        return console::LoadResourceString(console::SOpen_File_Fail) + " : " + file;
    }
}

} // namespace veltrane::config
