// Byte-level helpers for the servers' wire records: little-endian numbers at an
// offset, fixed-width text fields and IPv4 addresses. Every access is checked
// against the span it is given, so a short datagram can never be read past its end.
#pragma once

#include "platform/Ipv4.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrane::link {

using MacBytes = std::array<uint8_t, 6>;
// The link layer names addresses as the IPv4 module does.
using platform::Ipv4Address;
using platform::Ipv4FromHostOrder;
using platform::Ipv4FromText;
using platform::Ipv4ToHostOrder;
using platform::Ipv4ToText;
// The six characters of a server ID (no terminator).
using ServerIdChars = std::array<char, 6>;

// True when [offset, offset + size) lies inside a buffer of `available` bytes.
constexpr bool FitsIn(std::size_t available, std::size_t offset, std::size_t size)
{
    return offset <= available && size <= available - offset;
}

// Numbers: reads give nothing when the value would run past the end of the span;
// writes return false and leave the span unchanged in that case.
std::optional<uint8_t> ReadU8(std::span<const uint8_t> bytes, std::size_t offset);
std::optional<uint16_t> ReadU16(std::span<const uint8_t> bytes, std::size_t offset);
std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, std::size_t offset);
std::optional<int32_t> ReadI32(std::span<const uint8_t> bytes, std::size_t offset);
bool WriteU8(std::span<uint8_t> bytes, std::size_t offset, uint8_t value);
bool WriteU16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value);
bool WriteU32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value);
bool WriteI32(std::span<uint8_t> bytes, std::size_t offset, int32_t value);

// A text field of `width` bytes at `offset`: read up to its first zero byte or its
// last byte, and never past the end of what was received (a field cut short by the
// end of the span yields what is there).
std::string ReadText(std::span<const uint8_t> bytes, std::size_t offset, std::size_t width);
// Writes `text` cut at `width` and zero-padded to it; a text that fills its field
// gets no terminator. False (nothing written) when the field does not fit the span.
bool WriteText(std::span<uint8_t> bytes, std::size_t offset, std::size_t width, std::string_view text);

// The text of a span of characters: up to its first zero byte or its end.
std::string_view TextView(std::span<const uint8_t> bytes);

// Fixed-width character arrays held in memory, with the same rules as on the wire.
template <std::size_t N> std::string TextOf(const std::array<char, N>& field)
{
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

template <std::size_t N> void SetText(std::array<char, N>& field, std::string_view text)
{
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

// IPv4 addresses.
std::optional<Ipv4Address> ReadIpv4(std::span<const uint8_t> bytes, std::size_t offset);
bool WriteIpv4(std::span<uint8_t> bytes, std::size_t offset, const Ipv4Address& address);

// The name a record's field list gives a field (for logs); reading, writing and checking
// go by offset alone. A field list marks the secrets by listing them with `secret` in
// place of `text`: passwords, keys and community strings, whose values no log shows.
using FieldName = std::string_view;

// Reads the fields of one record from a received buffer. Every access is bounds-checked:
// a field outside the buffer reads as zero or empty and clears ok().
class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    void u8(std::size_t offset, uint8_t& out, FieldName = {});
    void u16(std::size_t offset, uint16_t& out, FieldName = {});
    void u32(std::size_t offset, uint32_t& out, FieldName = {});
    void i32(std::size_t offset, int32_t& out, FieldName = {});
    void text(std::size_t offset, std::size_t width, std::string& out, FieldName = {});
    void secret(std::size_t offset, std::size_t width, std::string& out, FieldName name = {})
    {
        text(offset, width, out, name);
    }
    template <std::size_t N> void text(std::size_t offset, std::array<char, N>& out, FieldName = {})
    {
        SetText(out, fits(offset, N) ? ReadText(bytes_, offset, N) : std::string());
    }
    // Bytes or characters copied as they are, zeros included.
    template <class T, std::size_t N>
    requires(sizeof(T) == 1) void raw(std::size_t offset, std::array<T, N>& out, FieldName = {})
    {
        out.fill(T {});
        if (fits(offset, N))
            std::transform(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes_.begin() + static_cast<std::ptrdiff_t>(offset + N), out.begin(),
                [](uint8_t b) { return static_cast<T>(b); });
    }

    bool ok() const { return ok_; }

private:
    bool fits(std::size_t offset, std::size_t size);

    std::span<const uint8_t> bytes_;
    bool ok_ = true;
};

// Writes the fields of one record into a buffer; a field outside it is skipped and
// clears ok().
class WireWriter {
public:
    explicit WireWriter(std::span<uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    void u8(std::size_t offset, uint8_t value, FieldName = {}) { ok_ = WriteU8(bytes_, offset, value) && ok_; }
    void u16(std::size_t offset, uint16_t value, FieldName = {}) { ok_ = WriteU16(bytes_, offset, value) && ok_; }
    void u32(std::size_t offset, uint32_t value, FieldName = {}) { ok_ = WriteU32(bytes_, offset, value) && ok_; }
    void i32(std::size_t offset, int32_t value, FieldName = {}) { ok_ = WriteI32(bytes_, offset, value) && ok_; }
    void text(std::size_t offset, std::size_t width, std::string_view value, FieldName = {})
    {
        ok_ = WriteText(bytes_, offset, width, value) && ok_;
    }
    void secret(std::size_t offset, std::size_t width, std::string_view value, FieldName name = {})
    {
        text(offset, width, value, name);
    }
    template <std::size_t N> void text(std::size_t offset, const std::array<char, N>& value, FieldName = {})
    {
        const auto end = std::find(value.begin(), value.end(), '\0');
        text(offset, N, std::string_view(value.data(), static_cast<std::size_t>(end - value.begin())));
    }
    template <class T, std::size_t N>
    requires(sizeof(T) == 1) void raw(std::size_t offset, const std::array<T, N>& value, FieldName = {})
    {
        if (!FitsIn(bytes_.size(), offset, N)) {
            ok_ = false;
            return;
        }
        std::transform(value.begin(), value.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            [](T c) { return static_cast<uint8_t>(c); });
    }

    bool ok() const { return ok_; }

private:
    std::span<uint8_t> bytes_;
    bool ok_ = true;
};

// Checks a record's field layout at compile time: every field lies inside the record
// and the fields are listed in ascending, non-overlapping order. It never reads the
// record it walks, so a static probe object of the record serves for the check.
class LayoutCheck {
public:
    explicit constexpr LayoutCheck(std::size_t recordSize)
        : size_(recordSize)
    {
    }

    constexpr void u8(std::size_t offset, const uint8_t&, FieldName = {}) { field(offset, 1); }
    constexpr void u16(std::size_t offset, const uint16_t&, FieldName = {}) { field(offset, 2); }
    constexpr void u32(std::size_t offset, const uint32_t&, FieldName = {}) { field(offset, 4); }
    constexpr void i32(std::size_t offset, const int32_t&, FieldName = {}) { field(offset, 4); }
    constexpr void text(std::size_t offset, std::size_t width, const std::string&, FieldName = {})
    {
        field(offset, width);
    }
    constexpr void secret(std::size_t offset, std::size_t width, const std::string&, FieldName = {})
    {
        field(offset, width);
    }
    template <std::size_t N> constexpr void text(std::size_t offset, const std::array<char, N>&, FieldName = {})
    {
        field(offset, N);
    }
    template <class T, std::size_t N>
    requires(sizeof(T) == 1) constexpr void raw(std::size_t offset, const std::array<T, N>&, FieldName = {})
    {
        field(offset, N);
    }

    // A span the record gives no member to, such as a fixed signature.
    constexpr void field(std::size_t offset, std::size_t size)
    {
        if (offset < next_ || !FitsIn(size_, offset, size) || size == 0)
            ok_ = false;
        next_ = offset + size;
    }

    constexpr bool ok() const { return ok_; }
    // One past the last byte that a field covers.
    constexpr std::size_t end() const { return next_; }

private:
    std::size_t size_;
    std::size_t next_ = 0;
    bool ok_ = true;
};

} // namespace veltrane::link
