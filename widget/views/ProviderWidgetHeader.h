#pragma once
// The first row of a connection's widget: the service mark, the connection's name and how long
// ago its figures were refreshed.
#include <QWidget>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class ProviderWidgetHeader : public QWidget {
public:
    /// `now` is the clock at drawing time: the updated text counts from it, not from the entry.
    ProviderWidgetHeader(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment, Date now,
                         bool showsRefreshIcon, bool compact, QWidget* parent = nullptr);
};

/// A square holding a service's mark, drawn by the service rule (Kimi in its colours, the rest in
/// `color`).
class WidgetServiceMark : public QWidget {
public:
    WidgetServiceMark(UsageProvider provider, int size, QColor color, QColor knockout, bool dark,
                      QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UsageProvider provider_;
    QColor color_;
    QColor knockout_;
    bool dark_;
};

}  // namespace tallimo
