#pragma once
// The first section of the tokens page: the displayed day's cost as a large figure, its tokens and
// messages, how its tokens compare with the average active day, a button that prints the day's
// receipt, and a strip of seven day bars to step between recent days. It has no title or card.
#include <QToolButton>
#include <QWidget>

class QBoxLayout;

#include <string>

#include "core/app/presentation/TokensTodaySectionModel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensTodaySection : public QWidget {
    Q_OBJECT
public:
    TokensTodaySection(const ViewEnvironment& env, const TokensProfile& profile, const std::string& displayedDay,
                       const std::string& today, const TokensInsights& monthInsights, bool printing,
                       QWidget* parent = nullptr);
    const TokensTodaySectionModel& model() const { return model_; }
    /// The share button waits while a receipt prints.
    void setPrinting(bool printing);
    /// The very short weekday name of a day key ("M"); empty when the key does not parse.
    static QString weekdayInitial(const std::string& key, const std::string& locale);
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void daySelected(const QString& dayKey);
    void printRequested(const QString& dayKey);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeLeftColumn(const ViewEnvironment& env, const std::string& today);
    QWidget* makeRightColumn(const ViewEnvironment& env);

    TokensTodaySectionModel model_;
    QToolButton* share_ = nullptr;
    QBoxLayout* row_ = nullptr;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
};

}  // namespace tallimo
