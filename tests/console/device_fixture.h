#pragma once
// The device side's tests: the main form with its discovery stopped (ServerTreeFixture)
// over the simulated bus driver, whose servers and devices a test sets, the device side's
// waits on a virtual clock.

#include "console/Deviceside.h"
#include "servertree_fixture.h"
#include "tests/support/Deviceactionsshown.h"
#include "tools/simbus/SimulatedBusDriver.h"

#include <functional>
#include <string>
#include <vector>

namespace veltrane::testing {

namespace devicefixture {

    using simbus::SimDevice;

    inline constexpr const char* kServerIp = "10.1.0.20";

    // The device side's sleeps, added up instead of slept; a test may act at a sleep.
    inline int64_t virtualMs = 0;
    inline std::function<void()> atSleep;
    inline void VirtualSleep(int ms)
    {
        virtualMs += ms;
        if (atSleep)
            atSleep();
    }

    inline SimDevice Device(uint8_t number, const std::string& type, const std::string& product,
        const std::string& owner = "", uint8_t lockKind = 0)
    {
        SimDevice device;
        device.number = number;
        device.vid = 0x04B8;
        device.pid = 0x085C;
        device.type = type;
        device.manufacturer = "ORVANTE";
        device.product = product;
        device.serial = "SN" + std::to_string(number);
        device.owner = owner;
        device.lockKind = lockKind;
        return device;
    }

    inline simbus::SimBus Bus(const std::string& ip, std::vector<SimDevice> devices = {})
    {
        simbus::SimBus bus;
        bus.server = platform::Ipv4FromText(ip).value_or(platform::Ipv4Address {});
        bus.devices = std::move(devices);
        return bus;
    }

} // namespace devicefixture

using namespace devicefixture;

class DeviceFixture : public ServerTreeFixture {
protected:
    void SetUp() override
    {
        ServerTreeFixture::SetUp();
        virtualMs = 0;
        atSleep = nullptr;
        console::TDeviceSide::SleepForTests = VirtualSleep;
        platform::InstallBusDriver(&driver_);
    }

    void TearDown() override
    {
        // The form closes its nodes' buses, so the driver goes after it.
        ServerTreeFixture::TearDown();
        platform::InstallBusDriver(nullptr);
        console::TDeviceSide::SleepForTests = nullptr;
        atSleep = nullptr;
    }

    // The form with one discovered server whose bus carries `devices`, connected and
    // its list read.
    QTreeWidgetItem* ConnectedServer(std::vector<SimDevice> devices, int32_t configdType = 0)
    {
        console::TMainFm& form = CreateQuietForm();
        driver_.edit([&](simbus::BusScenario& s) {
            s.hostName = form.ComputerName;
            s.buses = { Bus(kServerIp, std::move(devices)) };
        });
        Merge(form, { Found("LB1", kServerIp, 1) });
        QTreeWidgetItem* server = NodeNamed(form, "LB1");
        console::ServerOf(server)->ConfigdType = configdType;
        ShowDeviceActions(form);
        EXPECT_EQ(form.ConnectUDS(server), 1);
        form.getDevList(server);
        return server;
    }

    console::TMainFm& Form() { return *console::MainFm; }

    void EditDevice(uint8_t number, const std::function<void(SimDevice&)>& change)
    {
        driver_.edit([&](simbus::BusScenario& s) {
            for (SimDevice& device : s.buses[0].devices)
                if (device.number == number)
                    change(device);
        });
    }

    SimDevice DeviceState(uint8_t number)
    {
        const simbus::BusScenario state = driver_.state();
        for (const SimDevice& device : state.buses[0].devices)
            if (device.number == number)
                return device;
        return {};
    }

    static std::vector<std::string> Children(const QTreeWidgetItem* server)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < server->childCount(); ++i)
            texts.push_back(server->child(i)->text(0).toStdString());
        return texts;
    }

    simbus::SimulatedBusDriver driver_;
};

} // namespace veltrane::testing
