#pragma once
// The one QApplication of a benchmark program, on Qt's offscreen platform, made the first
// time a benchmark needs widgets, and ended by the program's main (bench/bench_main.cpp)
// before main returns: Qt's own statics go after main, and an application ended after them
// crashes. What needs the application and lives longer than one benchmark (a main window
// kept for all of them) registers its end with AtAppEnd.

#include <QApplication>

#include <functional>
#include <memory>
#include <vector>

namespace veltrane::bench {

namespace detail {
    struct AppState {
        std::unique_ptr<QApplication> app;
        std::vector<std::function<void()>> atEnd;
    };
    inline AppState& State()
    {
        static AppState state;
        return state;
    }
} // namespace detail

inline QApplication& OffscreenApp()
{
    detail::AppState& state = detail::State();
    if (QApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "veltrane_bench";
        static char* argv[] = { name, nullptr };
        state.app = std::make_unique<QApplication>(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// Runs `end` when the application ends, before it goes; the newest first.
inline void AtAppEnd(std::function<void()> end)
{
    detail::State().atEnd.push_back(std::move(end));
}

// Ends what registered with AtAppEnd, then the application (when this program made one).
inline void EndOffscreenApp()
{
    detail::AppState& state = detail::State();
    while (!state.atEnd.empty()) {
        const std::function<void()> end = std::move(state.atEnd.back());
        state.atEnd.pop_back();
        end();
    }
    state.app.reset();
}

} // namespace veltrane::bench
