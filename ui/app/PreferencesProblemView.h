#pragma once
// What the window shows in place of the first-run screen when a preferences database of the app
// could not be used at start: which file, where a damaged copy was kept, and what to do. A damaged
// file was replaced by an empty one, so the user may go on to the first-run screen from here; a
// file that cannot be opened at all (read-only, full disk) keeps this view until the app starts
// again, since nothing added meanwhile could be stored.
#include <QWidget>

#include <functional>
#include <vector>

#include "core/platform/PreferencesProblems.h"

class QVBoxLayout;

namespace tallimo {

struct ViewEnvironment;

class PreferencesProblemView final : public QWidget {
    Q_OBJECT
public:
    /// `makeNext` builds what shows once the user goes on (the first-run screen).
    PreferencesProblemView(const ViewEnvironment& environment, std::vector<PreferencesProblem> problems,
                           std::function<QWidget*()> makeNext, QWidget* parent = nullptr);

    /// The text shown for `problem`.
    static QString describe(const PreferencesProblem& problem);

private:
    void goOn();

    std::function<QWidget*()> makeNext_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* notice_ = nullptr;
};

}  // namespace tallimo
