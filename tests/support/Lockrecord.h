#pragma once
// A record of a device's locks that outlives the process that made them: a bus driver that
// passes every request on to another one and, for each lock and unlock that one answered
// well, appends a line with the wall-clock time of the answer to a file at once (a process
// killed as a crash would end it leaves every line it made). Another process reads the
// record to order the locks against what a print backend recorded, by the same clock.

#include "platform/Busdriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace veltrane::testing {

class LockRecordingBusDriver : public platform::BusDriverApi {
public:
    LockRecordingBusDriver(platform::BusDriverApi& inner, std::string file, uint32_t lockCode, uint32_t unlockCode)
        : inner_(inner)
        , file_(std::move(file))
        , lockCode_(lockCode)
        , unlockCode_(unlockCode)
    {
    }

    std::unique_ptr<platform::DeviceInterfaceList> presentInterfaces(
        const platform::Guid& interfaceClass, platform::BusError& error) override
    {
        return inner_.presentInterfaces(interfaceClass, error);
    }
    platform::BusHandle open(const std::string& path, platform::BusError& error) override
    {
        return inner_.open(path, error);
    }
    platform::BusControlResult control(platform::BusHandle handle, uint32_t code, std::span<uint8_t> buffer,
        std::size_t inSize, std::size_t outSize) override
    {
        const platform::BusControlResult result = inner_.control(handle, code, buffer, inSize, outSize);
        if (result.ok && (code == lockCode_ || code == unlockCode_)) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const std::string line = std::string(code == lockCode_ ? "L " : "U ")
                + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "\n";
            // One write of the whole line, appended: complete before the request returns.
            const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
                ::close(fd);
            }
        }
        return result;
    }
    void close(platform::BusHandle handle) override { inner_.close(handle); }

private:
    platform::BusDriverApi& inner_;
    const std::string file_;
    const uint32_t lockCode_;
    const uint32_t unlockCode_;
};

// One line of a lock record: a lock or an unlock, and when it was answered.
struct LockEvent {
    bool locks = false;
    int64_t ns = 0;
};

inline std::vector<LockEvent> ReadLockRecord(const std::string& file)
{
    std::vector<LockEvent> events;
    std::ifstream in(file);
    std::string kind;
    int64_t ns = 0;
    while (in >> kind >> ns)
        events.push_back({ kind == "L", ns });
    return events;
}

// Whether the record's device was locked at that moment: the last lock or unlock answered
// before it was a lock.
inline bool LockedAt(const std::vector<LockEvent>& events, int64_t ns)
{
    bool locked = false;
    for (const LockEvent& event : events)
        if (event.ns < ns)
            locked = event.locks;
    return locked;
}

// Whether the record's device is locked now: its last event is a lock.
inline bool LockedNow(const std::vector<LockEvent>& events)
{
    return !events.empty() && events.back().locks;
}

} // namespace veltrane::testing
