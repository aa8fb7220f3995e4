#pragma once
// When one placed widget asks its provider for a new timeline, and which entry it shows. Pure: the
// host feeds it the wall-clock time on every timer, safety tick and reload request, so a suspended
// machine or a clock that jumps is caught at the next look instead of trusting a sleeping timer.
#include <optional>

#include "widgethost/widgetkit/WidgetTimeline.h"

namespace tallimo {

/// No widget asks more often than this on its own (its policy's date, a retry after a failure).
inline constexpr double kMinimumTimelineRequestInterval = 15;
/// No widget asks more often than this however often the app requests reloads: a burst of them (one
/// per connection a refresh exports) is one request, and a change the app stored (a connection
/// removed) shows within moments, not after the floor above.
inline constexpr double kMinimumReloadRequestInterval = 2;
/// The host looks at every widget at least this often, whatever the timers say.
inline constexpr double kWidgetSafetyTickInterval = 60;

class WidgetTimelineScheduler {
public:
    explicit WidgetTimelineScheduler(double minimumInterval = kMinimumTimelineRequestInterval);

    /// Whether a request should start at `now`: never while one is in flight; at once before the
    /// first timeline; for a reload request once the reload floor (the smaller of the minimum
    /// interval and kMinimumReloadRequestInterval) since the last start has passed;
    /// otherwise when the policy's date has come. A clock now earlier than the last start (set
    /// back) makes every stored date suspect, so a request is due.
    bool isRequestDue(Date now) const;
    void requestStarted(Date now);
    /// Keeps the timeline (entries sorted by date) and plans the next request from its policy,
    /// never sooner than the floor after the request's start.
    void timelineArrived(WidgetTimeline timeline, Date now);
    /// Keeps what is shown and tries again after the floor.
    void requestFailed(Date now);
    /// The app asked for a reload: request again as soon as the floor allows.
    void markDirty();

    /// Nothing (the placeholder) until the first timeline; then the last entry dated at or before
    /// `now`, or the first entry while all of them lie ahead.
    WidgetEntryPointer currentEntry(Date now) const;
    /// The next moment something changes: `now` itself while a request is due (a date that passed
    /// while a request ran, or a reload asked for meanwhile), else the next entry's date or the next
    /// request, whichever comes first after `now`; nothing when neither is planned.
    std::optional<Date> nextEvent(Date now) const;

    bool isRequestInFlight() const { return inFlight_; }
    bool isDirty() const { return dirty_; }
    std::optional<Date> nextRequestDate() const { return nextRequest_; }

private:
    std::optional<Date> dirtyRequestDate() const;

    double minimumInterval_;
    bool hasTimeline_ = false;
    bool inFlight_ = false;
    bool dirty_ = false;
    std::optional<Date> lastStart_;
    std::optional<Date> nextRequest_;
    WidgetTimeline timeline_;
};

}  // namespace tallimo
