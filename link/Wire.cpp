/*
 * Reads and writes little-endian integers, zero-terminated fixed-width texts and four-byte IPv4
 * addresses at offsets in byte spans, checking each range with FitsIn before touching a byte. The
 * free functions report a range that does not fit with nullopt or false. WireReader wraps the
 * readers so a parser can take field after field without checks: each field that does not fit
 * comes out as zero or empty text and clears the reader's ok_ flag, which the caller checks once
 * after reading.
 */
#include "link/Wire.h"

#include <cstring>

namespace veltrane::link {

namespace {

    template <std::size_t N>
    std::optional<uint32_t> readLe(std::span<const uint8_t> bytes, std::size_t offset)
    {
        if (!FitsIn(bytes.size(), offset, N))
            return std::nullopt;
        uint32_t value = 0;
        // Byte i goes to bits 8*i, so bytes 0x34 0x12 with N = 2 give 0x1234.
        for (std::size_t i = 0; i < N; ++i)
            value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
        return value;
    }

    template <std::size_t N> bool writeLe(std::span<uint8_t> bytes, std::size_t offset, uint32_t value)
    {
        if (!FitsIn(bytes.size(), offset, N))
            return false;
        for (std::size_t i = 0; i < N; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return true;
    }

} // namespace

std::optional<uint8_t> ReadU8(std::span<const uint8_t> bytes, std::size_t offset)
{
    if (auto v = readLe<1>(bytes, offset))
        return static_cast<uint8_t>(*v);
    return std::nullopt;
}

std::optional<uint16_t> ReadU16(std::span<const uint8_t> bytes, std::size_t offset)
{
    if (auto v = readLe<2>(bytes, offset))
        return static_cast<uint16_t>(*v);
    return std::nullopt;
}

std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, std::size_t offset)
{
    return readLe<4>(bytes, offset);
}

std::optional<int32_t> ReadI32(std::span<const uint8_t> bytes, std::size_t offset)
{
    if (auto v = readLe<4>(bytes, offset))
        return static_cast<int32_t>(*v); // two's complement, well defined since C++20
    return std::nullopt;
}

bool WriteU8(std::span<uint8_t> bytes, std::size_t offset, uint8_t value)
{
    return writeLe<1>(bytes, offset, value);
}

bool WriteU16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value)
{
    return writeLe<2>(bytes, offset, value);
}

bool WriteU32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value)
{
    return writeLe<4>(bytes, offset, value);
}

bool WriteI32(std::span<uint8_t> bytes, std::size_t offset, int32_t value)
{
    return writeLe<4>(bytes, offset, static_cast<uint32_t>(value));
}

std::string_view TextView(std::span<const uint8_t> bytes)
{
    // The text ends at the first zero byte, or at the span's end when there is none.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t { 0 });
    return std::string_view(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin()));
}

std::string ReadText(std::span<const uint8_t> bytes, std::size_t offset, std::size_t width)
{
    // Unlike the other readers, this one skips FitsIn: a field cut short by the span's end is read
    // as far as it goes, so offset 8 and width 4 in a 10-byte span read 2 bytes.
    if (offset >= bytes.size())
        return {};
    const std::size_t available = std::min(width, bytes.size() - offset);
    return std::string(TextView(bytes.subspan(offset, available)));
}

bool WriteText(std::span<uint8_t> bytes, std::size_t offset, std::size_t width, std::string_view text)
{
    if (!FitsIn(bytes.size(), offset, width))
        return false;
    // A text as long as the width fills it with no terminator; a longer one is cut. "AB" in width
    // 4 becomes 'A', 'B', 0, 0.
    const std::size_t n = std::min(width, text.size());
    std::memcpy(bytes.data() + offset, text.data(), n);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + n), width - n, uint8_t { 0 });
    return true;
}

std::optional<Ipv4Address> ReadIpv4(std::span<const uint8_t> bytes, std::size_t offset)
{
    if (!FitsIn(bytes.size(), offset, 4))
        return std::nullopt;
    Ipv4Address address {};
    // The four bytes are copied in the order stored, with no byte-order change.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), 4, address.begin());
    return address;
}

bool WriteIpv4(std::span<uint8_t> bytes, std::size_t offset, const Ipv4Address& address)
{
    if (!FitsIn(bytes.size(), offset, 4))
        return false;
    std::copy(address.begin(), address.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

bool WireReader::fits(std::size_t offset, std::size_t size)
{
    if (FitsIn(bytes_.size(), offset, size))
        return true;
    // Once a field misses, ok_ stays false for the rest of this reader's fields here.
    ok_ = false;
    return false;
}

void WireReader::u8(std::size_t offset, uint8_t& out, FieldName)
{
    // ReadU8 cannot give nothing here, as fits has already checked the same range.
    out = fits(offset, 1) ? *ReadU8(bytes_, offset) : 0;
}

void WireReader::u16(std::size_t offset, uint16_t& out, FieldName)
{
    out = fits(offset, 2) ? *ReadU16(bytes_, offset) : 0;
}

void WireReader::u32(std::size_t offset, uint32_t& out, FieldName)
{
    out = fits(offset, 4) ? *ReadU32(bytes_, offset) : 0;
}

void WireReader::i32(std::size_t offset, int32_t& out, FieldName)
{
    out = fits(offset, 4) ? *ReadI32(bytes_, offset) : 0;
}

void WireReader::text(std::size_t offset, std::size_t width, std::string& out, FieldName)
{
    // The whole width must fit, so a field cut short by the span's end gives empty text and clears
    // ok_, where ReadText alone would return the bytes it reached.
    out = fits(offset, width) ? ReadText(bytes_, offset, width) : std::string();
}

} // namespace veltrane::link
