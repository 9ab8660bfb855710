#pragma once
// Scopes of the configuration window's work:
// - LoadScope marks a loader's run: while one is active, the handlers that the loader's
//   own changes set off run, but never enable Apply.
// - TransactionScope marks one of the window's transactions with the server: while one
//   is active the window takes no input (the requests process events while they wait
//   for their replies), and Apply, Reset, Close and page changes are refused.

#include "config/Veltraneform.h"

#include <QApplication>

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

class TransactionScope {
public:
    explicit TransactionScope(TVeltraneForm& form)
        : form_(form)
    {
        if (form_.busy_++ == 0)
            qApp->installEventFilter(&form_);
    }
    ~TransactionScope()
    {
        if (--form_.busy_ == 0)
            qApp->removeEventFilter(&form_);
    }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

private:
    TVeltraneForm& form_;
};

} // namespace veltrane::config
