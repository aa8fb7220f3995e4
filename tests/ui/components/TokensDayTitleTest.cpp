// The day texts of the tokens views follow the locale's order and words, in the Gregorian calendar
// at GMT+0 that day keys are written in; a key that does not parse is shown as itself.
#include <gtest/gtest.h>

#include "ui/components/TokensColors.h"

namespace tallimo {
namespace {

TEST(TokensDayTitleTest, DayTextsFollowTheLocale) {
    struct Case {
        const char* locale;
        const char* key;
        const char* title;
        const char* longTitle;
        const char* shortDay;
    };
    for (const Case& c : {
             Case{"en_US", "2025-12-12", "Dec 12, 2025", "Friday, December 12, 2025", "Dec 12"},
             Case{"de_DE", "2025-12-12", "12. Dez. 2025", "Freitag, 12. Dezember 2025", "12. Dez."},
             // Thai would count Buddhist years; day keys are Gregorian.
             Case{"th_TH", "2025-01-01", "1 ม.ค. 2025", "วันพุธที่ 1 มกราคม 2025", "1 ม.ค."},
             Case{"de_DE", "", "", "", ""},
             Case{"de_DE", "not-a-day", "not-a-day", "not-a-day", "not-a-day"},
         }) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.key);
        EXPECT_EQ(TokensColors::dayTitle(c.key, c.locale).toStdString(), c.title);
        EXPECT_EQ(TokensColors::longDayTitle(c.key, c.locale).toStdString(), c.longTitle);
        EXPECT_EQ(TokensColors::shortDay(c.key, c.locale).toStdString(), c.shortDay);
    }
}

}  // namespace
}  // namespace tallimo
