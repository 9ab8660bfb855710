// The settings work of the program's start-up before its window shows, and of its close,
// with the settings file a first start writes ("default") and with that file plus 20 000
// values in the settings key (the argument is the number of extra values). The calls are
// the program's own, in its order, through ReadString and WriteString: the stored
// language (program entry), both languages (main window creation), LoadMainFormSettings'
// reads and its writes of missing values, the install folder; at close, the saving half
// of the main window's close with a moved and resized window.
//
// Each iteration starts as a new process would: the files are put in place again (a new
// file, so nothing read before counts), last changed an hour ago as at a normal start.

#include "console/Appglobals.h"
#include "link/Reg_function.h"
#include "platform/Registry.h"

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace console = veltrane::console;
namespace link = veltrane::link;

using link::HKEY_CURRENT_USER;
using link::HKEY_LOCAL_MACHINE;

std::string ReadUser(const char* name)
{
    std::string value;
    link::ReadString(HKEY_CURRENT_USER, console::kSettingsKey, name, value);
    return value;
}

void WriteUser(const char* name, const std::string& value)
{
    link::WriteString(HKEY_CURRENT_USER, console::kSettingsKey, name, value, true, false);
}

void WriteUserWhenMissing(const char* name, const char* value)
{
    if (ReadUser(name).empty())
        WriteUser(name, value);
}

void StartUpSettings()
{
    std::string text;
    // Program entry: the stored language chooses the program name.
    link::ReadString(HKEY_CURRENT_USER, console::kSettingsKey, "Language", text);
    // Main window creation: both languages, normalised when unknown.
    std::string machine;
    link::ReadString(HKEY_LOCAL_MACHINE, console::kSettingsKey, "Language", machine);
    if (machine.empty())
        link::WriteString(HKEY_LOCAL_MACHINE, console::kSettingsKey, "Language", "English", true, false);
    WriteUserWhenMissing("Language", "English");
    // LoadMainFormSettings.
    WriteUser("VeltraneTitle", console::ApplicationTitle());
    WriteUserWhenMissing("Hide Information", "1");
    WriteUserWhenMissing("ToolBar Order", "123");
    link::ReadString(HKEY_LOCAL_MACHINE, console::kSettingsKey, "Product Version", text);
    WriteUserWhenMissing("MainForm Width", "700");
    WriteUserWhenMissing("MainForm Height", "700");
    WriteUserWhenMissing("MainForm Top", "162");
    WriteUserWhenMissing("MainForm Left", "290");
    WriteUserWhenMissing("MainForm WindowState", "0");
    WriteUserWhenMissing("UDSTreeView Height", "240");
    // Main window creation, after LoadMainFormSettings.
    link::ReadString(HKEY_LOCAL_MACHINE, console::kSettingsKey, "Install Directory", text);
}

void CloseSettings()
{
    WriteUser("MainForm Width", "760");
    WriteUser("MainForm Height", "720");
    WriteUser("MainForm Top", "100");
    WriteUser("MainForm Left", "120");
    WriteUser("UDSTreeView Height", "260");
    WriteUser("MainForm WindowState", "0");
    WriteUser("Hide Information", "1");
    WriteUser("ToolBar Order", "123");
}

// A private settings folder with the files of a first start, and the same user file
// with extra values, for the time of the benchmark.
class SettingsFolder {
public:
    explicit SettingsFolder(int extraValues)
    {
        char folder[] = "/tmp/veltrane-settings-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        folder_ = folder;
        saveEnv("VELTRANE_USER_REG", previousUser_);
        saveEnv("VELTRANE_SYSTEM_REG", previousSystem_);
        setenv("VELTRANE_USER_REG", (folder_ + "/user.reg").c_str(), 1);
        setenv("VELTRANE_SYSTEM_REG", (folder_ + "/system.reg").c_str(), 1);
        veltrane::platform::SetAdministratorPolicy([] { return true; });
        StartUpSettings(); // a first start writes the defaults
        if (extraValues > 0)
            AddExtraValues(extraValues);
        std::filesystem::copy_file(folder_ + "/user.reg", folder_ + "/user.template");
        std::filesystem::copy_file(folder_ + "/system.reg", folder_ + "/system.template");
        userBytes_ = std::filesystem::file_size(folder_ + "/user.reg");
    }

    ~SettingsFolder()
    {
        restoreEnv("VELTRANE_USER_REG", previousUser_);
        restoreEnv("VELTRANE_SYSTEM_REG", previousSystem_);
        veltrane::platform::SetAdministratorPolicy(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool ok() const { return !folder_.empty(); }
    std::uintmax_t userBytes() const { return userBytes_; }

    // Puts both files in place as new files, last changed an hour ago.
    void reset()
    {
        for (const char* name : { "user", "system" }) {
            const std::string file = folder_ + "/" + name + ".reg";
            const std::string fresh = file + ".new";
            std::filesystem::copy_file(folder_ + "/" + name + ".template", fresh,
                std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(fresh, file);
            std::filesystem::last_write_time(
                file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }

private:
    // The extra values go into the file in one write, as a hand-made or old file has them.
    void AddExtraValues(int count)
    {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += "\"Extra Value " + std::to_string(i) + "\"=\"" + std::to_string(i * 7919) + "\"\n";
        const std::string file = folder_ + "/user.reg";
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string header = "[Software\\Quintar\\QuintarLAN]\n";
        text.insert(text.find(header) + header.size(), lines);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    static void saveEnv(const char* name, std::optional<std::string>& previous)
    {
        const char* value = std::getenv(name);
        if (value != nullptr)
            previous = value;
    }

    static void restoreEnv(const char* name, const std::optional<std::string>& previous)
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

    std::string folder_;
    std::optional<std::string> previousUser_;
    std::optional<std::string> previousSystem_;
    std::uintmax_t userBytes_ = 0;
};

// Times `timed` after the files are put in place and `untimed` has run.
template <class Untimed, class Timed>
void RunSettingsBench(benchmark::State& state, Untimed untimed, Timed timed)
{
    SettingsFolder folder(static_cast<int>(state.range(0)));
    if (!folder.ok()) {
        state.SkipWithError("no settings folder");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        folder.reset();
        untimed();
        state.ResumeTiming();
        timed();
    }
    state.counters["file_bytes"] = static_cast<double>(folder.userBytes());
}

void BM_SettingsAtStartUp(benchmark::State& state)
{
    RunSettingsBench(state, [] {}, StartUpSettings);
}

// The close of a program that started with the same files.
void BM_SettingsAtClose(benchmark::State& state)
{
    RunSettingsBench(state, StartUpSettings, CloseSettings);
}

} // namespace

BENCHMARK(BM_SettingsAtStartUp)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsAtClose)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);
