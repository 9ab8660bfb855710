/*
 * Simulates a bus driver in memory for tests. It serves a list of bus interfaces, opens paths into
 * integer handles, answers control requests about identity, version and device list, and claims,
 * locks and releases devices. All state sits in one scenario guarded by one mutex, and every
 * public method takes that mutex. Each control call first expires lapsed locks, then records the
 * request with its outcome. Time comes from an injected clock if one is set, otherwise from a
 * counter moved by advance. That time drives lock expiry and the delayed reporting of a device's
 * owner.
 */
#include "tools/simbus/SimulatedBusDriver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace veltrane::simbus {

using platform::BusControlResult;
using platform::InterfaceItem;

namespace {

    struct CodeName {
        uint32_t code;
        const char* name;
    };

    // One table is used both ways: code to name by ControlCodeName, and name to code by
    // ControlCodeFromText.
    constexpr std::array kCodeNames {
        CodeName { SIM_BUILD_TCP_BUS, "BUILD_TCP_BUS" },
        CodeName { SIM_ABORT, "ABORT" },
        CodeName { SIM_DEL_WAN_SERVER, "DEL_WAN_SERVER" },
        CodeName { SIM_GET_ID_STRING, "GET_ID_STRING" },
        CodeName { SIM_GET_DEVICE_LIST, "GET_DEVICE_LIST" },
        CodeName { SIM_CLAIM_DEVICE, "CLAIM_DEVICE" },
        CodeName { SIM_RELEASE_DEVICE, "RELEASE_DEVICE" },
        CodeName { SIM_GET_BUS_VERSION, "GET_BUS_VERSION" },
        CodeName { SIM_LOCK_DEVICE, "LOCK_DEVICE" },
        CodeName { SIM_UNLOCK_DEVICE, "UNLOCK_DEVICE" },
        CodeName { SIM_REQUEST_DEVICE, "REQUEST_DEVICE" },
    };

    // Caps the identity reply: a longer identity_length still gives only 64 bytes.
    constexpr std::size_t kIdentityBufferSize = 64;
    // A bus path is this prefix, the scenario's bus index in decimal, "#", and the interface class
    // GUID as text. BusPath builds it and open parses it.
    constexpr const char* kBusPathPrefix = "\\\\?\\simbus#server#";

    void putU32(std::vector<uint8_t>& out, uint32_t value)
    {
        // Little-endian order: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    void putText(std::vector<uint8_t>& out, const std::string& text)
    {
        out.insert(out.end(), text.begin(), text.end());
    }

    // The interfaces present when the list was asked for, by the scenario's bus index.
    class SimInterfaceList : public platform::DeviceInterfaceList {
    public:
        struct Entry {
            std::size_t busIndex;
            bool enumFails;
            bool detailFails;
        };

        explicit SimInterfaceList(std::vector<Entry> entries)
            : entries_(std::move(entries))
        {
        }

        // Entries are fixed when the list is made, so a bus that comes or goes later does not
        // change a list already handed out. An enumeration fault is checked before a detail fault.
        InterfaceItem item(std::size_t index, std::string& path, BusError& error) override
        {
            if (index >= entries_.size()) {
                error = platform::BUS_ERROR_NO_MORE_ITEMS;
                return InterfaceItem::NoMoreItems;
            }
            const Entry& entry = entries_[index];
            if (entry.enumFails) {
                error = platform::BUS_ERROR_GEN_FAILURE;
                return InterfaceItem::EnumFailed;
            }
            if (entry.detailFails) {
                error = platform::BUS_ERROR_INSUFFICIENT_BUFFER;
                return InterfaceItem::DetailFailed;
            }
            error = platform::BUS_ERROR_SUCCESS;
            path = SimulatedBusDriver::BusPath(entry.busIndex);
            return InterfaceItem::Ok;
        }

    private:
        std::vector<Entry> entries_;
    };

    SimDevice* deviceOf(SimBus& bus, uint8_t number)
    {
        // The first device with that number wins, so a repeated device number hides the later
        // ones.
        const auto it = std::find_if(
            bus.devices.begin(), bus.devices.end(), [&](const SimDevice& d) { return d.number == number; });
        return it == bus.devices.end() ? nullptr : &*it;
    }

    void freeDevice(SimDevice& device)
    {
        // Clears ownership, every lock and the pending owner-report time together, so a freed
        // device reports no holder at all.
        device.owner.clear();
        device.lockKind = 0;
        device.lockCount = 0;
        device.lockExpiresMs.reset();
        device.ownerReportedFromMs.reset();
    }

    uint32_t readU32(std::span<const uint8_t> bytes, std::size_t offset)
    {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
        return value;
    }

    // Smallest input each code needs: a 4-byte server address, a 1-byte device number, or a device
    // number with a 4-byte seconds count and a kind byte. Other codes need none.
    std::size_t inputSizeOf(uint32_t code)
    {
        switch (code) {
        case SIM_BUILD_TCP_BUS:
        case SIM_DEL_WAN_SERVER:
            return 4;
        case SIM_CLAIM_DEVICE:
        case SIM_RELEASE_DEVICE:
            return 1;
        case SIM_LOCK_DEVICE:
        case SIM_UNLOCK_DEVICE:
        case SIM_REQUEST_DEVICE:
            return 6;
        default:
            return 0;
        }
    }

} // namespace

std::string ControlCodeName(uint32_t code)
{
    for (const CodeName& entry : kCodeNames)
        if (entry.code == code)
            return entry.name;
    char text[16] = {};
    // Unknown codes print as six hex digits: 0x22 gives "0x000022".
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(code));
    return text;
}

std::optional<uint32_t> ControlCodeFromText(const std::string& text)
{
    std::string name = text;
    // The IOCTL_ prefix is dropped only when looking up names. The numeric fallback still parses
    // the full text, so "IOCTL_0x22" is refused.
    if (name.rfind("IOCTL_", 0) == 0)
        name = name.substr(6);
    for (const CodeName& entry : kCodeNames)
        if (name == entry.name)
            return entry.code;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    uint32_t value = 0;
    // The whole text must be digits. Empty text, "0x" alone, or trailing characters give nullopt.
    const auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

std::vector<uint8_t> IdentityReply(const SimBus& bus)
{
    // Byte 0 counts the reply from its start; the server's address follows the
    // three unexamined bytes. A length under 8 cuts the address short.
    const std::size_t length = bus.identityLength;
    // The length is clamped to 4..64 bytes, while byte 0 keeps the configured value.
    // identity_length 6 gives six bytes with only the first two address bytes at 4 and 5; 200
    // gives 64 bytes with byte 0 = 200; 0 gives four zero-padded bytes.
    std::vector<uint8_t> reply(std::min(std::max<std::size_t>(length, 4), kIdentityBufferSize), 0);
    reply[0] = bus.identityLength;
    for (std::size_t i = 0; i < 4 && 4 + i < reply.size(); ++i)
        reply[4 + i] = bus.server[i];
    return reply;
}

std::vector<uint8_t> VersionReply(const SimBus& bus)
{
    // Seven bytes: the valid flag as a 4-byte field, then the three version bytes. A version part
    // of -1 goes out as 0xFF.
    return { static_cast<uint8_t>(bus.versionValid ? 1 : 0), 0, 0, 0, static_cast<uint8_t>(bus.version[0]),
        static_cast<uint8_t>(bus.version[1]), static_cast<uint8_t>(bus.version[2]) };
}

std::vector<uint8_t> DeviceListReply(const SimBus& bus, int64_t nowMs)
{
    // An 8-byte header: the valid flag and then the device count, each in a 4-byte field whose
    // three upper bytes are zero.
    std::vector<uint8_t> reply { static_cast<uint8_t>(bus.listValid ? 1 : 0), 0, 0, 0,
        static_cast<uint8_t>(bus.devices.size()), 0, 0, 0 };
    // Loops over copies, so hiding the owner here leaves the stored owner unchanged. A claimed
    // device shows no owner until ownerReportedFromMs is reached.
    for (SimDevice device : bus.devices) {
        if (device.ownerReportedFromMs && nowMs < *device.ownerReportedFromMs)
            device.owner.clear();
        reply.push_back(device.number);
        reply.push_back(static_cast<uint8_t>(device.vid));
        reply.push_back(static_cast<uint8_t>(device.vid >> 8));
        reply.push_back(static_cast<uint8_t>(device.pid));
        reply.push_back(static_cast<uint8_t>(device.pid >> 8));
        reply.push_back(device.lockKind);
        reply.push_back(device.lockCount);
        // All five lengths come first, then the five texts in the same order, with no terminators.
        for (const std::string* text :
            { &device.type, &device.owner, &device.manufacturer, &device.product, &device.serial })
            putU32(reply, static_cast<uint32_t>(text->size()));
        for (const std::string* text :
            { &device.type, &device.owner, &device.manufacturer, &device.product, &device.serial })
            putText(reply, *text);
        // Each interface is two 4-byte lengths followed by its two texts.
        reply.push_back(static_cast<uint8_t>(device.interfaces.size()));
        for (const SimInterface& entry : device.interfaces) {
            putU32(reply, static_cast<uint32_t>(entry.first.size()));
            putU32(reply, static_cast<uint32_t>(entry.second.size()));
            putText(reply, entry.first);
            putText(reply, entry.second);
        }
    }
    return reply;
}

SimulatedBusDriver::SimulatedBusDriver(BusScenario scenario)
    : scenario_(std::move(scenario))
{
}

std::string SimulatedBusDriver::BusPath(std::size_t index)
{
    return kBusPathPrefix + std::to_string(index) + "#" + platform::GuidToText(platform::BusInterfaceClass);
}

std::unique_ptr<platform::DeviceInterfaceList> SimulatedBusDriver::presentInterfaces(
    const platform::Guid& interfaceClass, BusError& error)
{
    std::lock_guard lock(mutex_);
    // A set list_error fails every listing, whatever class is asked for.
    if (scenario_.listError != 0) {
        error = scenario_.listError;
        return nullptr;
    }
    std::vector<SimInterfaceList::Entry> entries;
    // Any other class gets an empty, successful list. Buses that are not present are skipped, but
    // their entries keep their scenario index.
    if (interfaceClass == platform::BusInterfaceClass)
        for (std::size_t i = 0; i < scenario_.buses.size(); ++i) {
            const SimBus& bus = scenario_.buses[i];
            if (bus.present)
                entries.push_back({ i, bus.faults.enumFails, bus.faults.detailFails });
        }
    error = platform::BUS_ERROR_SUCCESS;
    return std::make_unique<SimInterfaceList>(std::move(entries));
}

BusHandle SimulatedBusDriver::open(const std::string& path, BusError& error)
{
    std::lock_guard lock(mutex_);
    // -2 means nothing found, -1 is the control device, and 0 or more is a bus index. The handle
    // map stores these same values.
    int target = -2;
    if (path == kControlPath) {
        if (scenario_.controlDevice)
            target = -1;
    } else if (path.rfind(kBusPathPrefix, 0) == 0) {
        const std::string rest = path.substr(std::string(kBusPathPrefix).size());
        std::size_t index = 0;
        const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
        // The index must be followed by exactly "#" and the class GUID text, so any other suffix
        // counts as not found.
        if (ec == std::errc() && ptr != rest.data() && index < scenario_.buses.size()
            && rest.substr(static_cast<std::size_t>(ptr - rest.data()))
                == "#" + platform::GuidToText(platform::BusInterfaceClass)) {
            const SimBus& bus = scenario_.buses[index];
            // open_error applies only to a present bus. An absent bus falls through to
            // file-not-found.
            if (bus.present && bus.faults.openError != 0) {
                error = bus.faults.openError;
                return platform::INVALID_BUS_HANDLE;
            }
            if (bus.present)
                target = static_cast<int>(index);
        }
    }
    if (target == -2) {
        error = platform::BUS_ERROR_FILE_NOT_FOUND;
        return platform::INVALID_BUS_HANDLE;
    }
    // Every open takes the next counter value, so each handle refers to one open until close
    // erases it.
    const BusHandle handle = nextHandle_++;
    handles_[handle] = target;
    error = platform::BUS_ERROR_SUCCESS;
    return handle;
}

void SimulatedBusDriver::close(BusHandle handle)
{
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
}

BusControlResult SimulatedBusDriver::control(
    BusHandle handle, uint32_t code, std::span<uint8_t> buffer, std::size_t inSize, std::size_t outSize)
{
    std::lock_guard lock(mutex_);
    // Lapsed locks are freed before answering, so this request sees a lock that has just expired
    // as gone.
    expireLocksLocked();
    SimRequest request;
    request.handle = handle;
    request.code = code;
    request.outSize = outSize;
    // The input is copied only when inSize fits the buffer. An oversized request is still
    // recorded, with empty input.
    if (inSize <= buffer.size())
        request.input.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(inSize));
    // Every call is logged, failures included, together with what the caller got back.
    const BusControlResult result = controlLocked(handle, code, buffer, inSize, outSize);
    request.ok = result.ok;
    request.error = result.error;
    request.bytesReturned = result.bytesReturned;
    request.answeredAt = std::chrono::system_clock::now();
    requests_.push_back(std::move(request));
    return result;
}

BusControlResult SimulatedBusDriver::controlLocked(
    BusHandle handle, uint32_t code, std::span<uint8_t> buffer, std::size_t inSize, std::size_t outSize)
{
    const auto fail = [](BusError error) { return BusControlResult { false, 0, error }; };
    // Checks run in order: buffer sizes, then the handle, then the minimum input for the code. So
    // a short input on a bad handle reports the handle.
    if (inSize > buffer.size() || outSize > buffer.size())
        return fail(platform::BUS_ERROR_INVALID_PARAMETER);
    const auto it = handles_.find(handle);
    if (it == handles_.end())
        return fail(platform::BUS_ERROR_INVALID_HANDLE);
    const std::span<const uint8_t> input(buffer.data(), inSize);
    if (inSize < inputSizeOf(code))
        return fail(platform::BUS_ERROR_INVALID_PARAMETER);

    if (it->second < 0) {
        BusError error = platform::BUS_ERROR_SUCCESS;
        if (!answerControlLocked(code, input, error))
            return fail(error);
        return BusControlResult { true, 0, platform::BUS_ERROR_SUCCESS };
    }

    // The refuse fault is checked before answerLocked, so a refused claim or lock leaves the
    // device unchanged.
    SimBus& bus = scenario_.buses[static_cast<std::size_t>(it->second)];
    if (!bus.present)
        return fail(platform::BUS_ERROR_GEN_FAILURE); // the bus was dropped under its handle
    if (const auto refused = bus.faults.refuse.find(code); refused != bus.faults.refuse.end())
        return fail(refused->second);
    std::vector<uint8_t> reply;
    BusError error = platform::BUS_ERROR_SUCCESS;
    if (!answerLocked(bus, code, input, reply, error))
        return fail(error);
    // A raw reply replaces only the bytes sent back. Any claim, lock or release done by
    // answerLocked has already happened.
    if (const auto raw = bus.faults.rawReply.find(code); raw != bus.faults.rawReply.end())
        reply = raw->second;
    // Copies at most outSize bytes: a 7-byte version reply with outSize 4 writes and reports 4,
    // unless a bytes_returned fault gives some other count.
    const std::size_t written = std::min(reply.size(), outSize);
    std::copy_n(reply.begin(), written, buffer.begin());
    uint32_t returned = static_cast<uint32_t>(written);
    if (const auto lie = bus.faults.bytesReturned.find(code); lie != bus.faults.bytesReturned.end())
        returned = lie->second;
    return BusControlResult { true, returned, platform::BUS_ERROR_SUCCESS };
}

bool SimulatedBusDriver::answerControlLocked(uint32_t code, std::span<const uint8_t> input, BusError& error)
{
    // Control-device refusals come before any code is acted on, including ABORT.
    if (const auto refused = scenario_.controlRefuse.find(code); refused != scenario_.controlRefuse.end()) {
        error = refused->second;
        return false;
    }
    if (code == SIM_ABORT)
        return true;
    if (code != SIM_BUILD_TCP_BUS && code != SIM_DEL_WAN_SERVER) {
        error = platform::BUS_ERROR_INVALID_FUNCTION;
        return false;
    }
    // The first four input bytes are the server address. The first bus with that address is
    // switched on by BUILD_TCP_BUS and off by DEL_WAN_SERVER.
    const platform::Ipv4Address server { input[0], input[1], input[2], input[3] };
    const auto bus = std::find_if(
        scenario_.buses.begin(), scenario_.buses.end(), [&](const SimBus& b) { return b.server == server; });
    if (bus == scenario_.buses.end()) {
        error = platform::BUS_ERROR_FILE_NOT_FOUND;
        return false;
    }
    bus->present = code == SIM_BUILD_TCP_BUS;
    return true;
}

bool SimulatedBusDriver::answerLocked(
    SimBus& bus, uint32_t code, std::span<const uint8_t> input, std::vector<uint8_t>& reply, BusError& error)
{
    switch (code) {
    // The three read-only requests ignore input and take their reply from the bus's current state.
    case SIM_GET_ID_STRING:
        reply = IdentityReply(bus);
        return true;
    case SIM_GET_BUS_VERSION:
        reply = VersionReply(bus);
        return true;
    case SIM_GET_DEVICE_LIST:
        reply = DeviceListReply(bus, nowLocked());
        return true;
    case SIM_CLAIM_DEVICE:
    case SIM_RELEASE_DEVICE:
    case SIM_LOCK_DEVICE:
    case SIM_UNLOCK_DEVICE:
    case SIM_REQUEST_DEVICE:
        break;
    default:
        error = platform::BUS_ERROR_INVALID_FUNCTION;
        return false;
    }

    // Every device request starts with the device number in input byte 0. A number with no device
    // fails before any ownership check.
    SimDevice* device = deviceOf(bus, input[0]);
    if (!device) {
        error = platform::BUS_ERROR_INVALID_PARAMETER;
        return false;
    }
    const std::string& self = scenario_.hostName;
    // The driver acts as the scenario's host name. Any other non-empty owner counts as someone
    // else.
    const bool heldElsewhere = !device->owner.empty() && device->owner != self;
    // A successful device request echoes its input as the reply.
    reply.assign(input.begin(), input.end());
    switch (code) {
    case SIM_CLAIM_DEVICE:
        if (heldElsewhere) {
            error = platform::BUS_ERROR_BUSY;
            return false;
        }
        // The report delay starts only when ownership moves to this host. A second claim by the
        // same holder keeps the running delay.
        if (device->owner != self && device->ownerReportedAfterMs > 0)
            device->ownerReportedFromMs = nowLocked() + device->ownerReportedAfterMs;
        device->owner = self;
        return true;
    case SIM_RELEASE_DEVICE:
        if (heldElsewhere) {
            error = platform::BUS_ERROR_ACCESS_DENIED;
            return false;
        }
        // Release succeeds on a free device too, and drops any locks along with ownership.
        freeDevice(*device);
        return true;
    case SIM_REQUEST_DEVICE:
        if (device->owner != self) {
            error = platform::BUS_ERROR_ACCESS_DENIED;
            return false;
        }
        // Records the byte after the device number and the four bytes that follow it, in the
        // device's answers list.
        device->answers.push_back({ input[1], { input[2], input[3], input[4], input[5] } });
        return true;
    default:
        break;
    }

    // Lock and unlock: only the holder, with a known kind.
    const uint32_t seconds = readU32(input, 1);
    // Input bytes 1..4 hold the seconds, little-endian, and byte 5 holds the kind.
    const uint8_t kind = input[5];
    if (device->owner != self) {
        error = platform::BUS_ERROR_ACCESS_DENIED;
        return false;
    }
    if (kind != 1 && kind != 2) {
        error = platform::BUS_ERROR_INVALID_PARAMETER;
        return false;
    }
    if (code == SIM_LOCK_DEVICE) {
        device->lockKind = kind;
        // The count stops at 255. Each lock resets the expiry, so seconds 0 at time 1000 gives an
        // expiry of 1000, and the next control call frees the device, owner and all.
        if (device->lockCount < 255)
            ++device->lockCount;
        device->lockExpiresMs = nowLocked() + static_cast<int64_t>(seconds) * 1000;
        return true;
    }
    // An unlock ends one lock; with a time-out the lock stays that much longer.
    if (device->lockCount > 0)
        --device->lockCount;
    // After two locks, an unlock with 0 seconds leaves count 1, so the device stays locked until
    // its expiry. Only when the count reaches 0 are the kind and expiry cleared.
    if (seconds > 0)
        device->lockExpiresMs = nowLocked() + static_cast<int64_t>(seconds) * 1000;
    else if (device->lockCount == 0) {
        device->lockKind = 0;
        device->lockExpiresMs.reset();
    }
    return true;
}

int64_t SimulatedBusDriver::nowLocked() const
{
    // Once an injected clock is set, manualMs_ is ignored, and advance then only triggers expiry
    // checks at the clock's time.
    return clock_ ? clock_() : manualMs_;
}

void SimulatedBusDriver::expireLocksLocked()
{
    // A lock that ran out gives the device back to the server: it is free again.
    const int64_t now = nowLocked();
    // Expiry uses <=, so a lock ends at exactly its expiry time. Ownership is lost along with the
    // lock.
    for (SimBus& bus : scenario_.buses)
        for (SimDevice& device : bus.devices)
            if (device.lockExpiresMs && *device.lockExpiresMs <= now)
                freeDevice(device);
}

void SimulatedBusDriver::setClock(std::function<int64_t()> nowMs)
{
    std::lock_guard lock(mutex_);
    clock_ = std::move(nowMs);
}

void SimulatedBusDriver::advance(int64_t ms)
{
    std::lock_guard lock(mutex_);
    manualMs_ += ms;
    expireLocksLocked();
}

BusScenario SimulatedBusDriver::state()
{
    std::lock_guard lock(mutex_);
    // Expires locks first, so the returned copy matches what the next control call would see.
    expireLocksLocked();
    return scenario_;
}

std::vector<SimRequest> SimulatedBusDriver::requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimulatedBusDriver::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::size_t SimulatedBusDriver::openHandleCount()
{
    std::lock_guard lock(mutex_);
    return handles_.size();
}

void SimulatedBusDriver::edit(const std::function<void(BusScenario&)>& change)
{
    std::lock_guard lock(mutex_);
    // The change runs under the driver's lock, so it never sees a request half done and applies
    // between two requests.
    change(scenario_);
}

} // namespace veltrane::simbus
