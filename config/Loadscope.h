#pragma once
// Marks a loader's run on the configuration window: while one is active, the handlers
// that the loader's own changes set off run, but never enable Apply.

#include "config/Veltraneform.h"

namespace veltrane::config {

class LoadScope {
public:
    explicit LoadScope(TVeltraneForm& form)
        : form_(form)
    {
        ++form_.loading_;
    }
    ~LoadScope() { --form_.loading_; }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    TVeltraneForm& form_;
};

} // namespace veltrane::config
