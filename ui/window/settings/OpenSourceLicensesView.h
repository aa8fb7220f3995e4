#pragma once
// The sheet of open-source licences: a list of every credit (name, licence line) and, for the one
// chosen, a page with its licence line, project pages and bundled licence text. "Done" closes it.
#include <QDialog>

#include "core/platform/UrlOpener.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/window/settings/OpenSourceNotice.h"

class QListWidget;
class QStackedWidget;

namespace tallimo {

class OpenSourceLicensesView final : public QDialog {
    Q_OBJECT
public:
    /// `opener` opens the project pages (may be null).
    OpenSourceLicensesView(const ViewEnvironment& environment, UrlOpener* opener, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    /// Shows the page of the notice at `index` of OpenSourceNotice::all().
    void showNotice(int index);
    /// Back to the list.
    void showList();
    /// The page shown now (the list, or a notice page).
    QWidget* currentPage() const;

private:
    QWidget* makeNoticePage(const OpenSourceNotice& notice);

    const ViewEnvironment& environment_;
    UrlOpener* opener_;
    QStackedWidget* pages_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* notice_ = nullptr;
};

}  // namespace tallimo
