#pragma once
// Runs a function when a scope ends, however it ends (a failed ASSERT returns early): a
// test stops what uses its local objects before they go.

#include <functional>
#include <utility>

namespace veltrane::testing {

class AtScopeEnd {
public:
    explicit AtScopeEnd(std::function<void()> run)
        : run_(std::move(run))
    {
    }
    ~AtScopeEnd()
    {
        if (run_)
            run_();
    }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    std::function<void()> run_;
};

} // namespace veltrane::testing
