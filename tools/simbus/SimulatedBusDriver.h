// A simulated virtual USB bus driver, installed in place of the host's bus driver
// (platform/Busdriver.h) by tests and the demo. It holds one bus per server address,
// each with its identity and version replies and its device list, and answers the
// control requests as the driver would: it builds and drops buses, claims, releases,
// locks, unlocks and answers requests for devices with owners and lock time-outs, and
// refuses or garbles what it is told to. Every request is recorded with its input bytes.
#pragma once

#include "platform/Busdriver.h"
#include "platform/Ipv4.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::simbus {

using platform::BusError;
using platform::BusHandle;

// The driver's control codes, by the names the program gives them.
inline constexpr uint32_t SIM_BUILD_TCP_BUS = 0x222010;
inline constexpr uint32_t SIM_ABORT = 0x222018;
inline constexpr uint32_t SIM_DEL_WAN_SERVER = 0x222030;
inline constexpr uint32_t SIM_GET_ID_STRING = 0x222040;
inline constexpr uint32_t SIM_GET_DEVICE_LIST = 0x222044;
inline constexpr uint32_t SIM_CLAIM_DEVICE = 0x222048;
inline constexpr uint32_t SIM_RELEASE_DEVICE = 0x22204C;
inline constexpr uint32_t SIM_GET_BUS_VERSION = 0x22205C;
inline constexpr uint32_t SIM_LOCK_DEVICE = 0x222060;
inline constexpr uint32_t SIM_UNLOCK_DEVICE = 0x222064;
inline constexpr uint32_t SIM_REQUEST_DEVICE = 0x222068;

// "CLAIM_DEVICE" for a code; "0x222099" for one the driver does not know.
std::string ControlCodeName(uint32_t code);
// A code from "CLAIM_DEVICE", "IOCTL_CLAIM_DEVICE" or a number ("0x222048").
std::optional<uint32_t> ControlCodeFromText(const std::string& text);

// An interface entry of a device record; the program skips them.
struct SimInterface {
    std::string first;
    std::string second;
};

// An answer that the holder of a device gave to a request for it.
struct SimRequestAnswer {
    uint8_t answer = 0;
    platform::Ipv4Address requester {};
};

struct SimDevice {
    uint8_t number = 1;
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string type = "PRINTER";
    std::string owner; // host name of the PC that holds it; empty: free
    std::string manufacturer;
    std::string product;
    std::string serial;
    uint8_t lockKind = 0; // 1 automatic, 2 manual, 0 none
    uint8_t lockCount = 0;
    std::vector<SimInterface> interfaces;

    // A server slow to tell: after a claim, the device list shows the new holder only
    // this many milliseconds later (0: at once).
    int64_t ownerReportedAfterMs = 0;

    // When the lock runs out, in the driver's milliseconds; the server then takes the
    // device back from its holder.
    std::optional<int64_t> lockExpiresMs;
    // From when the device list shows the holder of the last claim.
    std::optional<int64_t> ownerReportedFromMs;
    std::vector<SimRequestAnswer> answers;
};

// What one bus does wrong on purpose.
struct SimBusFaults {
    // Opening the bus device fails with this error (0: it opens).
    BusError openError = 0;
    // The interface list cannot enumerate this bus, or cannot give its path.
    bool enumFails = false;
    bool detailFails = false;
    // Requests refused with a chosen error code, by control code (-30 included).
    std::map<uint32_t, BusError> refuse;
    // Replies given as these bytes instead of the ones the bus would build.
    std::map<uint32_t, std::vector<uint8_t>> rawReply;
    // Bytes returned reported as this number, whatever was written.
    std::map<uint32_t, uint32_t> bytesReturned;
};

struct SimBus {
    platform::Ipv4Address server {};
    // Present from the start; otherwise only after a build request for its address.
    bool present = true;
    // The identity reply carries the address, in a reply of this length (0: no identity).
    uint8_t identityLength = 8;
    bool versionValid = true;
    int8_t version[3] = { 1, 0, 0 };
    bool listValid = true;
    std::vector<SimDevice> devices;
    SimBusFaults faults;
};

// The whole simulated driver, as a scenario file describes it.
struct BusScenario {
    // The host name by which the driver knows this PC as a device's owner.
    std::string hostName = "VELTRANE-PC";
    // The interface class cannot be listed: the error it fails with (0: it lists).
    BusError listError = 0;
    // The bus-control device opens (a driver that presents buses for servers on demand).
    bool controlDevice = true;
    // Requests on the control device refused with a chosen error code, by control code.
    std::map<uint32_t, BusError> controlRefuse;
    // Buses are enumerated in this order.
    std::vector<SimBus> buses;
};

// One request as the driver received it.
struct SimRequest {
    BusHandle handle = platform::INVALID_BUS_HANDLE;
    uint32_t code = 0;
    std::vector<uint8_t> input; // the first inSize bytes of the buffer
    std::size_t outSize = 0;
    bool ok = false;
    BusError error = 0;
    uint32_t bytesReturned = 0;
    // When the driver had answered it, by the wall clock: to order it against what other
    // processes record (a print backend that ran, say).
    std::chrono::system_clock::time_point answeredAt;
};

class SimulatedBusDriver : public platform::BusDriverApi {
public:
    // The path that opens the bus-control device.
    static constexpr const char* kControlPath = "\\\\.\\VeltraneBusControl";

    explicit SimulatedBusDriver(BusScenario scenario = {});

    // The bus-driver layer.
    std::unique_ptr<platform::DeviceInterfaceList> presentInterfaces(
        const platform::Guid& interfaceClass, BusError& error) override;
    BusHandle open(const std::string& path, BusError& error) override;
    platform::BusControlResult control(BusHandle handle, uint32_t code, std::span<uint8_t> buffer,
        std::size_t inSize, std::size_t outSize) override;
    void close(BusHandle handle) override;

    // The interface path of the bus at index of the scenario.
    static std::string BusPath(std::size_t index);

    // The driver's clock in milliseconds: a manual one that starts at 0 and moves with
    // advance(), unless a clock function is set (the demo's steady clock).
    void setClock(std::function<int64_t()> nowMs);
    void advance(int64_t ms);

    // State, for tests. Each call takes the driver's lock and gives a copy.
    BusScenario state();
    std::vector<SimRequest> requests();
    void clearRequests();
    std::size_t openHandleCount();
    // Changes the scenario under the driver's lock (a device plugged in, an owner set).
    void edit(const std::function<void(BusScenario&)>& change);

private:
    int64_t nowLocked() const;
    void expireLocksLocked();
    platform::BusControlResult controlLocked(
        BusHandle handle, uint32_t code, std::span<uint8_t> buffer, std::size_t inSize, std::size_t outSize);
    // Builds the reply of a request on a bus and changes its state; false with error
    // set when the bus refuses it.
    bool answerLocked(SimBus& bus, uint32_t code, std::span<const uint8_t> input, std::vector<uint8_t>& reply,
        BusError& error);
    bool answerControlLocked(uint32_t code, std::span<const uint8_t> input, BusError& error);

    std::mutex mutex_;
    BusScenario scenario_;
    std::function<int64_t()> clock_;
    int64_t manualMs_ = 0;
    // Open handles: the bus index, or -1 for the control device.
    std::map<BusHandle, int> handles_;
    BusHandle nextHandle_ = 0x100;
    std::vector<SimRequest> requests_;
};

// The replies a bus builds, as the driver lays them out. The device list shows no holder
// for a device whose claim the server has not reported yet at nowMs.
std::vector<uint8_t> IdentityReply(const SimBus& bus);
std::vector<uint8_t> VersionReply(const SimBus& bus);
std::vector<uint8_t> DeviceListReply(const SimBus& bus, int64_t nowMs = INT64_MAX);

} // namespace veltrane::simbus
