#pragma once
// The program's main window on host "pc" of a lab network (10.47.0.0/24), with Configure
// Server installed and simulated LAN boards on hosts of their own, answering over real
// sockets. Each test builds its own lab and costs real seconds.

#include "config/Configsubsystem.h"
#include "console/servertree_fixture.h"
#include "e2e/lab_board.h"
#include "tools/netlab/NetLab.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::testing {

// The program on host "pc" of a lab, its boards on their own hosts of its subnet,
// answering on real sockets.
class ConfigureLabTest : public ServerTreeFixture {
protected:
    void SetUp() override
    {
        ServerTreeFixture::SetUp();
        if (!netlab::NetLab::available())
            GTEST_SKIP() << "no rights to build network namespaces";
        config::InstallConfig();
        platform::InstallNet(nullptr);
        lab_ = std::make_unique<netlab::NetLab>();
        lab_->addHost("pc", "10.47.0.1/24", "02:00:00:47:00:01");
    }

    void TearDown() override
    {
        EndProgram();
        config::RemoveConfig();
        inPc_.reset();
        boards_.clear();
        lab_.reset();
        ServerTreeFixture::TearDown();
    }

    // Every host is made before any socket opens (a host's namespace is held by a child
    // process, which would keep copies of sockets open at its fork).
    test::LabBoard& StartBoards(const std::vector<simboard::BoardSetup>& setups)
    {
        for (const auto& setup : setups)
            lab_->addHost(setup.name, link::Ipv4ToText(*setup.ip) + "/24");
        for (const auto& setup : setups)
            boards_[setup.name] = std::make_unique<test::LabBoard>(*lab_, setup.name, setup);
        return *boards_.begin()->second;
    }

    test::LabBoard& BoardNamed(const std::string& name) { return *boards_.at(name); }

    console::TMainFm& StartProgram()
    {
        inPc_ = std::make_unique<netlab::NetLab::Enter>(*lab_, "pc");
        console::TMainFm& form = CreateMainForm();
        ShowAndFinishSearch(form);
        return form;
    }

    // The configuration requests the board received, a request repeated over UDP once.
    static std::vector<uint32_t> ConfigOpcodes(const std::vector<simboard::RequestLogEntry>& log)
    {
        std::vector<uint32_t> opcodes;
        for (const auto& entry : log)
            if (!entry.discovery && (opcodes.empty() || opcodes.back() != entry.opcode))
                opcodes.push_back(entry.opcode);
        return opcodes;
    }

private:
    std::unique_ptr<netlab::NetLab> lab_;
    std::unique_ptr<netlab::NetLab::Enter> inPc_;
    std::map<std::string, std::unique_ptr<test::LabBoard>> boards_;
};

// Long enough for a discovery pass; only a bound against a hang.
inline constexpr int kLabPassMs = 45000;

inline simboard::BoardSetup LabBoardSetup(
    const std::string& name, uint8_t host, const std::string& daemonVersion)
{
    simboard::BoardSetup setup;
    setup.name = name;
    setup.mac = { 0x02, 0x00, 0x00, 0x47, 0x01, host };
    setup.ip = link::Ipv4Address { 10, 47, 0, host };
    setup.interfaceName = "eth0";
    setup.configdVersion = daemonVersion;
    return setup;
}

} // namespace veltrane::testing
