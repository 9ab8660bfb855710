#pragma once
// A process-wide table that one thread rewrites while others read it: every change
// publishes a new copy, and readers take rows out of the copy that was current when
// they looked, so no reader ever sees a row half written.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace veltrane::link {

template <class Table> class PublishedTable {
public:
    using Row = typename Table::value_type;

    PublishedTable()
        : current_(std::make_shared<const Table>())
    {
    }
    PublishedTable(const PublishedTable&) = delete;
    PublishedTable& operator=(const PublishedTable&) = delete;

    // A copy of row i as last published.
    Row operator[](std::size_t i) const { return snapshot()->at(i); }
    // The whole table as last published; it stays unchanged while it is held.
    std::shared_ptr<const Table> snapshot() const
    {
        std::lock_guard lock(mutex_);
        return current_;
    }
    Table copy() const { return *snapshot(); }

    void publish(Table table)
    {
        auto next = std::make_shared<const Table>(std::move(table));
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }
    // Publishes the current table with row i changed.
    void set(std::size_t i, const Row& row)
    {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<Table>(*current_);
        next->at(i) = row;
        current_ = std::move(next);
    }
    void clear() { publish(Table {}); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Table> current_;
};

} // namespace veltrane::link
