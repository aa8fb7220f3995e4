#pragma once
// Entries and timelines: what a widget provider hands the host. Entries are the extension's own
// types derived from WidgetEntry; the host only reads their dates and gives them back to the
// extension's view factory, which knows the concrete type.
#include <memory>
#include <vector>

#include "core/platform/Date.h"

namespace tallimo {

struct WidgetEntry {
    Date date;
    explicit WidgetEntry(Date entryDate) : date(entryDate) {}
    virtual ~WidgetEntry() = default;
};

using WidgetEntryPointer = std::shared_ptr<const WidgetEntry>;

/// When the host should ask for the next timeline.
struct TimelineReloadPolicy {
    enum class Kind {
        atEnd,  // once the last entry's date has come
        after,  // at `date`
        never,  // only when the app asks for a reload
    };
    Kind kind = Kind::atEnd;
    Date date;

    static TimelineReloadPolicy atEnd() { return {Kind::atEnd, {}}; }
    static TimelineReloadPolicy after(Date when) { return {Kind::after, when}; }
    static TimelineReloadPolicy never() { return {Kind::never, {}}; }
};

struct WidgetTimeline {
    /// In date order (the host sorts them again, so an unsorted provider cannot confuse it).
    std::vector<WidgetEntryPointer> entries;
    TimelineReloadPolicy policy;
};

}  // namespace tallimo
