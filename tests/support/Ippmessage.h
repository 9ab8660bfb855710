/*
 * Builds and reads IPP messages as raw bytes for tests. Writer lays down the fixed header and the
 * charset and language attributes when it is constructed, then appends groups and attributes in
 * the order they are called, until finish adds the end tag. Parse turns a body back into a Request
 * that holds the header's code and id and a flat list of attributes, with the group tags dropped.
 * Request's lookups gather an attribute's values by following the unnamed entries that come after
 * it.
 */
#pragma once
// IPP's binary form, as much of it as the tests need: messages built (a scheduler's answer,
// or a request of a test's own) and read (a request, or an answer), attribute by
// attribute, without libcups.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::testing {

namespace ipp {
    constexpr uint16_t kGetJobs = 0x000A;
    constexpr uint16_t kGetPrinterAttributes = 0x000B;
    constexpr uint16_t kCreatePrinterSubscriptions = 0x0016;
    constexpr uint16_t kGetNotifications = 0x001C;
    constexpr uint16_t kCupsGetPrinters = 0x4002;

    constexpr uint16_t kStatusOk = 0x0000;
    constexpr uint16_t kStatusNotFound = 0x0406;

    constexpr uint8_t kOperationGroup = 0x01;
    constexpr uint8_t kJobGroup = 0x02;
    constexpr uint8_t kEnd = 0x03;
    constexpr uint8_t kPrinterGroup = 0x04;
    constexpr uint8_t kSubscriptionGroup = 0x06;
    constexpr uint8_t kEventGroup = 0x07;
    constexpr uint8_t kInteger = 0x21;
    constexpr uint8_t kEnum = 0x23;
    constexpr uint8_t kName = 0x42;
    constexpr uint8_t kKeyword = 0x44;
    constexpr uint8_t kUri = 0x45;
    constexpr uint8_t kCharset = 0x47;
    constexpr uint8_t kLanguage = 0x48;

    // An empty name marks a further value of the attribute before it; value holds the raw bytes,
    // which are big-endian for integers.
    struct Attribute {
        uint8_t tag = 0;
        std::string name;
        std::string value;
    };

    // A message under construction: an answer (its code a status, successful-ok at first)
    // or a request (its code the operation).
    class Writer {
    public:
        // The header is two version bytes, the 16-bit code and the 32-bit request id, followed by
        // the operation group that opens every message.
        explicit Writer(uint32_t requestId, uint16_t code = 0)
        {
            bytes_ = { 2, 0 }; // version 2.0
            put16(code);
            put32(requestId);
            group(kOperationGroup);
            text(kCharset, "attributes-charset", "utf-8");
            text(kLanguage, "attributes-natural-language", "en");
        }
        // Group tags are only appended, so each attribute belongs to whichever group was opened
        // last.
        Writer& group(uint8_t tag)
        {
            bytes_.push_back(tag);
            return *this;
        }
        // Each attribute is written as tag, 16-bit name length, name, 16-bit value length and
        // value; pass an empty name to add a further value to the previous attribute.
        Writer& text(uint8_t tag, const std::string& name, const std::string& value)
        {
            bytes_.push_back(tag);
            put16(static_cast<uint16_t>(name.size()));
            bytes_.insert(bytes_.end(), name.begin(), name.end());
            put16(static_cast<uint16_t>(value.size()));
            bytes_.insert(bytes_.end(), value.begin(), value.end());
            return *this;
        }
        Writer& integer(uint8_t tag, const std::string& name, int32_t value)
        {
            bytes_.push_back(tag);
            put16(static_cast<uint16_t>(name.size()));
            bytes_.insert(bytes_.end(), name.begin(), name.end());
            // Integers always take 4 value bytes, written big-endian.
            put16(4);
            put32(static_cast<uint32_t>(value));
            return *this;
        }
        // The bytes are copied out as a string, the form that Parse takes.
        std::string finish()
        {
            bytes_.push_back(kEnd);
            return std::string(bytes_.begin(), bytes_.end());
        }

    private:
        void put16(uint16_t v)
        {
            bytes_.push_back(static_cast<uint8_t>(v >> 8));
            bytes_.push_back(static_cast<uint8_t>(v));
        }
        void put32(uint32_t v)
        {
            put16(static_cast<uint16_t>(v >> 16));
            put16(static_cast<uint16_t>(v));
        }
        std::vector<uint8_t> bytes_;
    };

    // A message as read: a request (its operation) or an answer (its status).
    struct Request {
        uint16_t operation = 0;
        uint32_t requestId = 0;
        std::vector<Attribute> attributes;
        // The integers of one attribute, with its additional values.
        std::vector<int32_t> integers(const std::string& name) const
        {
            std::vector<int32_t> values;
            // in stays set across unnamed entries: for job-id 5 followed by an unnamed 7,
            // integers("job-id") gives {5, 7}, and the next named attribute ends the run.
            bool in = false;
            for (const Attribute& a : attributes) {
                if (!a.name.empty())
                    in = a.name == name;
                // Values with other tags, enums included, or of any other length are skipped.
                if (in && a.tag == kInteger && a.value.size() == 4)
                    values.push_back(static_cast<int32_t>(static_cast<uint32_t>(
                        static_cast<uint8_t>(a.value[0]) << 24 | static_cast<uint8_t>(a.value[1]) << 16
                        | static_cast<uint8_t>(a.value[2]) << 8 | static_cast<uint8_t>(a.value[3]))));
            }
            return values;
        }
        // The texts of one attribute, with its additional values.
        std::vector<std::string> texts(const std::string& name) const
        {
            std::vector<std::string> values;
            bool in = false;
            for (const Attribute& a : attributes) {
                if (!a.name.empty())
                    in = a.name == name;
                // Every value is taken as raw bytes, whatever its tag, integers included.
                if (in)
                    values.push_back(a.value);
            }
            return values;
        }
    };

    inline std::optional<Request> Parse(const std::string& body)
    {
        // A body needs eight header bytes and at least one tag byte.
        if (body.size() < 9)
            return std::nullopt;
        const auto u8 = [&](std::size_t at) { return static_cast<uint8_t>(body[at]); };
        Request request;
        // The version bytes are not checked.
        request.operation = static_cast<uint16_t>(u8(2) << 8 | u8(3));
        request.requestId = static_cast<uint32_t>(u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7));
        std::size_t at = 8;
        // A body without an end tag is read to its end and still returned.
        while (at < body.size()) {
            const uint8_t tag = u8(at++);
            if (tag == kEnd)
                break;
            // Tags below 0x10 delimit groups; they are skipped, so the parsed attributes keep no
            // group.
            if (tag < 0x10)
                continue; // a group
            if (at + 2 > body.size())
                return std::nullopt;
            const std::size_t nameLength = u8(at) << 8 | u8(at + 1);
            at += 2;
            // Checks that there is room for the name and the value's length field together before
            // reading either.
            if (at + nameLength + 2 > body.size())
                return std::nullopt;
            Attribute attribute { tag, body.substr(at, nameLength), {} };
            at += nameLength;
            const std::size_t valueLength = u8(at) << 8 | u8(at + 1);
            at += 2;
            // Any length that runs past the body makes the whole parse fail rather than return a
            // partial request.
            if (at + valueLength > body.size())
                return std::nullopt;
            attribute.value = body.substr(at, valueLength);
            at += valueLength;
            request.attributes.push_back(std::move(attribute));
        }
        // Bytes after the end tag, such as a document, are ignored.
        return request;
    }
} // namespace ipp

} // namespace veltrane::testing
