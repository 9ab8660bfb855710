// The host's spooler's change handles (platform/CupsSpooler.h): each a pull subscription of
// the queue's job and printer events, whose events every wait reads with one request to
// each scheduler for every handle at once.

#include "platform/CupsConnection.h"
#include "platform/CupsDeadlines.h"
#include "platform/CupsSpooler.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace veltrane::platform {

using namespace cupsclient;

namespace {

    // The change handles' events are read this often, all of a scheduler's in one request;
    // 10 s after the last change, less often (each request costs the scheduler and the
    // program about a millisecond, and the scheduler cannot wait for events itself).
    constexpr int64_t kNotificationPollMs = 1000;
    constexpr int64_t kQuietNotificationPollMs = 3000;
    constexpr int64_t kQuietAfterMs = 10000;
    // The life of a subscription: a program that ends without cancelling its own leaves
    // nothing behind for longer; a handle kept longer fails its wait and is made anew.
    constexpr int kSubscriptionLeaseSeconds = 86400;

    // The scheduler's events that stand for each change a handle may watch.
    struct EventOfChange {
        uint32_t change;
        const char* event;
    };
    constexpr EventOfChange kChangeEvents[] = {
        { PRINTER_CHANGE_ADD_JOB, "job-created" },
        { PRINTER_CHANGE_DELETE_JOB, "job-completed" },
        { PRINTER_CHANGE_SET_JOB, "job-state-changed" },
        { PRINTER_CHANGE_SET_JOB, "job-config-changed" },
        { PRINTER_CHANGE_SET_PRINTER, "printer-state-changed" },
        { PRINTER_CHANGE_SET_PRINTER, "printer-config-changed" },
    };

    // One event of a Get-Notifications answer.
    struct NotifiedEvent {
        int subscription = 0;
        int sequence = 0;
        std::string event;
        std::optional<std::string> printer;
    };

    std::vector<NotifiedEvent> EventsOf(ipp_t* response)
    {
        std::vector<NotifiedEvent> events;
        bool inEvent = false;
        for (ipp_attribute_t* attribute = cups.ippFirstAttribute(response); attribute != nullptr;
             attribute = cups.ippNextAttribute(response)) {
            const char* name = cups.ippGetName(attribute);
            if (cups.ippGetGroupTag(attribute) != IPP_TAG_EVENT_NOTIFICATION || name == nullptr) {
                // A separator or another group ends the event.
                inEvent = false;
                continue;
            }
            if (!inEvent) {
                events.emplace_back();
                inEvent = true;
            }
            NotifiedEvent& event = events.back();
            const std::string_view key(name);
            if (key == "notify-subscription-id")
                event.subscription = cups.ippGetInteger(attribute, 0);
            else if (key == "notify-sequence-number")
                event.sequence = cups.ippGetInteger(attribute, 0);
            else if (key == "notify-subscribed-event")
                event.event = TextAttribute(attribute);
            else if (key == "printer-name")
                event.printer = TextAttribute(attribute);
        }
        return events;
    }

} // namespace

SpoolError CupsSpooler::FindFirstPrinterChangeNotification(
    PrinterHandle handle, uint32_t filter, ChangeHandle& change)
{
    change = kNoChangeHandle;
    std::string name;
    if (const SpoolError error = printerOf(handle, name); error != SPOOL_SUCCESS)
        return error;
    std::vector<const char*> events;
    for (const EventOfChange& each : kChangeEvents)
        if ((filter & each.change) != 0)
            events.push_back(each.event);
    if (events.empty())
        return SPOOL_ERROR_INVALID_PARAMETER;
    const Scheduler scheduler = SchedulerOf(*this);
    IppResponse response;
    const SpoolError error = RunOnQueue(
        scheduler, IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, name, "/",
        [&events](ipp_t* request) {
            cups.ippAddString(
                request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
            cups.ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                static_cast<int>(events.size()), nullptr, events.data());
            cups.ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                kSubscriptionLeaseSeconds);
        },
        &response);
    if (error != SPOOL_SUCCESS)
        return error;
    ipp_attribute_t* id = cups.ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    if (id == nullptr || cups.ippGetInteger(id, 0) <= 0)
        return SPOOL_ERROR_GEN_FAILURE;
    std::lock_guard lock(mutex_);
    // A new handle is watched closely at first.
    lastNewsMs_ = SteadyMs();
    change = nextChange_++;
    Subscription& subscription = subscriptions_[change];
    subscription.scheduler = scheduler.address;
    subscription.printer = name;
    subscription.id = cups.ippGetInteger(id, 0);
    subscription.filter = filter;
    return SPOOL_SUCCESS;
}

CupsSpooler::EventsAnswer CupsSpooler::askForEvents(
    const SchedulerAddress& scheduler, const std::vector<std::pair<int, int>>& asked, bool& news)
{
    std::vector<int> ids;
    std::vector<int> sequences;
    for (const auto& [id, sequence] : asked) {
        ids.push_back(id);
        sequences.push_back(sequence);
    }
    IppResponse response;
    bool answered = false;
    const SpoolError error = RunOnUri(
        Scheduler { scheduler, stallMs_ }, IPP_OP_GET_NOTIFICATIONS, "ipp://localhost/", "/",
        [&ids, &sequences](ipp_t* request) {
            cups.ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                static_cast<int>(ids.size()), ids.data());
            cups.ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                static_cast<int>(sequences.size()), sequences.data());
        },
        &response, &answered);
    if (error != SPOOL_SUCCESS) {
        if (!answered)
            return EventsAnswer::None;
        return error == SPOOL_ERROR_INVALID_PRINTER_NAME ? EventsAnswer::Unknown : EventsAnswer::Refused;
    }
    const std::vector<NotifiedEvent> events = EventsOf(response.get());
    std::lock_guard lock(mutex_);
    for (const NotifiedEvent& event : events) {
        const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& each) {
            return each.second.scheduler.key == scheduler.key && each.second.id == event.subscription;
        });
        // Only events the handle has not seen count; the numbers are the scheduler's, so
        // nothing it sends can make the next request's number overflow: a subscription whose
        // numbers have run out is done, and its handle makes a new one.
        if (found == subscriptions_.end() || event.sequence <= found->second.lastSequence)
            continue;
        Subscription& subscription = found->second;
        subscription.lastSequence = event.sequence;
        if (subscription.lastSequence >= std::numeric_limits<int>::max()) {
            subscription.failed = true;
            news = true;
        }
        // The scheduler tells every printer subscription of every printer's state.
        if (event.printer && *event.printer != subscription.printer)
            continue;
        for (const EventOfChange& each : kChangeEvents)
            if (event.event == each.event && (each.change & subscription.filter) != 0) {
                subscription.collected |= each.change & subscription.filter;
                news = true;
            }
    }
    if (news)
        lastNewsMs_ = SteadyMs();
    return EventsAnswer::Read;
}

bool CupsSpooler::pollSubscriptions()
{
    bool news = false;
    // Every handle's new events in one request to each scheduler.
    std::map<std::string, std::pair<SchedulerAddress, std::vector<std::pair<int, int>>>> asked;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [change, subscription] : subscriptions_)
            if (!subscription.failed) {
                auto& [scheduler, subscriptions] = asked[subscription.scheduler.key];
                scheduler = subscription.scheduler;
                subscriptions.emplace_back(subscription.id, static_cast<int>(subscription.lastSequence + 1));
            }
    }
    // A stop of the polling thread ends the poll: the other waits ask again.
    const auto stopped = [] {
        const SpoolerStop* stop = SpoolerStop::OfCallingThread();
        return stop != nullptr && stop->Stopped();
    };
    for (const auto& [key, request] : asked) {
        const auto& [scheduler, subscriptions] = request;
        if (stopped())
            break;
        const EventsAnswer answer = askForEvents(scheduler, subscriptions, news);
        // A scheduler that did not answer in time is asked again at the next poll.
        if (answer == EventsAnswer::Read || answer == EventsAnswer::None)
            continue;
        std::vector<int> gone;
        if (answer == EventsAnswer::Unknown && subscriptions.size() > 1) {
            // One subscription the scheduler no longer knows fails the whole request: each is
            // asked alone, and only those it refuses alone are given up.
            for (const auto& one : subscriptions) {
                if (stopped())
                    break;
                const EventsAnswer alone = askForEvents(scheduler, { one }, news);
                if (alone == EventsAnswer::None)
                    break;
                if (alone != EventsAnswer::Read)
                    gone.push_back(one.first);
            }
        } else {
            for (const auto& one : subscriptions)
                gone.push_back(one.first);
        }
        std::lock_guard lock(mutex_);
        for (auto& [change, subscription] : subscriptions_)
            if (subscription.scheduler.key == key
                && std::find(gone.begin(), gone.end(), subscription.id) != gone.end()) {
                subscription.failed = true;
                news = true;
            }
    }
    return news;
}

ChangeWait CupsSpooler::WaitForPrinterChange(ChangeHandle change, int timeoutMs)
{
    // The scheduler keeps the events; they are asked for once a second at most, for every
    // handle at once. One wait keeps the time and asks; the others sleep until it brings
    // them news, or until their own time is up, so that idle waits cost nothing.
    const int64_t deadline = SteadyMs() + std::max(timeoutMs, 0);
    std::unique_lock lock(mutex_);
    bool keeper = false;
    // A wait asks once at most after its time is up: a scheduler slower than the polls'
    // interval must not keep it asking.
    bool asked = false;
    const auto leave = [&](ChangeWait result) {
        if (keeper)
            keeperTaken_ = false;
        // A sleeping wait takes the time over.
        if (!keeperTaken_ && sleepers_ > 0)
            subscriptionWake_.notify_one();
        return result;
    };
    for (;;) {
        const auto found = subscriptions_.find(change);
        if (found == subscriptions_.end())
            return leave(ChangeWait::Failed);
        Subscription& subscription = found->second;
        if (subscription.woken) {
            subscription.woken = false;
            return leave(ChangeWait::Timeout);
        }
        if (subscription.collected != 0)
            return leave(ChangeWait::Signaled);
        if (subscription.failed)
            return leave(ChangeWait::Failed);
        const int64_t now = SteadyMs();
        const int64_t interval
            = now - lastNewsMs_ < kQuietAfterMs ? kNotificationPollMs : kQuietNotificationPollMs;
        const int64_t nextPoll = lastPollMs_ < 0 ? 0 : lastPollMs_ + interval;
        if (now >= nextPoll && !polling_ && (now < deadline || !asked)) {
            asked = true;
            polling_ = true;
            lastPollMs_ = now;
            lock.unlock();
            const bool news = pollSubscriptions();
            lock.lock();
            polling_ = false;
            keeperWake_.notify_all();
            if (news)
                subscriptionWake_.notify_all();
            continue;
        }
        if (now >= deadline)
            return leave(ChangeWait::Timeout);
        if (!keeperTaken_) {
            keeperTaken_ = true;
            keeper = true;
        }
        if (keeper) {
            // While another wait asks, until it is done.
            const int64_t until = polling_ ? deadline : std::min(deadline, nextPoll);
            keeperWake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(until - now, 1)));
        } else {
            ++sleepers_;
            subscriptionWake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(deadline - now, 1)));
            --sleepers_;
        }
    }
}

void CupsSpooler::WakePrinterChangeWait(ChangeHandle change)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(change);
        if (found == subscriptions_.end())
            return;
        found->second.woken = true;
    }
    subscriptionWake_.notify_all();
    keeperWake_.notify_all();
}

SpoolError CupsSpooler::FindNextPrinterChangeNotification(ChangeHandle change, uint32_t& changes)
{
    std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find(change);
    if (found == subscriptions_.end())
        return SPOOL_ERROR_INVALID_HANDLE;
    changes = found->second.collected;
    found->second.collected = 0;
    return SPOOL_SUCCESS;
}

SpoolError CupsSpooler::FindClosePrinterChangeNotification(ChangeHandle change)
{
    Subscription subscription;
    {
        std::lock_guard lock(mutex_);
        const auto found = subscriptions_.find(change);
        if (found == subscriptions_.end())
            return SPOOL_ERROR_INVALID_HANDLE;
        subscription = found->second;
        subscriptions_.erase(found);
    }
    subscriptionWake_.notify_all();
    keeperWake_.notify_all();
    // The scheduler forgets the subscription too; when it cannot be reached the lease ends it.
    RunOnQueue(Scheduler { subscription.scheduler, stallMs_ }, IPP_OP_CANCEL_SUBSCRIPTION,
        subscription.printer, "/", [&subscription](ipp_t* request) {
            cups.ippAddInteger(
                request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscription.id);
        });
    return SPOOL_SUCCESS;
}

} // namespace veltrane::platform
