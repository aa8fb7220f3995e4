#pragma once
// The Usage page of the main window ("Tokens" route): links a leaderboard profile and shows it. Four
// states follow the profile store: not linked (the linking form), loading, linked (the profile's
// header, sections and attribution, with the page actions above) and failed (the error with
// "Try Again" and "Unlink"). It shows the demo store while the model is in demo mode.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "core/app/presentation/TokensBreakdown.h"
#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/presentation/TokensUsageChartModel.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensTodaySection;

class TokensProfileView : public QWidget {
    Q_OBJECT
public:
    enum class State { unlinked, loading, linked, failed };

    /// The page over the model's store (the demo store in demo mode); follows demo mode.
    explicit TokensProfileView(const ViewEnvironment& env, QWidget* parent = nullptr);
    /// The page over one given store (tests, the gallery).
    TokensProfileView(const ViewEnvironment& env, TokensProfileStore& store, QWidget* parent = nullptr);
    ~TokensProfileView() override;

    State state() const;
    TokensProfileStore& store() const { return *store_; }
    /// "Usage" and "@name" or "Link a profile": the window's title and subtitle while the page shows.
    static QString title(const std::string& locale);
    QString subtitle() const;
    /// The text of a store error.
    static QString message(const TokensProfileError& error, const std::string& locale);

    /// The day the day-bound sections show: the chosen day when the profile's range holds it, else
    /// today when it does, else the range's last day, else today.
    std::string displayedDay() const;
    void setSelectedDate(std::optional<std::string> key);
    /// A section picked a day: every day-bound section shows it.
    void selectDay(const QString& dayKey);

    // Choices of the sections that outlive the page's rebuilds; a change shows the sections anew.
    BreakdownScope breakdownScope() const { return breakdownChoice_.scope; }
    void setBreakdownScope(BreakdownScope scope);
    BreakdownGrouping breakdownGrouping() const { return breakdownChoice_.grouping; }
    void setBreakdownGrouping(BreakdownGrouping grouping);
    TokensAnalysisRange mixRange() const { return mixRange_; }
    void setMixRange(TokensAnalysisRange range);
    /// The profile analysed for `range`.
    TokensProfile rangeAnalysis(TokensAnalysisRange range);
    const std::optional<std::string>& selectedDate() const { return selectedDate_; }
    /// Today's key in the user's time zone.
    std::string todayKey() const;

    // Page actions.
    void linkDraft();
    void reloadProfile();
    void unlinkProfile();
    void exploreDemo();
    void openPublicProfile();
    void printTodayReceipt();
    void printRangeReceipt(TokensAnalysisRange range);
    /// A receipt of one day; its insights run up to today.
    void printDayReceipt(const QString& dayKey);
    bool isPrinting() const { return printing_; }

    /// The usage chart's choices, kept while the page rebuilds its sections.
    const TokensUsageChartState& usageChartState() const { return usageChartState_; }

protected:
    /// Each showing asks the store to load when it holds no profile yet.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void followStore();
    void storeChanged(int property);
    void refreshState();
    void refreshForm();
    void refreshActions();
    void rebuildLoaded();
    /// Rebuilds even when the profile and the day are the same (a section's choice changed).
    void remakeLoaded();
    /// Shows the loaded page at the reader's earlier scroll position.
    void showLoaded(QWidget* page, int scrolled);
    QWidget* makeForm();
    QWidget* makeFailed();
    QWidget* makeHeader(const TokensProfile& profile);
    QWidget* makeOverview(const TokensProfile& profile, const TokensInsights& insights);
    QWidget* makeUnavailableNotice(const TokensProfile& profile);
    void showSubmitGuide(QWidget* anchor);
    TokensProfileStore* activeModelStore() const;
    std::vector<std::string> monthTitles() const;

    const ViewEnvironment& env_;
    TokensProfileStore* store_ = nullptr;
    bool followsModel_ = false;
    std::unique_ptr<CoreChangeBridge> ownBridge_;
    QMetaObject::Connection storeConnection_;
    std::optional<std::string> selectedDate_;
    std::optional<std::string> shownUsername_;
    bool printing_ = false;
    TokensProfileDerivedCache derivedCache_;
    BreakdownChoice breakdownChoice_;

    QWidget* actions_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QWidget* refreshSpinner_ = nullptr;
    QToolButton* share_ = nullptr;
    QToolButton* profileActions_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* formError_ = nullptr;
    QPushButton* linkButton_ = nullptr;
    QWidget* linkSpinner_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* failed_ = nullptr;
    QLabel* failedMessage_ = nullptr;
    QScrollArea* loaded_ = nullptr;
    std::shared_ptr<const TokensProfile> builtProfile_;  // the store's own copy the page was built from
    std::optional<TokensProfileError> builtError_;
    std::string builtDay_;
    std::string builtToday_;
    TokensUsageChartState usageChartState_;
    TokensAnalysisRange mixRange_ = TokensAnalysisRange::month;
    QPointer<QWidget> header_;
    QPointer<TokensTodaySection> todaySection_;
};

}  // namespace tallimo
