#pragma once
// One day of the Today section's strip: a small bar as high as the day's share of the strip's
// largest value over the day's weekday initial; pressing it shows that day.
#include <QAbstractButton>

#include "core/app/presentation/TokensTodaySectionModel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensDayBarButton : public QAbstractButton {
    Q_OBJECT
public:
    TokensDayBarButton(const ViewEnvironment& env, TokensTodaySectionModel::Bar bar, QString initial,
                       QWidget* parent = nullptr);
    const TokensTodaySectionModel::Bar& bar() const { return bar_; }
    const QString& initial() const { return initial_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont initialFont() const;
    const ViewEnvironment& env_;
    TokensTodaySectionModel::Bar bar_;
    QString initial_;
};

}  // namespace tallimo
