// What one simulated LAN board is: its identity as discovery reports it, its place on
// the network, its administrator account, its timings and the faults it is told to
// commit. A scenario file (see README.md) fills one BoardSetup per [board] section.
#pragma once

#include "link/Wire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::simboard {

// How a configuration reply leaves the board when a shape fault applies to it.
enum class ReplyShape {
    Normal,
    Short, // only the first half of the reply
    Long, // the reply followed by extra bytes
    Split, // TCP: two writes with a pause between; UDP: only the first part (cut short)
    Foreign, // first a reply with another ServerId, then one with another opcode, then the real one
};

std::string_view ReplyShapeName(ReplyShape shape);
std::optional<ReplyShape> ReplyShapeFromName(std::string_view name);

struct BoardFaults {
    // The first `dropFirst` configuration requests for this board get no reply (each UDP
    // copy of a request counts).
    int dropFirst = 0;
    // Every configuration reply leaves this much later than its request arrived.
    int replyDelayMs = 0;
    // Opcodes whose replies get the delay; empty: every opcode.
    std::vector<uint32_t> delayOpcodes;

    ReplyShape shape = ReplyShape::Normal;
    // Opcodes whose replies get the shape; empty: every opcode.
    std::vector<uint32_t> shapeOpcodes;
    // How many replies get the shape; 0: all of them.
    int shapeTimes = 0;
    // Split: bytes in the first part, and the pause before the second (TCP).
    int splitAt = 11;
    int splitPauseMs = 200;
    // Long: extra bytes after the reply.
    int longExtra = 64;

    // A forced reply status per opcode; the request then has no other effect.
    std::map<uint32_t, int32_t> statusFor;
    // A forced non-zero status comes as the reply header alone, without the record of
    // a get, as a board answers a request it refuses.
    bool statusBare = false;
    // The _EX opcodes (48 to 51) are unknown to this board: no reply.
    bool exUnknown = false;
    // The first firmware chunk of an upload is answered with status 20 (no buffer).
    bool firmwareMallocFail = false;
    // Chunk number `firmwareFailChunk` (1 the first; 0 none) of every upload is answered
    // with `firmwareFailStatus` and not stored.
    int firmwareFailChunk = 0;
    int32_t firmwareFailStatus = 20;

    // Discovery: reply size (173 is correct), delay, and the Id in lower-case hexadecimal.
    int discoveryReplySize = 173;
    int discoveryDelayMs = 0;
    bool lowerCaseId = false;
};

// A civil date and time of the board's clock.
struct BoardClock {
    int year = 2024;
    int month = 3;
    int day = 5;
    int hour = 14;
    int minute = 7;
    int second = 9;
};

struct BoardSetup {
    // Identity, as discovery reports it. The Id comes from the last three MAC bytes.
    std::string name = "LANBOARD";
    link::MacBytes mac { 0x02, 0x00, 0x00, 0x00, 0x00, 0x01 };
    std::string model = "RX300";
    std::string text32;
    std::string firmwareVersion = "1.0.0";
    std::string configdVersion = "1.52";
    uint32_t configdType = 0;
    uint32_t networkType = 0; // 0 wired only, else wireless
    uint32_t softwareBus = 0;
    uint32_t usbPortCount = 2;
    std::string serialName = "SN0001";
    std::string share1 = "Printer1";
    std::string share2 = "Printer2";
    std::string ssid = "veltrane-lab";

    // Network: the interface the board answers on, its address and mask (the first
    // address of the interface when none is given), gateway, and the network namespace
    // to enter ("/proc/PID/ns/net"; empty: the process's own).
    std::string interfaceName = "eth0";
    std::optional<link::Ipv4Address> ip;
    link::Ipv4Address mask { 255, 255, 255, 0 };
    link::Ipv4Address gateway {};
    std::string netns;

    // The administrator account. The defaults are "admin" and an empty password.
    std::string adminUser = "admin";
    std::string adminPassword;

    // A login ends after this long without a request from its client.
    int idleLogoutMs = 300000;
    // A restart keeps the board silent this long.
    int restartSilenceMs = 5000;
    // After an accepted set of the general, TCP/IP, protocol or wireless record the board
    // restarts this long later (each such set moves the restart on); below 0: never.
    int restartAfterSetMs = 2000;
    // After the last firmware chunk the board restarts.
    bool restartAfterFirmware = true;

    // The board's clock at its start; CurrentTime of the clock record runs on from it.
    // Unset: the core starts from BoardClock's defaults, the program from the local time.
    std::optional<BoardClock> clock;

    // The request log file of this board; empty: the scenario's common log.
    std::string logFile;

    BoardFaults faults;
};

// The server ID text of a setup ("0000A1").
std::string BoardIdText(const BoardSetup& setup);

// A whole scenario: the boards and the common request log file.
struct Scenario {
    std::string logFile;
    std::vector<BoardSetup> boards;
};

struct ScenarioResult {
    Scenario scenario;
    // "line N: ..." for each line that could not be taken; a scenario with errors must
    // not be run.
    std::vector<std::string> errors;
};

ScenarioResult ParseScenario(std::string_view text);

// Opcode names as the log shows them ("OPCODE_LOGIN"); "OPCODE_?" for an unknown value.
std::string_view OpcodeName(uint32_t opcode);
// An opcode from "OPCODE_LOGIN", "LOGIN" or its decimal value.
std::optional<uint32_t> OpcodeFromText(std::string_view text);

// "02:00:00:00:00:01".
std::string MacToText(const link::MacBytes& mac);
std::optional<link::MacBytes> MacFromText(std::string_view text);

} // namespace veltrane::simboard
