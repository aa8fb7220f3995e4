#pragma once
// A point in time: seconds since 1 January 2001 00:00:00 UTC, as the stored records count it.
#include <compare>
#include <cstdint>

namespace tallimo {

struct Date {
    double secondsSinceReferenceDate = 0;

    /// Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceDateUnixOffset = 978307200.0;

    /// The date `unixSeconds` seconds after 1 January 1970.
    static constexpr Date fromUnix(double unixSeconds) { return Date{unixSeconds - referenceDateUnixOffset}; }
    /// Seconds since 1 January 1970.
    constexpr double unixSeconds() const { return secondsSinceReferenceDate + referenceDateUnixOffset; }
    /// Seconds from `other` to this date (positive when this is later).
    constexpr double secondsSince(Date other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }
    /// This date moved by `seconds`.
    constexpr Date adding(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace tallimo
