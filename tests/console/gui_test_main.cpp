// The console tests' main: widgets need one QApplication for the whole run, made before
// any test. It runs on Qt's offscreen platform unless the caller chose another, so no
// display is needed. (It takes the place of GoogleTest's own main.) The application object
// is the program's own, so that its handling of exceptions from event handlers is tested.

#include "console/Programentry.h"

#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    // No test reaches this machine's print service: a test that wants one starts its own.
    qputenv("CUPS_SERVER", QByteArray("/nonexistent/veltrane-tests/cups.sock"));
    ::testing::InitGoogleTest(&argc, argv);
    veltrane::console::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
