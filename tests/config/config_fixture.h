#pragma once
// The configuration window's tests: the link layer over the in-memory network with one
// adapter (eth0, 10.0.0.1/24) and simulated LAN boards on it, message boxes recorded and
// answered OK, English texts. A board is reached over TCP (slot 10) unless a test
// chooses UDP, so the board's request log holds each request once.

#include "config/Configtarget.h"
#include "config/Veltraneform.h"
#include "console/when_shown.h"
#include "console/Uitexts.h"
#include "link/Configrecords.h"
#include "link/Discoveryrecords.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "tests/support/FakeNet.h"
#include "tests/support/LinkState.h"
#include "tests/support/Shownmessages.h"
#include "tools/simboard/FakeNetBoard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::testing {

inline constexpr link::MacBytes kPcMac { 0x02, 0x50, 0x43, 0x00, 0x00, 0x01 };

// The copy of the server that Configure hands over, for a board on this subnet.
inline config::ConfigTarget BoardTarget(const simboard::BoardSetup& setup)
{
    config::ConfigTarget target;
    target.Name = setup.name;
    target.Ip = "10.0.0." + std::to_string(setup.ip->at(3));
    target.MacText = simboard::MacToText(setup.mac);
    target.Id = link::ServerIdFromMac(setup.mac);
    target.Model = setup.model;
    target.FirmwareVersion = "1.20";
    target.ConfigdVersion = setup.configdVersion;
    target.Location = config::kLocationLocal;
    target.NetworkType = static_cast<int>(setup.networkType);
    target.ConfigdType = 0;
    target.UsbPortCount = 2;
    target.ConfigSocketIndex = 0;
    target.LoginUser = "admin";
    return target;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        console::UiLanguage = "English";
        console::ProgramName = "Veltrane";
        veltrane::test::ResetLinkState();
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        platform::SetMessageBoxHandler(
            [](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
        net_ = std::make_unique<platform::ScopedFakeNet>();
        net_->addAdapter("eth0", "10.0.0.1", "255.255.255.0", kPcMac);
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
    }

    void TearDown() override
    {
        form_.reset();
        veltrane::test::ResetLinkState();
        boards_.clear();
        net_.reset();
        platform::SetMessageBoxHandler({});
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        console::UiLanguage.clear();
    }

    // A board at 10.0.0.<host>; its ID ends in the host number.
    static simboard::BoardSetup Board(int host, const std::string& name, uint32_t networkType = 0)
    {
        simboard::BoardSetup setup;
        setup.name = name;
        setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(host) };
        setup.ip = link::Ipv4Address { 10, 0, 0, static_cast<uint8_t>(host) };
        setup.networkType = networkType;
        setup.adminPassword = "Board-Pw-77";
        setup.restartAfterSetMs = -1;
        return setup;
    }

    simboard::SimulatedBoard& AddBoard(const simboard::BoardSetup& setup)
    {
        boards_.push_back(std::make_unique<simboard::FakeNetBoard>(*net_, "eth0", setup));
        return boards_.back()->board();
    }

    // The copy of the server that Configure hands over, for a board on this subnet.
    static config::ConfigTarget TargetFor(const simboard::BoardSetup& setup) { return BoardTarget(setup); }

    // Parks a TCP connection to the target in slot 10, as Configure does for a local board.
    void UseTcp(config::ConfigTarget& target)
    {
        const int socket = link::OpenSocketTCPIP(target.Ip, 2);
        ASSERT_GT(socket, 0);
        link::AdapterSocket[link::kConfigSocketSlot] = socket;
        link::ConfigSocketIndex = link::kConfigSocketSlot;
        target.ConfigSocketIndex = link::kConfigSocketSlot;
    }

    config::TVeltraneForm& Form()
    {
        if (!form_)
            form_ = std::make_unique<config::TVeltraneForm>();
        return *form_;
    }

    // One use of the window as Configure runs it: target, load, show.
    config::TVeltraneForm& Open(const config::ConfigTarget& target)
    {
        config::TVeltraneForm& form = Form();
        form.SetTarget(target);
        form.LoadServerSettings();
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        return form;
    }

    // Closes the window and drops the TCP connection of its use, as Configure does after it.
    void EndUse(config::TVeltraneForm& form)
    {
        form.close();
        link::CloseAllSockets();
        ASSERT_TRUE(link::OpenSocket(false));
    }

    // Configuration opcodes a board received, oldest first.
    static std::vector<uint32_t> Opcodes(const simboard::SimulatedBoard& board)
    {
        std::vector<uint32_t> opcodes;
        for (const auto& entry : board.requestLog())
            if (!entry.discovery)
                opcodes.push_back(entry.opcode);
        return opcodes;
    }

    platform::FakeNet& Net() { return *net_; }

private:
    std::unique_ptr<platform::ScopedFakeNet> net_;
    std::vector<std::unique_ptr<simboard::FakeNetBoard>> boards_;
    std::unique_ptr<config::TVeltraneForm> form_;
};

} // namespace veltrane::testing
