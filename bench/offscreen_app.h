#pragma once
// The one QApplication of a benchmark program, on Qt's offscreen platform, made the first
// time a benchmark needs widgets.

#include <QApplication>

#include <memory>

namespace veltrane::bench {

inline QApplication& OffscreenApp()
{
    static std::unique_ptr<QApplication> app;
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "veltrane_bench";
        static char* argv[] = { name, nullptr };
        app = std::make_unique<QApplication>(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

} // namespace veltrane::bench
