/*
 * Builds a notice from a list of preference problems: a title, one paragraph per problem and, when
 * the user may go on, a Continue button. The button swaps the notice for the widget that the
 * caller's factory makes, inside the same outer layout. A single file that failed to open decides
 * the title for the whole list and withholds the button.
 */
#include "ui/app/PreferencesProblemView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

PreferencesProblemView::PreferencesProblemView(const ViewEnvironment& environment,
                                               std::vector<PreferencesProblem> problems,
                                               std::function<QWidget*()> makeNext, QWidget* parent)
    : QWidget(parent), makeNext_(std::move(makeNext)) {
    setObjectName(QStringLiteral("PreferencesProblemView"));
    layout_ = new QVBoxLayout(this);
    // The outer layout has no margins, so the widget that replaces the notice reaches the view's
    // edges; the notice brings its own 40.
    layout_->setContentsMargins(0, 0, 0, 0);
    notice_ = new QWidget(this);
    auto* column = new QVBoxLayout(notice_);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(14);
    column->addStretch(1);

    // One damaged file plus one that cannot be opened gives false; an empty list gives true.
    const bool usable = std::none_of(problems.begin(), problems.end(),
                                     [](const PreferencesProblem& problem) { return problem.failure.has_value(); });
    auto* title = new QLabel(
        text(localized(usable ? "Tallimo started with empty settings" : "Tallimo cannot store its settings")), notice_);
    title->setObjectName(QStringLiteral("preferencesProblemTitle"));
    title->setFont(Fonts::system(20, QFont::Bold));
    setTextColor(title, environment, ThemeColor::primaryText);
    title->setWordWrap(true);
    column->addWidget(title);

    for (const auto& problem : problems) {
        auto* body = new QLabel(describe(problem), notice_);
        body->setObjectName(QStringLiteral("preferencesProblemText"));
        body->setFont(Fonts::system(13));
        setTextColor(body, environment, ThemeColor::secondaryText);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(body);
    }
    if (usable && makeNext_) {
        auto* next = new PrimaryButton(environment, text(localized("Continue")), notice_);
        next->setObjectName(QStringLiteral("preferencesProblemContinue"));
        connect(next, &QPushButton::clicked, this, &PreferencesProblemView::goOn);
        column->addWidget(next, 0, Qt::AlignLeft);
    }
    // With the stretch of 1 above the title, spare height splits one to two: of 300 pixels, about
    // 100 go above the text.
    column->addStretch(2);
    layout_->addWidget(notice_);
}

QString PreferencesProblemView::describe(const PreferencesProblem& problem) {
    // A failure takes precedence: if a damaged copy is recorded too, it is not mentioned.
    if (problem.failure) {
        return text(localizedFormat(
            "The preferences file %@ cannot be opened: %@. Nothing on disk was changed. Make the file and its "
            "folder writable, or free some disk space, then quit Tallimo and open it again. Until then Tallimo "
            "cannot add connections, because it could not keep them.",
            {problem.file, *problem.failure}));
    }
    return text(localizedFormat(
        "The preferences file %@ was damaged. Tallimo kept it as %@ and started with an empty one, so your "
        "connections have to be added again. The damaged copy can be removed once you no longer need it.",
        {problem.file, problem.damagedCopy.value_or(std::string())}));
}

void PreferencesProblemView::goOn() {
    if (!makeNext_) return;
    // The factory must not return null, as the result is used at once; setParent then makes this
    // view its owner.
    QWidget* next = makeNext_();
    next->setParent(this);
    notice_->hide();
    layout_->addWidget(next);
    // setParent leaves a widget hidden, so it has to be shown explicitly.
    next->show();
    // This runs inside the clicked signal of a button that the notice owns, so deleting the notice
    // directly would destroy the sender during its own signal.
    notice_->deleteLater();
    notice_ = nullptr;
}

}  // namespace tallimo
