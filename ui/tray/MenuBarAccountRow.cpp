/*
 * Shows one account as a widget tree that is thrown away and built anew when its data change.
 * setData and refresh lead to rebuild, which makes the header, asks makeBlock and makeFooter for
 * their parts, either of which may give none, and adds a warning and an eye button where they
 * apply. Hover, clicks and the warning's message are handled on the row itself, which reaches into
 * the tree through warning_ and eye_; both are valid for the current content alone. The user's
 * choices go out through the two callbacks or the model, and the row does not change its own data
 * for them.
 */
#include "ui/tray/MenuBarAccountRow.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/app/presentation/AccountRowLayout.h"
#include "core/app/presentation/PanelQuotaBlocks.h"
#include "core/platform/Localization.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Fonts.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/PanelProgressIndicator.h"
#include "ui/components/PanelText.h"
#include "ui/components/QoderUsageBars.h"
#include "ui/components/QtText.h"
#include "ui/components/StatusColors.h"
#include "ui/tray/ClaudeUsageBars.h"
#include "ui/tray/CursorUsageBars.h"
#include "ui/tray/DeepSeekBalanceDetails.h"
#include "ui/tray/PanelSegmentMeter.h"
#include "ui/tray/ResetTimeLabel.h"
#include "ui/tray/WindowUsageBars.h"

namespace tallimo {

namespace {

// An account that is not selected hands its bars no selection at all. The caller works out the
// selection before the flag is tested, so it must check that it has a model first.
template <class Selection>
std::optional<Selection> whenSelected(bool isSelected, const Selection& selection) {
    if (!isSelected) return std::nullopt;
    return selection;
}

}  // namespace

MenuBarAccountRow::MenuBarAccountRow(const ViewEnvironment& env, Data data, std::function<void()> onSelect,
                                     std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), env_(env), data_(std::move(data)), onSelect_(std::move(onSelect)), onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("MenuBarAccountRow"));
    setToolTip(qs(localized("Show account details", env.locale)));
    setMinimumHeight(static_cast<int>(AccountRowLayout::kMinimumHeight));
    // This layout lives as long as the row and holds a single child, content_, which rebuild
    // replaces; it has to exist before the first rebuild.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void MenuBarAccountRow::setData(Data data) {
    // Equal values leave the widgets alone, so a repeated update neither closes an open error
    // message nor replaces a button under the pointer.
    if (data.connection == data_.connection && data.snapshot == data_.snapshot && data.isSelected == data_.isSelected) {
        return;
    }
    data_ = std::move(data);
    rebuild();
}

// Skips the comparison in setData, since what changed lies in the environment and the data would
// compare equal.
void MenuBarAccountRow::refresh() { rebuild(); }

void MenuBarAccountRow::rebuild() {
    // The message is a child of the row, not of content_, so it would outlive the old content and
    // has to be deleted here.
    delete errorDetails_;
    errorDetails_ = nullptr;
    // Both point into the old content; cleared first, they cannot be used by an event that arrives
    // while it is taken down.
    warning_ = nullptr;
    eye_ = nullptr;
    if (content_) {
        // Rebuilt from a queued change, but a button of the old content may still be on the stack.
        content_->hide();
        layout()->removeWidget(content_);
        // Off the row, the old content no longer counts as one of its children, and deleteLater
        // keeps it alive until control is back in the event loop, after a button's click handler
        // has returned.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);

    const auto provider = usageProviderFromRaw(data_.connection.providerRaw);
    const auto rowClass = PanelQuotaBlocks::rowClass(provider);
    const auto& snapshot = data_.snapshot;
    setAccessibleName(qs(data_.connection.name));

    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(12, 14, 0, 14);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(9);
    row->addLayout(column, 1);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (provider) header->addWidget(new ProviderIcon(env_, *provider, 20));
    // The plan badge sits right after the name; a long name gives way, cut short with an ellipsis.
    auto* name = new ElidedLabel(qs(data_.connection.name));
    name->setFont(Fonts::system(13, QFont::DemiBold));
    QPalette namePalette = name->palette();
    namePalette.setColor(QPalette::WindowText, env_.color(ThemeColor::primaryText));
    name->setPalette(namePalette);
    name->setObjectName(QStringLiteral("name"));
    name->setMinimumWidth(20);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    header->addWidget(name, 0);
    if (const auto plan = AccountRowLayout::planBadgeTitle(snapshot)) {
        auto* badge = new PlanBadge(env_, qs(*plan));
        badge->setObjectName(QStringLiteral("planBadge"));
        header->addWidget(badge);
    }
    header->addStretch(1);
    if (rowClass == AccountRowClass::singleValue) {
        const auto headline = AccountRowLayout::headline(provider, snapshot, env_.display(), env_.locale);
        auto* caption = PanelText::label(env_, qs(headline.caption), 11, QFont::Medium, ThemeColor::secondaryText);
        caption->setObjectName(QStringLiteral("headlineCaption"));
        header->addWidget(caption);
        if (headline.showsProgress) {
            auto* progress = new PanelProgressIndicator(env_, 14);
            progress->setObjectName(QStringLiteral("refreshing"));
            progress->setAccessibleName(qs(localized("Refreshing usage", env_.locale)));
            header->addWidget(progress);
        } else {
            auto* value = PanelText::figure(env_, qs(headline.value), 14, QFont::DemiBold, ThemeColor::primaryText);
            value->setObjectName(QStringLiteral("headlineValue"));
            header->addWidget(value);
        }
    }
    column->addLayout(header);

    if (auto* block = makeBlock()) column->addWidget(block);
    if (auto* footer = makeFooter()) column->addWidget(footer);

    if (snapshot.errorMessage) {
        auto* warning = new QWidget;
        warning->setObjectName(QStringLiteral("warning"));
        auto* line = new QHBoxLayout(warning);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(PanelText::symbol(env_, "exclamationmark.triangle", 11, ThemeColor::warningText));
        line->addWidget(PanelText::label(env_, qs(localized("Unable to refresh", env_.locale)), 11, QFont::Normal,
                                         ThemeColor::warningText));
        line->addStretch(1);
        warning->setAccessibleName(qs(*snapshot.errorMessage));
        // Enter and Leave of the warning go to eventFilter below, which needs warning_ to
        // recognise them.
        warning->installEventFilter(this);
        warning_ = warning;
        column->addWidget(warning);
    }

    if (rowClass == AccountRowClass::singleValue) {
        // It only ever selects: pressing it on the account already shown changes nothing.
        auto* eye =
            new MenuBarMetricButton(env_, qs(data_.connection.name), data_.isSelected, isHovered_, true, [this] {
                if (onSelect_) onSelect_();
            });
        eye->setObjectName(QStringLiteral("eyeButton"));
        eye->setToolTip(qs(localized("Show this account in the top bar", env_.locale)));
        eye->setAccessibleName(qs(localizedFormat("Show %@ in the top bar", {data_.connection.name}, env_.locale)));
        eye->setAccessibleDescription(qs(localized(data_.isSelected ? "Selected" : "Not selected", env_.locale)));
        row->addWidget(eye, 0, Qt::AlignVCenter);
        // Kept so that enterEvent and leaveEvent can change the eye without a rebuild. The current
        // hover went in at construction, since a rebuild under a resting pointer brings the row no
        // new enterEvent.
        eye_ = eye;
    }
    content_->show();
}

QWidget* MenuBarAccountRow::makeBlock() {
    const auto provider = usageProviderFromRaw(data_.connection.providerRaw);
    const auto& snapshot = data_.snapshot;
    auto* model = env_.model;
    // Copied for the handlers below, which must not depend on data_ after setData has replaced it.
    const auto id = data_.connection.id;
    // windowBars reads *provider untested and so counts on block() to choose it for a known
    // service alone; plainMeter makes no such demand and takes the primary text colour without
    // one.
    switch (PanelQuotaBlocks::block(provider, snapshot)) {
        case PanelQuotaBlock::deepSeekBalance:
            return new DeepSeekBalanceDetails(env_, snapshot.deepSeekBalance);
        case PanelQuotaBlock::qoderBars: {
            auto* bars = new QoderUsageBars(env_, snapshot.qoderUsage, env_.display(),
                                            StatusColors::withOpacity(env_.color(ThemeColor::primaryText), 0.6),
                                            UsageMeterStyle::segmented);
            bars->setObjectName(QStringLiteral("QoderUsageBars"));
            return bars;
        }
        case PanelQuotaBlock::windowBars: {
            std::optional<MenuBarMetricSelection<WindowMenuBarMetric>> selection;
            if (data_.isSelected && model) selection = model->windowMenuBarMetrics(*provider, snapshot);
            return new WindowUsageBars(env_, snapshot, *provider, selection,
                                       [model, id, service = *provider, snapshot](WindowMenuBarMetric metric) {
                                           // The snapshot is copied into the handler, so a toggle
                                           // passes on the values these bars were built from, even
                                           // if data_ has changed since.
                                           if (model) model->toggleWindowMenuBarMetric(metric, id, service, snapshot);
                                       });
        }
        case PanelQuotaBlock::claudeBars:
            return new ClaudeUsageBars(
                env_, snapshot, model ? whenSelected(data_.isSelected, model->claudeMenuBarMetrics()) : std::nullopt,
                [model, id](ClaudeMenuBarMetric metric) {
                    if (model) model->toggleClaudeMenuBarMetric(metric, id);
                });
        case PanelQuotaBlock::cursorBars:
            return new CursorUsageBars(
                env_, snapshot, model ? whenSelected(data_.isSelected, model->cursorMenuBarMetrics()) : std::nullopt,
                [model, id](CursorMenuBarMetric metric) {
                    if (model) model->toggleCursorMenuBarMetric(metric, id);
                });
        case PanelQuotaBlock::plainMeter: {
            const QColor tint =
                provider ? StatusColors::serviceTint(*provider, env_.theme()) : env_.color(ThemeColor::primaryText);
            auto* meter = new PanelSegmentMeter(meterFraction(env_.display(), snapshot.usedPercent), tint,
                                                PanelQuotaBlocks::style(provider).trackOpacity);
            meter->setObjectName(QStringLiteral("plainMeter"));
            return meter;
        }
        case PanelQuotaBlock::none:
            return nullptr;
    }
    return nullptr;
}

QWidget* MenuBarAccountRow::makeFooter() {
    const auto provider = usageProviderFromRaw(data_.connection.providerRaw);
    const auto footer = AccountRowLayout::footer(provider, data_.snapshot);
    // Nothing is returned rather than an empty widget, which would still cost the column its
    // spacing of 9.
    if (!footer.shown) return nullptr;
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("footer"));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Dereferenced without a test: showsResetLine must be true only when the snapshot has a
    // resetAt.
    if (footer.showsResetLine) line->addWidget(new ResetTimeLabel(env_, *data_.snapshot.resetAt));
    line->addStretch(1);
    if (footer.showsCreditBadge) line->addWidget(new MenuBarResetCredits(env_, data_.snapshot));
    return widget;
}

void MenuBarAccountRow::mouseReleaseEvent(QMouseEvent* event) {
    // The x position is weighed against the row's current width, so the part that does not open
    // the account stays at the right edge at any width. Other releases go on to the base class.
    if (event->button() == Qt::LeftButton &&
        AccountRowLayout::clickOpensAccount(event->position().x(), static_cast<double>(width()))) {
        if (onOpen_) onOpen_();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MenuBarAccountRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    if (eye_) eye_->eye()->setState(data_.isSelected, true);
    QWidget::enterEvent(event);
}

void MenuBarAccountRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    if (eye_) eye_->eye()->setState(data_.isSelected, false);
    QWidget::leaveEvent(event);
}

bool MenuBarAccountRow::eventFilter(QObject* watched, QEvent* event) {
    // Late events from a warning that rebuild has replaced no longer match warning_ and are passed
    // on.
    if (watched == warning_ && data_.snapshot.errorMessage) {
        // The second test keeps a repeated Enter from opening a second message and losing track of
        // the first.
        if (event->type() == QEvent::Enter && !errorDetails_) {
            // The message opens below the warning while the pointer rests on it.
            auto* details = new QLabel(qs(*data_.snapshot.errorMessage), this, Qt::ToolTip);
            details->setObjectName(QStringLiteral("errorDetails"));
            details->setTextFormat(Qt::PlainText);
            details->setWordWrap(true);
            details->setContentsMargins(16, 16, 16, 16);
            details->setFixedWidth(320);
            // Of the 320 points, 16 on either side are margin, which leaves 288 for the text; with
            // the width fixed, this works out the height the wrapped message needs.
            details->adjustSize();
            // A tooltip window is placed in screen coordinates, so the warning's lower left corner
            // has to be mapped: for a warning 16 high, that is its local point (0, 16).
            details->move(warning_->mapToGlobal(QPoint(0, warning_->height())));
            details->show();
            errorDetails_ = details;
        } else if (event->type() == QEvent::Leave) {
            delete errorDetails_;
            errorDetails_ = nullptr;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tallimo
