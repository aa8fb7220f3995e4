#pragma once
// The shown names of the tokens enumerations, looked up in the string table for `locale`: the range
// picker and share menu ("7 days", "30 days", "12 months"), the token kinds and the chart metrics.
#include <string>

#include "core/app/tokens/TokensAnalysisRange.h"
#include "core/app/tokens/TokensTokenParts.h"
#include "core/app/tokens/TokensUsageSeries.h"
#include "core/platform/Text.h"

namespace tallimo {

std::string title(TokensAnalysisRange range, const std::string& locale = currentLocale());
std::string title(TokensTokenKind kind, const std::string& locale = currentLocale());
std::string title(TokensUsageSeries::Metric metric, const std::string& locale = currentLocale());

}  // namespace tallimo
