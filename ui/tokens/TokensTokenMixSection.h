#pragma once
// The tokens page's token mix: how a range's tokens split into input, output, cache read, cache
// write and reasoning, as a thin stacked bar and a legend of counts and shares. Its header chooses
// the range (7 days, 30 days, 12 months); the section follows the choice in place and tells the
// page, which keeps it across rebuilds.
#include <QWidget>

#include <map>

#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/presentation/TokensTokenMixFigures.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensSectionHeader;

class TokensTokenMixSection : public QWidget {
    Q_OBJECT
public:
    /// The ranges' analyses come from `derived`; a range it lacks is analysed from `profile`.
    TokensTokenMixSection(const ViewEnvironment& env, const TokensProfile& profile, const TokensProfileDerived& derived,
                          TokensAnalysisRange range, QWidget* parent = nullptr);

    TokensAnalysisRange range() const { return range_; }
    /// Shows another range, as choosing it in the header does.
    void setRange(TokensAnalysisRange range);
    const TokensTokenMixFigures& figures() const { return figures_; }
    TokensSectionHeader* header() const { return header_; }

Q_SIGNALS:
    void rangeChanged(TokensAnalysisRange range);

private:
    void rebuildCard();

    const ViewEnvironment& env_;
    std::map<TokensAnalysisRange, TokensProfile::Stats> stats_;
    TokensAnalysisRange range_;
    TokensTokenMixFigures figures_;
    TokensSectionHeader* header_ = nullptr;
    QWidget* card_ = nullptr;
};

}  // namespace tallimo
