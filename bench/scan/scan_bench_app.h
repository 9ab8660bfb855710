#pragma once
// A child run of the scanning benchmark: the application, the GUI bridge, and message boxes
// answered OK, their texts written to standard error.

#include "console/Guibridge.h"
#include "platform/MessageBox.h"

#include <QApplication>

#include <cstdio>

namespace veltrane::bench {

class ScanBenchApp {
public:
    ScanBenchApp()
    {
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& request) {
            std::fprintf(stderr, "message: %s\n", request.text.c_str());
            return platform::MessageAnswer::Ok;
        });
    }

private:
    int argc_ = 1;
    char name_[20] = "veltrane-bench-scan";
    char* argv_[2] = { name_, nullptr };
    QApplication app_ { argc_, argv_ };
    console::GuiBridgeScope bridge_;
};

} // namespace veltrane::bench
