/*
 * Keeps the request and display state of one widget and answers time questions from it. A cycle
 * runs from a due check through requestStarted to either timelineArrived or requestFailed; those
 * two alone clear inFlight_, so a start without one of them blocks further requests. The dates
 * stored along the way then decide the next request and the next wake-up.
 */
#include "widgethost/widgetkit/WidgetTimelineScheduler.h"

#include <algorithm>

namespace tallimo {

WidgetTimelineScheduler::WidgetTimelineScheduler(double minimumInterval) : minimumInterval_(minimumInterval) {}

std::optional<Date> WidgetTimelineScheduler::dirtyRequestDate() const {
    if (!dirty_) return std::nullopt;
    // With the default interval, a start at 100 gives min(15, 2) = 2, so 102. Both callers rule
    // out a missing lastStart_ before they compare the date.
    return lastStart_ ? lastStart_->adding(std::min(minimumInterval_, kMinimumReloadRequestInterval)) : Date{};
}

bool WidgetTimelineScheduler::isRequestDue(Date now) const {
    if (inFlight_) return false;
    if (!lastStart_) return true;
    if (now < *lastStart_) return true;
    if (auto dirtyDate = dirtyRequestDate(); dirtyDate && now >= *dirtyDate) return true;
    return nextRequest_ && now >= *nextRequest_;
}

void WidgetTimelineScheduler::requestStarted(Date now) {
    inFlight_ = true;
    // Cleared at the start, not on arrival, so a reload asked for during the request survives and
    // brings another.
    dirty_ = false;
    lastStart_ = now;
}

void WidgetTimelineScheduler::timelineArrived(WidgetTimeline timeline, Date now) {
    inFlight_ = false;
    const Date start = lastStart_.value_or(now);
    const Date floor = start.adding(minimumInterval_);
    // Nulls must go before the sort, since its comparison and the later loops dereference each
    // entry.
    timeline.entries.erase(std::remove(timeline.entries.begin(), timeline.entries.end(), nullptr),
                           timeline.entries.end());
    std::stable_sort(timeline.entries.begin(), timeline.entries.end(),
                     [](const WidgetEntryPointer& a, const WidgetEntryPointer& b) { return a->date < b->date; });
    switch (timeline.policy.kind) {
        case TimelineReloadPolicy::Kind::after:
            // Start 100 and interval 15 give a floor of 115: a policy date of 105 becomes 115,
            // while 130 stands.
            nextRequest_ = std::max(timeline.policy.date, floor);
            break;
        case TimelineReloadPolicy::Kind::atEnd: {
            const Date last = timeline.entries.empty() ? start : timeline.entries.back()->date;
            nextRequest_ = std::max(last, floor);
            break;
        }
        case TimelineReloadPolicy::Kind::never:
            nextRequest_.reset();
            break;
    }
    // An empty timeline leaves what is shown in place rather than blanking the widget.
    if (!timeline.entries.empty() || !hasTimeline_) timeline_ = std::move(timeline);
    hasTimeline_ = hasTimeline_ || !timeline_.entries.empty();
}

void WidgetTimelineScheduler::requestFailed(Date now) {
    inFlight_ = false;
    // dirty_ is left alone, so a reload marked during the failed request can still come before
    // this date.
    nextRequest_ = lastStart_.value_or(now).adding(minimumInterval_);
}

void WidgetTimelineScheduler::markDirty() { dirty_ = true; }

WidgetEntryPointer WidgetTimelineScheduler::currentEntry(Date now) const {
    const auto& entries = timeline_.entries;
    if (entries.empty()) return nullptr;
    WidgetEntryPointer current = entries.front();
    for (const auto& entry : entries) {
        // Relies on the sorted order; among equal dates the last one wins.
        if (entry->date > now) break;
        current = entry;
    }
    return current;
}

std::optional<Date> WidgetTimelineScheduler::nextEvent(Date now) const {
    // A date that passed while a request ran is no later event, yet the request is still owed.
    if (isRequestDue(now)) return now;
    std::optional<Date> next;
    auto consider = [&](std::optional<Date> candidate) {
        if (candidate && *candidate > now && (!next || *candidate < *next)) next = candidate;
    };
    for (const auto& entry : timeline_.entries) {
        if (entry->date > now) {
            consider(entry->date);
            break;
        }
    }
    // During a request only entry dates count, because its outcome replans the rest.
    if (!inFlight_) {
        consider(nextRequest_);
        consider(dirtyRequestDate());
    }
    return next;
}

}  // namespace tallimo
