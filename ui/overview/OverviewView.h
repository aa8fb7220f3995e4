#pragma once
// The quota overview page of the main window ("Quota Monitor"): the quota list while at least one
// connection is shown (the demo connections in demo mode), and a first-run view when there is none.
// It holds no state of its own: the open card's identity belongs to the window.
#include <QWidget>

#include <functional>
#include <optional>

#include "core/platform/Uuid.h"
#include "ui/overview/QuotaCardActions.h"

class QStackedLayout;

namespace tallimo {

struct ViewEnvironment;
class QuotaList;
class OverviewSyncButton;

class OverviewView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        /// The window's open-card state; null keeps it in the page.
        std::optional<Uuid>* expandedID = nullptr;
        /// The card actions; each one left empty gets the page's own (rename and disconnect through
        /// the catalog after asking, reconnect through the connect sheet).
        QuotaCardActions actions;
        /// The first-run view shown without connections; null gives a short invitation.
        std::function<QWidget*()> makeEmptyView;
        /// The cards below this height are made once the list is first painted (a window shown at
        /// start: see `QuotaList`); 0 makes all at once.
        int firstScreenHeight = 0;
    };

    OverviewView(const ViewEnvironment& environment, Options options, QWidget* parent = nullptr);
    explicit OverviewView(const ViewEnvironment& environment, QWidget* parent = nullptr)
        : OverviewView(environment, Options{}, parent) {}

    /// The page's title, localised.
    static QString title(const ViewEnvironment& environment);

    QuotaList* list() const { return list_; }
    OverviewSyncButton* syncButton() const { return syncButton_; }
    /// True while the first-run view shows instead of the list.
    bool showsEmptyView() const;

private:
    void reload();
    QuotaCardActions withDefaults(QuotaCardActions actions);

    const ViewEnvironment& environment_;
    QStackedLayout* stack_ = nullptr;
    QuotaList* list_ = nullptr;
    QWidget* emptyView();
    std::function<QWidget*()> makeEmptyView_;
    QWidget* empty_ = nullptr;
    OverviewSyncButton* syncButton_ = nullptr;
};

}  // namespace tallimo
