/*
 * Each test starts from a fixed state: English texts, reset link state, message boxes answered OK
 * and recorded, program starts captured, one fake adapter with an opened socket, and an empty
 * simulated spooler installed. SetUp builds these in that order because the socket needs the
 * adapter and the network set up first. TearDown undoes them in reverse: forms first, while the
 * spooler and the network still exist, then the boards before the network they were built on. The
 * helpers create the two forms lazily and share one setup form between them. Boards, forms and the
 * spooler live until TearDown.
 */
#pragma once
// The Set Printer and Printer Port Setup dialogs' tests: the link layer over the in-memory
// network with one adapter (eth0, 192.168.0.1/24) and simulated LAN boards on it, reached
// over UDP through that adapter; the simulated spooler installed; message boxes recorded
// and answered OK; programs recorded instead of started; English texts.

#include "autoconnect/Addprinterdialog.h"
#include "autoconnect/Printersetup.h"
#include "autoconnect/printers_listed.h"
#include "console/Uitexts.h"
#include "console/when_shown.h"
#include "link/Discoveryrecords.h"
#include "link/Netadapter.h"
#include "link/Netsocket.h"
#include "link/Transport.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"
#include "platform/Spooler.h"
#include "tests/support/FakeNet.h"
#include "tests/support/LinkState.h"
#include "tests/support/Shownmessages.h"
#include "tools/simboard/FakeNetBoard.h"
#include "tools/simspool/SimulatedSpooler.h"
#include "tools/simspool/SpoolScenario.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltrane::testing {

class PrinterFormsTest : public ::testing::Test {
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
        // The previous starter is kept so TearDown can put it back. Each argv is appended under
        // mutex_ because Started reads the same list and SetPort's work runs off the GUI thread.
        previousStarter_ = platform::SetProgramStarter([this](const std::vector<std::string>& argv) {
            std::lock_guard lock(mutex_);
            started_.push_back(argv);
            return true;
        });
        net_ = std::make_unique<platform::ScopedFakeNet>();
        net_->addAdapter("eth0", "192.168.0.1", "255.255.255.0", { 0x02, 0x50, 0x43, 0x00, 0x00, 0x01 });
        // The network is set up only after eth0 exists, and socket index 0 is chosen once
        // OpenSocket has succeeded; a failed open ends SetUp at the assertion.
        link::InitNetwork();
        ASSERT_TRUE(link::OpenSocket(false));
        link::ConfigSocketIndex = 0;
        // An empty scenario, so every test has a spooler installed; a test reseeds by calling
        // Spool again.
        Spool("");
    }

    void TearDown() override
    {
        // The add-printer form is reset first because its callback hands out the setup form.
        addPrinter_.reset();
        setup_.reset();
        // Uninstalled before spooler_ is destroyed with the fixture, so no code reaches a freed
        // spooler.
        platform::InstallSpooler(nullptr);
        veltrane::test::ResetLinkState();
        // Boards were made on *net_, so they go before it.
        boards_.clear();
        net_.reset();
        platform::SetProgramStarter(previousStarter_);
        platform::SetMessageBoxHandler({});
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();
        console::UiLanguage.clear();
    }

    // A board at 192.168.0.<host> with these shares.
    simboard::SimulatedBoard& AddBoard(int host, const std::string& name, const std::string& share1,
        const std::string& share2, int usbPorts = 2,
        const std::function<void(simboard::BoardSetup&)>& change = {})
    {
        simboard::BoardSetup setup;
        setup.name = name;
        setup.mac = { 0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(host) };
        setup.ip = link::Ipv4Address { 192, 168, 0, static_cast<uint8_t>(host) };
        setup.share1 = share1;
        setup.share2 = share2;
        setup.usbPortCount = static_cast<uint32_t>(usbPorts);
        setup.restartAfterSetMs = -1;
        // change runs after every default is set, so it can override any of them.
        if (change)
            change(setup);
        boards_.push_back(std::make_unique<simboard::FakeNetBoard>(*net_, "eth0", setup));
        // The reference stays valid until TearDown clears boards_.
        return boards_.back()->board();
    }

    simspool::SimulatedSpooler& Spool(const std::string& seed)
    {
        // Parse errors fail the test, but the spooler is still installed from whatever scenario
        // came back.
        const simspool::SpoolScenarioResult result = simspool::ParseSpoolScenario(seed);
        EXPECT_TRUE(result.errors.empty());
        spooler_ = std::make_unique<simspool::SimulatedSpooler>(result.scenario);
        platform::InstallSpooler(spooler_.get());
        return *spooler_;
    }

    autoconnect::TPrinterSetupForm& SetupForm()
    {
        if (!setup_)
            setup_ = std::make_unique<autoconnect::TPrinterSetupForm>();
        return *setup_;
    }

    autoconnect::TAddPrinterForm& AddPrinterForm()
    {
        // The callback goes through SetupForm, so both dialogs use the one setup form.
        if (!addPrinter_)
            addPrinter_ = std::make_unique<autoconnect::TAddPrinterForm>(nullptr, [this] { return &SetupForm(); });
        return *addPrinter_;
    }

    // The dialog filled for a board as the Set Printer action fills it, loaded.
    autoconnect::TAddPrinterForm& OpenFor(int host, const std::string& name, int usbPorts = 2)
    {
        autoconnect::TAddPrinterForm& form = AddPrinterForm();
        // Every field is set before InitForServer, which loads the dialog from them. ServerId
        // comes from the same MAC that AddBoard gives host, so it names that board.
        form.HostName = name;
        form.SetServerIp("192.168.0." + std::to_string(host));
        form.UsbPortCount = usbPorts;
        form.ServerId = link::ServerIdFromMac({ 0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(host) });
        form.InitForServer();
        return form;
    }

    // Clicks Set Port to Printer and waits until it is done: it runs away from the GUI
    // thread.
    [[nodiscard]] static bool SetPort(autoconnect::TPrinterSetupForm& form)
    {
        form.SetPortBtn->click();
        // Returns false if the form is still setting the port after the hang guard; nodiscard
        // makes the caller check it.
        return QTest::qWaitFor([&form] { return !form.SettingPort(); }, test::kHangGuardMs);
    }

    std::vector<std::vector<std::string>> Started()
    {
        std::lock_guard lock(mutex_);
        // A copy taken under the lock, so the caller never reads the list while it is being
        // appended to.
        return started_;
    }

    std::unique_ptr<platform::ScopedFakeNet> net_;
    std::vector<std::unique_ptr<simboard::FakeNetBoard>> boards_;
    std::unique_ptr<simspool::SimulatedSpooler> spooler_;

private:
    std::unique_ptr<autoconnect::TPrinterSetupForm> setup_;
    std::unique_ptr<autoconnect::TAddPrinterForm> addPrinter_;
    platform::ProgramStarter previousStarter_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> started_;
};

} // namespace veltrane::testing
