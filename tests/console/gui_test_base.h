#pragma once
// The one base of the console's GUI tests. Each test gets:
// - its own settings (both registry roots in a temporary folder) and may write the
//   machine root;
// - an in-memory network (no adapter unless the test adds one) and a fake firewall, so
//   nothing leaves the process;
// - the GUI bridge installed, with message boxes answered OK and recorded (queue other
//   answers with platform::SetNextAnswer);
// - the program's globals reset (language, program name, command line, discovery flags,
//   the server list), an English system locale, a short start-up search wait;
// - its trace lines captured.
// The main form a test makes through CreateMainForm is closed and freed at the end.

#include "console/Appglobals.h"
#include "console/Forms.h"
#include "console/Guibridge.h"
#include "console/Main.h"
#include "console/Uitexts.h"
#include "console/Waitcloseform.h"
#include "link/Discovery.h"
#include "link/Findtarvelthread.h"
#include "link/Netsocket.h"
#include "link/Readthread.h"
#include "link/Reg_function.h"
#include "platform/DebugOutput.h"
#include "tests/support/FakeFirewall.h"
#include "tests/support/FakeNet.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "tests/support/LinkState.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::testing {

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folderTemplate[] = "/tmp/veltrane-gui-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        folder_ = folderTemplate;
        saveEnv("VELTRANE_USER_REG");
        saveEnv("VELTRANE_SYSTEM_REG");
        saveEnv("XDG_RUNTIME_DIR");
        saveEnv("HOME");
        saveEnv("XDG_CACHE_HOME");
        setenv("VELTRANE_USER_REG", (folder_ + "/user.reg").c_str(), 1);
        setenv("VELTRANE_SYSTEM_REG", (folder_ + "/system.reg").c_str(), 1);
        std::filesystem::create_directory(folder_ + "/run");
        std::filesystem::permissions(folder_ + "/run", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
        previousPolicy_ = platform::SetAdministratorPolicy([] { return true; });
        previousCapture_ = platform::SetDebugCapture([this](std::string_view line) {
            std::lock_guard lock(traceMutex_);
            traces_.emplace_back(line);
        });

        console::UiLanguage.clear();
        console::ProgramName = "Veltrane";
        console::ProgramParameters = { std::string(VELTRANE_BINARY_DIR) + "/tests/test_console" };
        console::SetSystemLocaleForTests(QLocale(QLocale::English, QLocale::UnitedStates));
        console::TMainFm::SearchRoundMs = 10;
        test::ResetLinkState();
        platform::ClearNextAnswers();
        platform::ClearShownMessageBoxes();

        net_ = std::make_unique<platform::ScopedFakeNet>();
        platform::InstallFirewall(&firewall_);
        bridge_ = std::make_unique<console::GuiBridgeScope>();
        // A test never waits for a person: every box is recorded and answered OK.
        platform::SetMessageBoxHandler(
            [](const platform::MessageBoxRequest&) { return platform::MessageAnswer::Ok; });
    }

    void TearDown() override
    {
        CloseMainForm();
        form_.reset();
        waitClose_.reset();
        console::TMainFm::TrayAvailableForTests = nullptr;
        link::CloseAllSockets();
        bridge_.reset();
        platform::InstallFirewall(nullptr);
        net_.reset();
        console::SetSystemLocaleForTests(std::nullopt);
        platform::SetDebugCapture(previousCapture_);
        platform::SetAdministratorPolicy(previousPolicy_);
        platform::ClearNextAnswers();
        for (const auto& [name, value] : savedEnv_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The main form, made as the program entry makes it (with the closing notice). The
    // command line is ProgramParameters.
    console::TMainFm& CreateMainForm()
    {
        form_ = std::make_unique<console::TMainFm>(nullptr);
        waitClose_ = std::make_unique<console::TWaitCloseFm>(nullptr);
        console::WaitCloseFm = waitClose_.get();
        return *form_;
    }

    // Shows the main form and lets the start-up search phase run to its end.
    void ShowAndFinishSearch(console::TMainFm& form)
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer_MBusUpdate->isActive(); }, 10000));
    }

    void CloseMainForm()
    {
        if (form_ && !form_->Closing.load())
            form_->close();
    }

    // Closes the main form and frees it, as the end of the program does.
    void EndProgram()
    {
        CloseMainForm();
        form_.reset();
        console::WaitCloseFm = nullptr;
        waitClose_.reset();
        link::DiscoveryStopFlag.store(false);
    }

    static std::string UserValue(const char* name) { return value(platform::HKEY_CURRENT_USER, name); }
    static std::string SystemValue(const char* name) { return value(platform::HKEY_LOCAL_MACHINE, name); }
    static void SetUserValue(const char* name, const std::string& text)
    {
        link::WriteString(platform::HKEY_CURRENT_USER, console::kSettingsKey, name, text, true, false);
    }
    static void SetSystemValue(const char* name, const std::string& text)
    {
        link::WriteString(platform::HKEY_LOCAL_MACHINE, console::kSettingsKey, name, text, true, false);
    }
    static std::vector<std::string> UserValueNames()
    {
        platform::Registry registry(platform::KEY_READ);
        registry.setRootKey(platform::HKEY_CURRENT_USER);
        if (!registry.openKeyReadOnly(console::kSettingsKey))
            return {};
        return registry.getValueNames();
    }

    std::vector<std::string> Traces()
    {
        std::lock_guard lock(traceMutex_);
        return traces_;
    }
    bool Traced(const std::string& part)
    {
        for (const std::string& line : Traces())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Declares an adapter on the fake network, so that the adapter sockets open.
    void AddAdapter(const std::string& ip = "10.1.0.5")
    {
        net_->addAdapter("eth0", ip, "255.255.255.0", { 0x02, 0, 0, 0, 0, 0x05 });
    }

    platform::FakeNet& Net() { return *net_; }
    platform::FakeFirewall& Firewall() { return firewall_; }
    const std::string& Folder() const { return folder_; }

private:
    static std::string value(platform::RegistryRoot root, const char* name)
    {
        std::string text;
        link::ReadString(root, console::kSettingsKey, name, text);
        return text;
    }

    void saveEnv(const char* name)
    {
        const char* value = std::getenv(name);
        savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::string folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    platform::AdministratorPolicy previousPolicy_;
    platform::DebugCapture previousCapture_;
    std::mutex traceMutex_;
    std::vector<std::string> traces_;
    std::unique_ptr<platform::ScopedFakeNet> net_;
    platform::FakeFirewall firewall_;
    std::unique_ptr<console::GuiBridgeScope> bridge_;
    std::unique_ptr<console::TMainFm> form_;
    std::unique_ptr<console::TWaitCloseFm> waitClose_;
};

} // namespace veltrane::testing
