#pragma once
// A widget provider whose timelines and previews wait, as behind a service that is slow or never
// answers, until the test lets them through (a stop ends the wait with no answer); its placeholder
// is the real provider's. Header-only, because the shared test support library is Qt-free.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo::testing {

class HeldWidgetProvider final : public WidgetTimelineProvider {
public:
    explicit HeldWidgetProvider(std::shared_ptr<WidgetTimelineProvider> real) : real_(std::move(real)) {}

    /// Lets every request waiting, and every later one, through.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    /// Requests waiting now.
    int waiting() const { return waiting_; }

    WidgetEntryPointer placeholder(const WidgetTimelineContext& context) override {
        return real_->placeholder(context);
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                                std::stop_token stop) override {
        if (!pass(stop)) return nullptr;
        return real_->snapshot(context, configuration, stop);
    }
    WidgetTimeline timeline(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                            std::stop_token stop) override {
        if (!pass(stop)) return {};
        return real_->timeline(context, configuration, stop);
    }

private:
    bool pass(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        const bool passed = changed_.wait(lock, stop, [this] { return !held_; });
        --waiting_;
        return passed;
    }

    std::shared_ptr<WidgetTimelineProvider> real_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool held_ = true;
    std::atomic<int> waiting_ = 0;
};

}  // namespace tallimo::testing
