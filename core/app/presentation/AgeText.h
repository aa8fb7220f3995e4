#pragma once
// Every relative age a user sees is written here: the overview cards' and the tokens page's
// "Updated 5 minutes ago", the widgets' "5 min ago" and "2 hr, 5 min", and the onboarding
// showcase's copies of those widgets. An age speaks the language of the words around it: the
// locale's own where the string table translates them, else English like those words, so one line
// never mixes two languages ("Aktualisiert 8 minutes ago", "Updated 8 分前").
#include <string>
#include <string_view>

#include "core/platform/Date.h"

namespace tallimo {

/// The locale an age beside the text `key` is written in: `locale` when `key` reads in its
/// language (`isTranslated`), else "en_US".
std::string ageLocale(std::string_view key, const std::string& locale);

/// "Updated 5 minutes ago", "Updated yesterday": the age as a phrase in whole words (the largest
/// whole unit, named days where the language has them) inside the sentence "Updated %@".
std::string updatedAgoText(Date since, Date now, const std::string& locale);

/// An age on its own, as the widgets show it: "Just now" from 5 seconds ahead to under a minute
/// old, else numeric with abbreviated units ("5 min ago"; English drops the abbreviation's period
/// before a space).
std::string shortAgeText(Date since, Date now, const std::string& locale);

/// "Just now" as above, else the span up to now in at most two fields ("1 hr, 5 min").
std::string ageSpanText(Date since, Date now, const std::string& locale);

}  // namespace tallimo
