/*
 * Reads the text once from left to right through a cursor and checks the range of each field as
 * soon as it is read; the first mismatch ends the parse with nothing. The date then becomes a day
 * count, the time and zone offset are applied in whole seconds, and the fraction is added last.
 */
#include "core/services/providers/InternetDateTime.h"

#include <cstdint>

namespace tallimo {

namespace {

// The position only moves forward. A failed take leaves it alone, but number may have consumed
// some digits before it fails, so the parse has to be given up then.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return position_ == text_.size(); }
    bool peek(char c) const { return position_ < text_.size() && text_[position_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++position_;
        return true;
    }
    bool peekDigit() const { return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9'; }
    // Exactly `count` digits as a number, or -1.
    int number(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            // No run of digits gives a negative number, so the callers' lower range checks also
            // catch this -1.
            if (!peekDigit()) return -1;
            value = value * 10 + (text_[position_++] - '0');
        }
        return value;
    }
    // One or more digits after a decimal point, as a fraction of a second.
    std::optional<double> fraction() {
        // Each digit weighs a tenth of the one before: "123" adds 0.1, 0.02 and 0.003.
        double value = 0;
        double scale = 0.1;
        if (!peekDigit()) return std::nullopt;
        while (peekDigit()) {
            value += (text_[position_++] - '0') * scale;
            scale /= 10;
        }
        return value;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be known to be 1 to 12, since it indexes the table; the parser checks
    // it before the day.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(int year, int month, int day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years too, where plain division would round towards zero: January
    // of year 0 has y = -1 and falls in era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    // Counts from 1 March as day 0; 1 January is month index 10 and gives (1530 + 2) / 5 = 306.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 years, and 719468 the days from 1 March of year 0 to
    // 1970-01-01, so that date gives 0.
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<Date> parseInternetDateTime(std::string_view text) {
    Cursor cursor(text);
    const int year = cursor.number(4);
    if (year < 0 || !cursor.take('-')) return std::nullopt;
    const int month = cursor.number(2);
    if (month < 1 || month > 12 || !cursor.take('-')) return std::nullopt;
    const int day = cursor.number(2);
    if (day < 1 || day > daysInMonth(year, month) || !cursor.take('T')) return std::nullopt;
    const int hour = cursor.number(2);
    if (hour < 0 || hour > 23 || !cursor.take(':')) return std::nullopt;
    const int minute = cursor.number(2);
    if (minute < 0 || minute > 59 || !cursor.take(':')) return std::nullopt;
    const int second = cursor.number(2);
    // A leap second written as 60 is refused.
    if (second < 0 || second > 59) return std::nullopt;
    double fraction = 0;
    if (cursor.take('.')) {
        const auto digits = cursor.fraction();
        if (!digits) return std::nullopt;
        fraction = *digits;
    }
    int offsetSeconds = 0;
    if (!cursor.take('Z')) {
        // The sign is looked at before take consumes it.
        const bool ahead = cursor.peek('+');
        if (!cursor.take('+') && !cursor.take('-')) return std::nullopt;
        const int offsetHours = cursor.number(2);
        if (offsetHours < 0 || offsetHours > 23 || !cursor.take(':')) return std::nullopt;
        const int offsetMinutes = cursor.number(2);
        if (offsetMinutes < 0 || offsetMinutes > 59) return std::nullopt;
        // Positive when local time is ahead of UTC, and subtracted below: 08:00:00+01:00 is
        // 07:00:00 UTC.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (ahead ? 1 : -1);
    }
    if (!cursor.atEnd()) return std::nullopt;

    const std::int64_t unixSeconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    // Whole seconds are moved to the reference date first so the fraction keeps its precision.
    const auto referenceSeconds = unixSeconds - static_cast<std::int64_t>(Date::referenceDateUnixOffset);
    return Date{static_cast<double>(referenceSeconds) + fraction};
}

}  // namespace tallimo
