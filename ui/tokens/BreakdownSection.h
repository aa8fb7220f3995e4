#pragma once
// The tokens page's breakdown: where the cost and tokens of an analysis range or of the displayed
// day went, per agent (with its models in small type) or per model, each row with its share as a
// percentage and a bar in the agent's colour. The grouping control and the scope menu change the
// card in place and write the page's choice, so a rebuilt page keeps them.
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "core/app/presentation/TokensBreakdown.h"
#include "ui/components/ViewEnvironment.h"

class QVBoxLayout;

namespace tallimo {

class SegmentedControl;
class TokensRangePicker;

class BreakdownSection : public QWidget {
    Q_OBJECT
public:
    /// `choice` is the page's state: read at once and written on every change; it must outlive the
    /// section.
    BreakdownSection(const ViewEnvironment& env, const TokensProfile& profile, const TokensProfileDerived& derived,
                     const std::string& displayedDay, BreakdownChoice& choice, QWidget* parent = nullptr);

    const TokensBreakdown& breakdown() const { return breakdown_; }
    SegmentedControl* groupingControl() const { return grouping_; }
    TokensRangePicker* scopePicker() const { return scope_; }
    /// The scope option's text: the range's title, or the day title ("Today" for today).
    static QString scopeTitle(BreakdownScope scope, const QString& dayTitle, const std::string& locale);

private:
    void setChoice(const BreakdownChoice& choice);
    void rebuildCard();
    QWidget* makeRows() const;
    QWidget* makeSummary() const;
    QWidget* makeAgentRow(const TokensBreakdown::Row& row, bool ruleAbove) const;
    QWidget* makeModelRow(const TokensBreakdown::Row& row) const;
    QWidget* makeModelLine(const TokensBreakdown::Line& line) const;
    QWidget* makeNameAndShare(const TokensBreakdown::Row& row, const QFont& nameFont) const;
    QWidget* makeAmounts(double cost, double tokens, bool prominent) const;

    const ViewEnvironment& env_;
    BreakdownChoice& choice_;
    std::map<TokensAnalysisRange, std::vector<TokensDayClientDetail>> rangeClients_;
    std::vector<TokensDayClientDetail> dayClients_;
    TokensBreakdown breakdown_;
    SegmentedControl* grouping_ = nullptr;
    TokensRangePicker* scope_ = nullptr;
    QVBoxLayout* cardBody_ = nullptr;
    QWidget* cardContent_ = nullptr;
};

}  // namespace tallimo
