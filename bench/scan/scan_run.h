#pragma once
// What the scanning benchmark's child runs share: the paper a run scans, the GUI thread's
// longest pause while it runs, and the figures a child leaves in its folder for the
// benchmark to read.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace veltrane::bench {

// The pages a run scans from SANE's `test` backend: its source, the scan area from the
// bed's corner in millimetres, the resolution, colour and the backend's colour pattern.
struct Paper {
    std::string source = "Automatic Document Feeder";
    int widthMm = 200;
    int heightMm = 200;
    int dpi = 300;
};

// The GUI thread's longest time away from its event loop while the meter runs: a timer
// due every 5 ms, and the longest time between two of its firings.
class PauseMeter {
public:
    using Clock = std::chrono::steady_clock;

    PauseMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        last_ = Clock::now();
        longest_ = {};
        timer_.start();
    }
    // Also ends the pause the caller's own code made since the last firing.
    void Tick()
    {
        const Clock::time_point now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    void Stop()
    {
        Tick();
        timer_.stop();
    }
    double LongestSeconds() const { return std::chrono::duration<double>(longest_).count(); }

private:
    QTimer timer_;
    Clock::time_point last_ {};
    Clock::duration longest_ {};
};

// The figures a child run leaves in its folder: the scan's seconds ("scan-seconds") and the
// window's longest pause ("window-pause").
inline void WriteFigure(const std::string& folder, const char* name, double value)
{
    if (FILE* out = std::fopen((folder + "/" + name).c_str(), "w")) {
        std::fprintf(out, "%f\n", value);
        std::fclose(out);
    }
}

} // namespace veltrane::bench
