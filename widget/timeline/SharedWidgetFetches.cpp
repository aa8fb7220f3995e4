/*
 * Lets callers asking for the same key share one run. The first to find no usable fetch leads: it
 * runs the function, publishes the answer through the promise, then files the fetch as the latest
 * ended. The mutex is held only for the bookkeeping, not during the run or the wait, so other keys
 * go on meanwhile.
 */
#include "widget/timeline/SharedWidgetFetches.h"

#include <exception>

namespace tallimo {

SharedWidgetFetches::Ticket SharedWidgetFetches::ticket(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(key);
    return found == connections_.end() ? 0 : found->second.ended;
}

WidgetUsageFetchResult SharedWidgetFetches::fetch(const std::string& key, Ticket ticket, std::stop_token stop,
                                                  const std::function<WidgetUsageFetchResult()>& run) const {
    for (;;) {
        std::shared_ptr<Fetch> shared;
        bool leads = false;
        {
            std::lock_guard lock(mutex_);
            Connection& connection = connections_[key];
            if (connection.running) {
                shared = connection.running;
            } else if (connection.ended > ticket && connection.last && !connection.last->cancelled) {
                // With ticket 3 and four fetches ended, the latest one answers; with ticket 4 a
                // new one starts.
                shared = connection.last;
            } else {
                connection.running = std::make_shared<Fetch>();
                connection.running->answer = connection.running->promise.get_future().share();
                shared = connection.running;
                leads = true;
            }
        }
        if (leads) {
            try {
                shared->promise.set_value(run());
            } catch (...) {
                // Failures are shared too, rethrown by get(). Only a failure after a stop counts
                // as cancelled; a completed run still answers everyone.
                shared->cancelled = stop.stop_requested();
                shared->promise.set_exception(std::current_exception());
            }
            std::lock_guard lock(mutex_);
            Connection& connection = connections_[key];
            connection.running.reset();
            connection.last = shared;
            ++connection.ended;
        }
        shared->answer.wait();
        // A fetch its own widget gave up on says nothing about this one: it fetches anew.
        if (!leads && shared->cancelled && !stop.stop_requested()) continue;
        return shared->answer.get();
    }
}

}  // namespace tallimo
