#pragma once
// Firmware image files. A file is measured when it is chosen and again before the upload
// starts, without being read: one that cannot be opened as a regular file, is empty or is
// larger than kMaxFirmwareImageSize is refused before anything of it is read. The upload
// thread then reads it whole before anything is sent, and refuses it when its size or
// modification time differ from what the choice measured, before the read or after it
// (the file was rebuilt, cut or still being written), when a read ends early or fails,
// or when more bytes follow the size: a partial or mixed image never goes to a server.

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QIODevice;
class QWidget;

namespace veltrane::config {

enum class FirmwareFileError {
    None,
    CannotOpen, // missing, unreadable, or not a regular file
    Empty,
    TooLarge, // more than kMaxFirmwareImageSize
    EndedEarly, // fewer bytes than its size
    ReadFailed,
    Grew, // more bytes than its size
    Changed, // size or modification time not those measured at the choice
};

// The largest image the program sends. The first chunk can announce up to 4 GiB, but an
// image is read whole into memory and goes out in acknowledged 512-byte chunks; a LAN
// board's firmware is a few MiB, and 64 MiB (131072 chunks) leaves room to spare.
inline constexpr int64_t kMaxFirmwareImageSize = int64_t { 64 } << 20;
inline constexpr const char* kMaxFirmwareImageText = "64 MiB";

// What tells one content of a file from the next without reading it.
struct FirmwareFileStamp {
    int64_t size = -1;
    timespec modified {};

    bool operator==(const FirmwareFileStamp& other) const
    {
        return size == other.size && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct FirmwareFileCheck {
    FirmwareFileError error = FirmwareFileError::None;
    FirmwareFileStamp stamp; // when error is None
};

struct FirmwareFile {
    FirmwareFileError error = FirmwareFileError::None;
    std::vector<uint8_t> image; // the whole image when error is None, else empty
};

// The file name as the file system takes it.
std::string LocalFileName(const QString& path);

// Opens the file read-only and measures it, reading nothing (GUI thread).
FirmwareFileCheck CheckFirmwareFile(const std::string& fileName);

// Reads the file whole when it is still the one `chosen` measured (any thread; no Qt).
FirmwareFile ReadFirmwareFile(const std::string& fileName, const FirmwareFileStamp& chosen);

// Reads `size` bytes from an open device (the size as measured before).
FirmwareFile ReadFirmwareImage(QIODevice& device, int64_t size);

// For tests: runs on the reading thread after the image is read, before the file is
// measured again.
inline std::function<void()> FirmwareReadHookForTests;

// Whether a chosen file name counts as a firmware file: its extension, upper-cased, is
// ".BIN" ("x.Bin" yes, "x.bin.txt" no).
bool HasFirmwareExtension(const QString& path);

// Asks for a firmware file ("Binaryfiles (*.bin)"), starting in the install's folder when
// one is stored. A choice without the ".BIN" extension counts as none, silently.
std::optional<QString> ChooseFirmwareFile(QWidget* parent);

// Why a firmware file cannot be sent, as the user is told.
std::string FirmwareRefusalText(FirmwareFileError error, const QString& path);

} // namespace veltrane::config
