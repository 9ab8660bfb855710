#pragma once
// Scopes of the configuration window's work:
// - LoadScope marks a loader's run: while one is active, the handlers that the loader's
//   own changes set off run, but never enable Apply.
// - TransactionScope marks one of the window's transactions with the server: while one
//   is active the window takes no input (the requests process events while they wait
//   for their replies), and Apply, Reset, Close and page changes are refused.

#include <QApplication>
#include <QObject>

namespace veltrane::config {

// Counts the running loaders in `loading` (the window's).
class LoadScope {
public:
    explicit LoadScope(int& loading)
        : loading_(loading)
    {
        ++loading_;
    }
    ~LoadScope() { --loading_; }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    int& loading_;
};

// Counts the running transactions in `busy`; while there is one, `filter` (the window,
// which refuses the input) filters the application's events.
class TransactionScope {
public:
    TransactionScope(QObject& filter, int& busy)
        : filter_(filter)
        , busy_(busy)
    {
        if (busy_++ == 0)
            qApp->installEventFilter(&filter_);
    }
    ~TransactionScope()
    {
        if (--busy_ == 0)
            qApp->removeEventFilter(&filter_);
    }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

private:
    QObject& filter_;
    int& busy_;
};

} // namespace veltrane::config
