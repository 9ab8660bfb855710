// In a test program, a program that a network lab started and that ended badly (see
// NetLab::stop) fails the running test, so that a crash or a sanitizer's report inside a
// simulated board cannot pass unseen. Built into every test program that uses the lab.

#include "tools/netlab/NetLab.h"

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const bool kInstalled = [] {
    veltrane::netlab::NetLab::setBadEndHandler(
        [](const std::string& what) { ADD_FAILURE() << "a program of the lab ended badly: " << what; });
    return true;
}();

} // namespace
