/*
 * Turns the simulated bus driver's scenario text into a BusScenario. ParseBusScenario hands
 * per-line callbacks to ReadScenarioLines: the section callback moves the current section and
 * appends a bus or a device, and the key callback sends each key to the driver's settings, to
 * busKey for the last bus, or to deviceKey for that bus's last device. Field parsers return an
 * empty string on success or a message, which ReadScenarioLines gathers into the result's errors.
 * After the lines are read, every bus without a server key adds one more error.
 * DescribeBusScenario prints the result back, one line per bus and per device.
 */
#include "tools/simbus/BusScenario.h"

#include "tools/scenario/ScenarioText.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace veltrane::simbus {

using namespace veltrane::scenario;

namespace {

    // An error code: unsigned, or negative as the driver's own codes are (-30).
    std::optional<BusError> errorCode(std::string_view text)
    {
        // Signed 64-bit parsing lets both forms through. "-30" is stored as its 32-bit two's
        // complement 0xFFFFFFE2, and 4294967295 is stored unchanged.
        const auto value = NumberOrHex<int64_t>(text);
        if (!value || *value < INT32_MIN || *value > UINT32_MAX)
            return std::nullopt;
        return static_cast<BusError>(static_cast<uint32_t>(*value));
    }

    std::optional<std::vector<uint8_t>> hexBytes(std::string_view text)
    {
        // Blank-separated bytes of at most two hex digits each, without a prefix: "de ad 0f" gives
        // three bytes. A blank value gives an empty list, not an error.
        std::vector<uint8_t> bytes;
        std::istringstream in { std::string(Trim(text)) };
        std::string item;
        while (in >> item) {
            // The "0x" is added here, so each item must be bare hex digits; the size test rejects
            // items of three or more characters.
            const auto value = NumberOrHex<unsigned>("0x" + item);
            if (item.size() > 2 || !value)
                return std::nullopt;
            bytes.push_back(static_cast<uint8_t>(*value));
        }
        return bytes;
    }

    // "1.0.-1": three signed bytes.
    bool parseVersion(std::string_view text, int8_t (&version)[3])
    {
        text = Trim(text);
        int8_t parts[3] = {};
        for (int i = 0; i < 3; ++i) {
            // The first two parts end at a dot and the last runs to the end. With "1.2", the
            // second search finds no dot and the version is refused.
            const auto dot = i < 2 ? text.find('.') : text.size();
            if (dot == std::string_view::npos)
                return false;
            const auto value = Number<int>(text.substr(0, dot));
            if (!value || *value < -128 || *value > 127)
                return false;
            parts[i] = static_cast<int8_t>(*value);
            text = i < 2 ? text.substr(dot + 1) : std::string_view();
        }
        // The target is written only once all three parts are in range, so a bad value leaves the
        // old version as it was.
        std::copy(parts, parts + 3, version);
        return true;
    }

    bool setSwitch(bool& field, std::string_view value)
    {
        const auto on = Switch(value);
        if (on)
            field = *on;
        return on.has_value();
    }

    bool setHexId(uint16_t& field, std::string_view value)
    {
        const auto text = Trim(value);
        // Exactly four hex digits are required, read as hex: "1a2B" gives 0x1A2B.
        return text.size() == 4 && SetNumber(field, "0x" + std::string(text), 0, 0xFFFF);
    }

    // "refuse.CLAIM_DEVICE" and the like: the code after the prefix.
    std::optional<uint32_t> codeAfter(const std::string& key, const std::string& prefix)
    {
        // A starts-with test. The rest is upper-cased, so "refuse.claim_device" and "refuse.0x22"
        // both work, since ControlCodeFromText accepts "0X".
        if (key.rfind(prefix, 0) != 0)
            return std::nullopt;
        return ControlCodeFromText(Upper(key.substr(prefix.size())));
    }

    std::string busKey(SimBus& bus, const std::string& key, std::string_view value)
    {
        bool ok = true;
        // Exact key names are tried first. The three prefixed fault keys come last and each maps a
        // control code to its fault.
        if (key == "server") {
            const auto address = platform::Ipv4FromText(Trim(value));
            ok = address.has_value();
            if (ok)
                bus.server = *address;
        } else if (key == "present")
            ok = setSwitch(bus.present, value);
        else if (key == "identity_length")
            ok = SetNumber(bus.identityLength, value, 0, 255);
        else if (key == "version")
            ok = parseVersion(value, bus.version);
        else if (key == "version_valid")
            ok = setSwitch(bus.versionValid, value);
        else if (key == "list_valid")
            ok = setSwitch(bus.listValid, value);
        else if (key == "open_error") {
            const auto code = errorCode(value);
            ok = code.has_value();
            if (ok)
                bus.faults.openError = *code;
        } else if (key == "enum_fails")
            ok = setSwitch(bus.faults.enumFails, value);
        else if (key == "detail_fails")
            ok = setSwitch(bus.faults.detailFails, value);
        else if (const auto code = codeAfter(key, "refuse.")) {
            const auto error = errorCode(value);
            ok = error.has_value();
            if (ok)
                bus.faults.refuse[*code] = *error;
        } else if (const auto code = codeAfter(key, "reply.")) {
            const auto bytes = hexBytes(value);
            ok = bytes.has_value();
            if (ok)
                bus.faults.rawReply[*code] = *bytes;
        } else if (const auto code = codeAfter(key, "bytes_returned.")) {
            uint32_t count = 0;
            // Parsed into a local first, so a bad count leaves any earlier value for that code in
            // place.
            ok = SetNumber(count, value, 0, UINT32_MAX);
            if (ok)
                bus.faults.bytesReturned[*code] = count;
        } else
            return "unknown key " + key;
        return ok ? std::string() : "bad value for " + key;
    }

    std::string deviceKey(SimDevice& device, const std::string& key, std::string_view value)
    {
        // Pointers to members, so the five plain text keys share one lookup. Each is stored
        // unquoted and without further checks.
        static const std::map<std::string, std::string SimDevice::*> texts {
            { "type", &SimDevice::type },
            { "owner", &SimDevice::owner },
            { "manufacturer", &SimDevice::manufacturer },
            { "product", &SimDevice::product },
            { "serial", &SimDevice::serial },
        };
        bool ok = true;
        if (const auto text = texts.find(key); text != texts.end())
            device.*(text->second) = Unquote(value);
        else if (key == "number")
            ok = SetNumber(device.number, value, 0, 255);
        else if (key == "vid")
            ok = setHexId(device.vid, value);
        else if (key == "pid")
            ok = setHexId(device.pid, value);
        else if (key == "lock_kind")
            ok = SetNumber(device.lockKind, value, 0, 255);
        else if (key == "lock_count")
            ok = SetNumber(device.lockCount, value, 0, 255);
        else if (key == "owner_after")
            ok = SetNumber(device.ownerReportedAfterMs, value, 0, INT64_MAX);
        else if (key == "interface") {
            const std::string entry = Unquote(value);
            // "name|path" is split at the first bar only, so the second half may itself contain
            // bars. A value with no bar is refused.
            const auto bar = entry.find('|');
            ok = bar != std::string::npos;
            if (ok)
                device.interfaces.push_back({ entry.substr(0, bar), entry.substr(bar + 1) });
        } else
            return "unknown key " + key;
        return ok ? std::string() : "bad value for " + key;
    }

} // namespace

BusScenarioResult ParseBusScenario(std::string_view text)
{
    BusScenarioResult result;
    BusScenario& scenario = result.scenario;
    // Keys go to whichever section came last. The None section is used both before the first
    // header and after a header that was refused.
    enum class Section { None, Driver, Bus, Device } section = Section::None;
    // Runs parallel to scenario.buses, so the check at the end can name a bus by its index.
    std::vector<bool> busHasServer;

    ScenarioLineHandlers handlers;
    handlers.section = [&](const std::string& name) {
        if (name == "simbus")
            section = Section::Driver;
        else if (name == "bus") {
            section = Section::Bus;
            scenario.buses.emplace_back();
            busHasServer.push_back(false);
        } else if (name == "device" && !scenario.buses.empty()) {
            section = Section::Device;
            scenario.buses.back().devices.emplace_back();
        } else {
            section = Section::None;
            // For an unknown header, or a device that has no bus yet, the callback returns false
            // and later keys get "key outside a section" until a valid header appears.
            return false;
        }
        return true;
    };
    handlers.keyValue = [&](const std::string& key, std::string_view value) -> std::string {
        switch (section) {
        case Section::Driver:
            if (key == "host")
                scenario.hostName = Unquote(value);
            else if (key == "list_error") {
                const auto code = errorCode(value);
                if (!code)
                    return "bad value for " + key;
                scenario.listError = *code;
            } else if (key == "control") {
                if (!setSwitch(scenario.controlDevice, value))
                    return "bad value for " + key;
            } else if (const auto code = codeAfter(key, "refuse.")) {
                const auto error = errorCode(value);
                if (!error)
                    return "bad value for " + key;
                scenario.controlRefuse[*code] = *error;
            } else
                return "unknown key " + key;
            return {};
        case Section::Bus:
            // The server is marked as seen before its value is checked. A bad address is already
            // reported by busKey, so it does not also count as missing.
            if (key == "server")
                busHasServer.back() = true;
            return busKey(scenario.buses.back(), key, value);
        case Section::Device:
            return deviceKey(scenario.buses.back().devices.back(), key, value);
        case Section::None:
            break;
        }
        return "key outside a section";
    };
    ReadScenarioLines(text, handlers, result.errors);
    // Buses are numbered from 0 in file order, the same index that DescribeBusScenario and the bus
    // paths use.
    for (std::size_t i = 0; i < busHasServer.size(); ++i)
        if (!busHasServer[i])
            result.errors.push_back("bus " + std::to_string(i) + ": no server address");
    return result;
}

BusScenarioResult LoadBusScenarioFile(const std::string& path)
{
    // Reading the file is left to the shared LoadScenarioFile template, which hands the text to
    // ParseBusScenario.
    return LoadScenarioFile<BusScenarioResult>(path, ParseBusScenario);
}

std::string DescribeBusScenario(const BusScenario& scenario)
{
    std::string out = "host " + scenario.hostName + "\n";
    for (std::size_t i = 0; i < scenario.buses.size(); ++i) {
        const SimBus& bus = scenario.buses[i];
        // snprintf cuts off any line longer than the buffer, so very long device texts are
        // shortened in this listing.
        char line[160] = {};
        std::snprintf(line, sizeof line, "bus %zu: server %s%s, version %d.%d.%d, %zu device(s)\n", i,
            platform::Ipv4ToText(bus.server).c_str(), bus.present ? "" : " (not present)", bus.version[0],
            bus.version[1], bus.version[2], bus.devices.size());
        out += line;
        for (const SimDevice& device : bus.devices) {
            // VID and PID are printed as four upper-case hex digits, the same form that the vid
            // and pid keys accept.
            std::snprintf(line, sizeof line, "  device %u: %04X:%04X %s - %s - %s serial %s", device.number,
                device.vid, device.pid, device.type.c_str(), device.manufacturer.c_str(), device.product.c_str(),
                device.serial.c_str());
            out += line;
            if (!device.owner.empty())
                out += " held by " + device.owner;
            out += "\n";
        }
    }
    return out;
}

} // namespace veltrane::simbus
