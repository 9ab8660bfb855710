#pragma once
// The printer choice and Printer Port Setup read the printers away from the GUI thread: a
// test waits until they have their list (or have said that the print service does not
// answer) before it looks at the rows.

#include "console/when_shown.h"
#include "tests/support/Labfiles.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace veltrane::testing {

// Whether the form has its printers, within a bound that only turns a hang into a failure.
template <typename Form> [[nodiscard]] bool PrintersListed(const Form& form)
{
    return QTest::qWaitFor([&] { return !form.PrinterListReading(); }, test::kHangGuardMs);
}

// Runs `action` once the form shows with its printers; a form that does not get them is
// closed, so that its modal loop ends.
template <typename Form> void WhenListed(Form& form, std::function<void()> action)
{
    WhenShown(&form, [&form, action = std::move(action)] {
        if (!PrintersListed(form)) {
            ADD_FAILURE() << "the printers were not listed";
            form.reject();
            return;
        }
        action();
    });
}

} // namespace veltrane::testing
