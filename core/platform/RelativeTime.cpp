/*
 * Turns a pair of dates into short localized text through ICU, either as a signed distance from
 * now or as an unsigned span. Both functions walk a table of units from largest to smallest, so
 * the order of the rows matters. The first stops at the largest unit that fits, the second joins
 * up to two neighbouring units. An ICU failure yields an empty string.
 */
#include "core/platform/RelativeTime.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tallimo {
namespace {

std::string utf8Text(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string formatRelativeTime(Date date, Date now, const std::string& locale) {
    const double seconds = date.secondsSince(now);
    const double magnitude = std::fabs(seconds);
    struct Step {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Calendar months and years vary; the average lengths choose the unit as people read it.
    static constexpr Step steps[] = {{31'556'952, UDAT_REL_UNIT_YEAR}, {2'629'746, UDAT_REL_UNIT_MONTH},
                                     {604'800, UDAT_REL_UNIT_WEEK},    {86'400, UDAT_REL_UNIT_DAY},
                                     {3'600, UDAT_REL_UNIT_HOUR},      {60, UDAT_REL_UNIT_MINUTE}};
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // Under a minute no step matches and whole seconds stand. 5,400 seconds match the hour step
    // first: 1.5 is cut to 1, never rounded up.
    double count = std::trunc(magnitude);
    for (const Step& step : steps) {
        if (magnitude >= step.seconds) {
            unit = step.unit;
            count = std::trunc(magnitude / step.seconds);
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(locale.c_str()), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // The sign is put back only here, so past and future are cut alike: 90 minutes ago becomes -1
    // hour, 90 minutes ahead +1 hour.
    formatter.formatNumeric(seconds < 0 ? -count : count, unit, text, status);
    return U_FAILURE(status) ? std::string{} : utf8Text(text);
}

std::string formatElapsedSpan(Date from, Date to, const std::string& locale) {
    // Whole minutes, regardless of which date comes first; leftover seconds are dropped.
    long long minutes = static_cast<long long>(std::fabs(to.secondsSince(from)) / 60);
    struct Field {
        long long minutes;
        icu::MeasureUnit (*unit)();
    };
    // Lengths in minutes, with average years (365.25 days) and months (a twelfth of that). Units
    // are made through functions, so the static table holds only plain pointers.
    static const Field fields[] = {{525'960, [] { return icu::MeasureUnit::getYear(); }},
                                   {43'830, [] { return icu::MeasureUnit::getMonth(); }},
                                   {1'440, [] { return icu::MeasureUnit::getDay(); }},
                                   {60, [] { return icu::MeasureUnit::getHour(); }},
                                   {1, [] { return icu::MeasureUnit::getMinute(); }}};
    std::vector<icu::Measure> measures;
    UErrorCode status = U_ZERO_ERROR;
    for (const Field& field : fields) {
        if (measures.size() == 2) break;
        const long long count = minutes / field.minutes;
        // Only adjacent-or-later fields follow the first one, so "1 yr" never continues with minutes.
        if (count == 0 && measures.empty()) continue;
        // A zero after the first unit ends the text: 1,445 minutes are 1 day, 0 hours and 5
        // minutes, shown as 1 day alone, while 1,500 give 1 day and 1 hour. The Measure takes
        // ownership of the cloned unit.
        if (count > 0)
            measures.emplace_back(icu::Formattable(static_cast<int64_t>(count)), field.unit().clone(), status);
        else if (!measures.empty())
            break;
        minutes -= count * field.minutes;
    }
    // Spans under a minute leave no unit, so they are shown as 0 minutes rather than as empty
    // text, which stands for failure.
    if (measures.empty())
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(0)), icu::MeasureUnit::getMinute().clone(), status);
    icu::MeasureFormat format(icu::Locale(locale.c_str()), UMEASFMT_WIDTH_SHORT, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    return U_FAILURE(status) ? std::string{} : utf8Text(text);
}

}  // namespace tallimo
