#pragma once
// What the lab tests share about the simulated LAN board's program and the files it
// writes, and the bounds they put on their waits.

#include <fstream>
#include <sstream>
#include <string>

namespace veltrane::test {

// The simulated LAN board's program in this build.
inline const std::string kSimboard = VELTRANE_BINARY_DIR "/tools/simboard/veltrane-simboard";

// A bound against a hang of a thread or a wait for a condition, never a time the test
// expects to take.
inline constexpr int kHangGuardMs = 30000;
// Bounds against a hang of a simulated board's start and of a whole restart wait.
inline constexpr int kBoardReadyMs = 10000;
inline constexpr int kWholeWaitMs = 120000;

// The whole of a file, empty when it cannot be read.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace veltrane::test
