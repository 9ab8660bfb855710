// Requests as the program builds them, and the replies a board sends back, for the
// in-process tests of the simulated LAN board.
#pragma once

#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "tools/simboard/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::simboard::testing {

// Fixed MACs for the board, the test PC, and a second PC used to send requests as another client.
inline const link::MacBytes kBoardMac { 0x02, 0x00, 0x00, 0x00, 0x00, 0xA1 };
inline const link::MacBytes kPcMac { 0x02, 0x00, 0x00, 0x00, 0x00, 0x09 };
inline const link::MacBytes kOtherPcMac { 0x02, 0x00, 0x00, 0x00, 0x00, 0x0B };
inline const platform::SockAddrIn kPc { 0x0A000001u, 7303 }; // 10.0.0.1
inline const platform::SockAddrIn kFarPc { 0x0A630001u, 7303 }; // 10.99.0.1, another subnet

inline BoardSetup TestSetup()
{
    BoardSetup setup;
    setup.name = "LANBOARD1";
    setup.mac = kBoardMac;
    setup.ip = link::Ipv4Address { 10, 0, 0, 20 };
    setup.mask = link::Ipv4Address { 255, 255, 255, 0 };
    setup.gateway = link::Ipv4Address { 10, 0, 0, 254 };
    setup.adminUser = "admin";
    setup.adminPassword = "s3cret-pw";
    setup.idleLogoutMs = 60000;
    setup.restartSilenceMs = 5000;
    setup.restartAfterSetMs = -1;
    return setup;
}

// The board ID is derived from kBoardMac, so requests built with it are addressed to the board
// from TestSetup.
inline link::ServerIdChars BoardId()
{
    return link::ServerIdFromMac(kBoardMac);
}

// Copies the record's packed bytes into a vector, whatever container packed() returns.
template <class Record> std::vector<uint8_t> Packed(const Record& record)
{
    const auto bytes = record.packed();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Builds a header for the given opcode and direction and appends the payload after it. The
// defaults address this board from kPcMac with no payload.
inline std::vector<uint8_t> Request(uint32_t opcode, uint32_t direction,
    const link::MacBytes& client = kPcMac, std::span<const uint8_t> payload = {},
    const link::ServerIdChars& id = BoardId())
{
    link::TRequestHeader header = link::MakeRequestHeader(id, opcode, direction);
    header.ClientMac = client;
    std::vector<uint8_t> bytes = Packed(header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The credentials go into the header itself through SetLoginParams; mode fills the direction
// argument and no payload follows.
inline std::vector<uint8_t> LoginRequest(const std::string& user, const std::string& password,
    uint32_t mode = 0, const link::MacBytes& client = kPcMac)
{
    link::TRequestHeader header = link::MakeRequestHeader(BoardId(), link::OPCODE_LOGIN, mode);
    header.ClientMac = client;
    link::SetLoginParams(header, user, password);
    return Packed(header);
}

// The record's packed bytes become the payload of a set-direction request.
template <class Record>
std::vector<uint8_t> SetRequest(uint32_t opcode, const Record& record, const link::MacBytes& client = kPcMac)
{
    const auto payload = Packed(record);
    return Request(opcode, link::kDirectionSet, client, payload);
}

// The one reply a request got: its header and the payload after it.
struct Answer {
    // header is unpacked from bytes; payload is everything after the fixed-size header; atMs is
    // the time the board gave the transmission.
    link::TReplyHeader header;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> bytes;
    uint64_t atMs = 0;
};

inline std::optional<Answer> Only(const std::vector<Transmission>& sent)
{
    // Zero replies and several replies both give nothing, as does a header that fails to unpack.
    if (sent.size() != 1)
        return std::nullopt;
    Answer answer;
    answer.bytes = sent[0].bytes;
    answer.atMs = sent[0].atMs;
    if (!answer.header.unpack(answer.bytes))
        return std::nullopt;
    answer.payload.assign(answer.bytes.begin() + link::TReplyHeader::kSize, answer.bytes.end());
    return answer;
}

// Sends one UDP request and gives the status of its one reply, or nothing.
inline std::optional<int32_t> StatusOf(SimulatedBoard& board, uint64_t nowMs,
    const std::vector<uint8_t>& request, const platform::SockAddrIn& from = kPc)
{
    // A reply that ReplyMatchesRequest rejects also counts as no answer.
    const auto answer = Only(board.receiveDatagram(nowMs, from, request));
    if (!answer || !link::ReplyMatchesRequest(request, answer->bytes))
        return std::nullopt;
    return answer->header.Status;
}

template <class Record>
std::optional<Record> Get(
    SimulatedBoard& board, uint64_t nowMs, uint32_t opcode, const link::MacBytes& client = kPcMac)
{
    // Get always sends from kPc. A non-zero status or a payload that does not unpack into Record
    // gives nothing.
    const auto request = Request(opcode, link::kDirectionGet, client);
    const auto answer = Only(board.receiveDatagram(nowMs, kPc, request));
    Record record;
    if (!answer || answer->header.Status != 0 || !record.unpack(answer->payload))
        return std::nullopt;
    return record;
}

// Chunks of an image cut the way the program's upload cuts them.
inline std::vector<link::TFirmwareBlock> Chunks(const std::vector<uint8_t>& image)
{
    // The image is cut into 512-byte blocks. The first block's marker carries the image size,
    // middle blocks carry 0, and the last block carries 1 with the remaining length. For 1100
    // bytes this gives offsets 0, 512 and 1024, lengths 512, 512 and 76, and markers 1100, 0 and
    // 1.
    std::vector<link::TFirmwareBlock> blocks;
    const auto size = static_cast<uint32_t>(image.size());
    uint32_t marker = size;
    for (uint32_t offset = 0; offset < size;) {
        link::TFirmwareBlock block;
        if (offset > 0)
            marker = 0;
        uint32_t length = 512;
        // An image of 512 bytes or less is a single block whose size marker is overwritten by 1.
        // An empty image gives no blocks.
        if (offset + 512 >= size) {
            marker = 1;
            length = size - offset;
        }
        block.Marker = marker;
        block.Offset = offset;
        block.Length = length;
        std::copy_n(image.begin() + offset, length, block.Data.begin());
        blocks.push_back(block);
        offset += length;
    }
    return blocks;
}

inline std::vector<uint8_t> Image(std::size_t size)
{
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return image;
}

} // namespace veltrane::simboard::testing
