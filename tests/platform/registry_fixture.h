/*
 * Gives each test a registry of its own in a fresh temporary folder. Two environment variables
 * point the user and system files into that folder. SetUp saves whatever it overrides: the old
 * values of both variables, the previous trace capture and the previous administrator policy. It
 * then captures trace lines under a mutex and makes the test an administrator until
 * setAdministrator says otherwise. TearDown clears the write fault and both root text overrides,
 * puts back the saved policy, capture and environment, and deletes the folder.
 */
#pragma once
// A registry in a temporary folder for one test: both roots' files point there, trace
// lines are captured, and the administrator decision is the test's to make.

#include "platform/DebugOutput.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::testing {

// The program's own settings key, as the tests write and read it.
inline const std::string kSettingsKey = "Software\\Quintar\\QuintarLAN";

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char folderTemplate[] = "/tmp/veltrane-registry-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        folder_ = folderTemplate;
        // The roots' folders do not exist yet: the first write makes them.
        userFile_ = folder_ + "/user/user.reg";
        systemFile_ = folder_ + "/system/system.reg";
        // The old values are saved before setenv overwrites them, so TearDown can restore each
        // one, or unset it if it was absent.
        saveEnv("VELTRANE_USER_REG");
        saveEnv("VELTRANE_SYSTEM_REG");
        setenv("VELTRANE_USER_REG", userFile_.c_str(), 1);
        setenv("VELTRANE_SYSTEM_REG", systemFile_.c_str(), 1);
        previousCapture_ = platform::SetDebugCapture([this](std::string_view line) {
            std::lock_guard lock(traceMutex_);
            traces_.emplace_back(line);
        });
        previousPolicy_ = platform::SetAdministratorPolicy([] { return true; });
    }

    void TearDown() override
    {
        platform::SetRegistryWriteFault(platform::RegistryWriteFault::None);
        platform::SetRegistryRootText(platform::HKEY_CURRENT_USER, std::nullopt);
        platform::SetRegistryRootText(platform::HKEY_LOCAL_MACHINE, std::nullopt);
        platform::SetAdministratorPolicy(previousPolicy_);
        platform::SetDebugCapture(previousCapture_);
        for (const auto& [name, value] : savedEnv_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Errors are ignored, so teardown carries on even when the folder is already partly gone.
        std::error_code ignored;
        // The owner gets full rights on the user folder again, so that remove_all can delete
        // inside it whatever rights a test left there.
        std::filesystem::permissions(folder_ + "/user", std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

    void saveEnv(const std::string& name)
    {
        const char* value = std::getenv(name.c_str());
        // nullopt marks a variable that was unset, which is different from one set to an empty
        // value.
        savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    void setAdministrator(bool administrator)
    {
        platform::SetAdministratorPolicy([administrator] { return administrator; });
    }

    static void writeFile(const std::string& path, const std::string& content)
    {
        // Parent folders are made first, because the roots' folders exist only after something has
        // been written there.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A missing file gives an empty string, since the failed stream yields no characters.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> traces()
    {
        // A copy is returned under the lock, so a test can read it while the capture is still
        // adding lines.
        std::lock_guard lock(traceMutex_);
        return traces_;
    }

    // Trace lines that report a damaged or unreadable registry file.
    std::vector<std::string> damageReports()
    {
        std::vector<std::string> found;
        for (const std::string& line : traces()) {
            // Lines are picked out by the substring "Registry file" alone.
            if (line.find("Registry file") != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    std::string folder_;
    std::string userFile_;
    std::string systemFile_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    platform::DebugCapture previousCapture_;
    platform::AdministratorPolicy previousPolicy_;
    std::mutex traceMutex_;
    std::vector<std::string> traces_;
};

} // namespace veltrane::testing
