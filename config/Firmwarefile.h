#pragma once
// Reading a firmware image file whole before anything of it is sent. The size is taken
// first; the reads then continue one after the other until that many bytes are in. A read
// that ends early (the file was cut meanwhile) or fails refuses the file, and so does one
// that finds more bytes after the size (the file grew meanwhile): a partial image never
// goes to a server.

#include <QString>

#include <cstdint>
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
    TooLarge, // more than the first chunk's 32-bit size field can announce
    EndedEarly, // fewer bytes than its size
    ReadFailed,
    Grew, // more bytes than its size
};

struct FirmwareFile {
    FirmwareFileError error = FirmwareFileError::None;
    std::vector<uint8_t> image; // the whole image when error is None, else empty
};

// The largest image the first chunk can announce.
inline constexpr uint64_t kMaxFirmwareImageSize = UINT32_MAX;

// Reads `size` bytes from an open device (the size as measured before).
FirmwareFile ReadFirmwareImage(QIODevice& device, int64_t size);

// Opens the file read-only, measures it and reads it whole.
FirmwareFile ReadFirmwareFile(const QString& path);

// The file's size, or -1 when it cannot be opened for reading (or is no regular file).
int64_t MeasureFirmwareFile(const QString& path);

// Whether a chosen file name counts as a firmware file: its extension, upper-cased, is
// ".BIN" ("x.Bin" yes, "x.bin.txt" no).
bool HasFirmwareExtension(const QString& path);

// Asks for a firmware file ("Binaryfiles (*.bin)"), starting in the install's folder when
// one is stored. A choice without the ".BIN" extension counts as none, silently.
std::optional<QString> ChooseFirmwareFile(QWidget* parent);

// Why a firmware file cannot be sent, as the user is told.
std::string FirmwareRefusalText(FirmwareFileError error, const QString& path);

} // namespace veltrane::config
