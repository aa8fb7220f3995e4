/*
 * Builds a form from a widget kind's parameters and reads it back as configuration values. An
 * entity list is filled at once from the stored choice and a second time when its query answers
 * from a worker thread; the refill starts from the rows then on screen, so edits made in between
 * survive. The other parameters become segmented controls that need no query. Closing the dialog
 * writes nothing by itself: the result is whatever values() reads from the controls when it is
 * called.
 */
#include "widgethost/host/WidgetEditDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "ui/components/Controls.h"
#include "widgethost/host/WidgetDialogText.h"

namespace tallimo {

namespace {
// A row shows only the title, so the entity's other fields travel in item data. This lets
// entityOf() rebuild the whole entity from the row alone, even one that no query offers any more.
constexpr int kEntityIdRole = Qt::UserRole + 1;
constexpr int kEntitySubtitleRole = Qt::UserRole + 2;
constexpr int kEntityPayloadRole = Qt::UserRole + 3;
constexpr int kEditorMargin = 20;

// Around each entity row, inside the list's frame.
constexpr int kEntityRowSpacing = 3;
// How far outside its box a check box draws its focus ring.
constexpr int kFocusRingReach = 2;

// Keeps the order of the entities. values() depends on this: the same ids in another order count
// as a different choice.
std::vector<std::string> idsOf(const std::vector<WidgetEntity>& entities) {
    std::vector<std::string> ids;
    for (const auto& entity : entities) ids.push_back(entity.id);
    return ids;
}

// Reverses addItem() in fillEntities(): each field must be read from the role it was written to
// there, in the member order of WidgetEntity.
WidgetEntity entityOf(const QListWidgetItem* item) {
    return {item->data(kEntityIdRole).toString().toStdString(), item->text().toStdString(),
            item->data(kEntitySubtitleRole).toString().toStdString(),
            item->data(kEntityPayloadRole).toString().toStdString()};
}
}  // namespace

// The descriptor is kept by reference and has to outlive the dialog, while the values and the
// environment are held as members of its own.
WidgetEditDialog::WidgetEditDialog(const WidgetKindDescriptor& descriptor, WidgetConfigurationValues values,
                                   const ViewEnvironment& environment, QWidget* parent)
    : QDialog(parent), descriptor_(descriptor), initial_(std::move(values)), environment_(environment) {
    setObjectName(QStringLiteral("WidgetEditor"));
    setWindowTitle(tr("Edit Widget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kEditorMargin, kEditorMargin, kEditorMargin, kEditorMargin);
    layout->setSpacing(6);
    layout->addWidget(dialogText::heading(environment_, QString::fromStdString(descriptor_.displayName)));
    for (const auto& parameter : descriptor_.parameters) {
        layout->addSpacing(12);
        layout->addWidget(dialogText::title(environment_, QString::fromStdString(parameter.title)));
        if (parameter.kind == WidgetConfigurationParameter::Kind::entityList) {
            layout->addWidget(dialogText::secondary(
                environment_, tr("Tick the ones the widget shows; drag them into the order you want.")));
            auto* list = new QListWidget;
            list->setObjectName(QString::fromStdString(parameter.key));
            list->setDragDropMode(QAbstractItemView::InternalMove);
            list->setMinimumHeight(160);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Room around each row for its check box and the ring the box draws when it has the
            // keyboard: boxes on rows only as tall as the text touched each other and the frame.
            list->setSpacing(kEntityRowSpacing);
            auto* empty = dialogText::secondary(environment_, QString());
            empty->setObjectName(QString::fromStdString(parameter.key + ".empty"));
            empty->setMinimumHeight(48);
            empty->setAlignment(Qt::AlignCenter);
            layout->addWidget(list);
            // The list and its notice both sit in the layout, one under the other;
            // showEmptyNotice() makes just one of them visible.
            layout->addWidget(empty);
            lists_.push_back({parameter.key, list, empty});
            // A copy, not a reference: later parameters push to lists_ and may move its elements,
            // and the query's answer below still needs the entry after the constructor has
            // returned.
            const EntityList entry = lists_.back();
            // A parameter with no stored choice and one with an empty stored list are treated
            // alike from here on: both ask for the query's defaults.
            const auto chosen = initial_.entities(parameter.key).value_or(std::vector<WidgetEntity>{});
            // Nothing is offered yet, so this first fill shows the stored choice only, all ticked.
            fillEntities(entry, chosen, {});
            showEmptyNotice(entry, parameter.query != nullptr);
            if (!parameter.query) continue;
            // The query runs on its own thread holding only the query itself. With nothing chosen,
            // the widget shows the query's defaults: those are ticked.
            queries_.run(
                [query = parameter.query, askDefaults = chosen.empty()](std::stop_token stop) -> std::optional<Offer> {
                    try {
                        Offer offer{query->suggestedEntities(stop), {}};
                        // The defaults cost a second call to the query, so it is made only when
                        // nothing is chosen and the dialog has not asked to stop.
                        if (askDefaults && !stop.stop_requested()) offer.shown = query->defaultEntities(stop);
                        if (stop.stop_requested()) return std::nullopt;
                        return offer;
                    } catch (const std::exception&) {
                        // A failed query gives the same answer as a stopped one, no offer. The
                        // rows already in the list then stay as they are and only the notice is
                        // updated.
                        return std::nullopt;
                    }
                },
                [this, entry, chosen](const std::optional<Offer>& offer) {
                    if (offer) {
                        // Remembered so that values() can tell defaults left alone from a choice
                        // of the user's. A stored choice leaves no record here and is always
                        // written back as a choice.
                        if (chosen.empty()) shownByDefault_[entry.key] = idsOf(offer->shown);
                        fillEntities(entry, chosen.empty() ? offer->shown : chosen, offer->offered);
                    }
                    showEmptyNotice(entry, false);
                });
        } else {
            // Each option carries the case's raw value and shows its title, so the selection read
            // in values() is already the string to store.
            std::vector<SegmentedOption> options;
            for (const auto& option : parameter.cases) {
                options.push_back({QString::fromStdString(option.rawValue), QString::fromStdString(option.title)});
            }
            const auto chosen = initial_.enumCase(parameter.key).value_or(parameter.defaultCase);
            auto* segments = new SegmentedControl(environment_, QString::fromStdString(parameter.title), options,
                                                  QString::fromStdString(chosen), false);
            segments->setObjectName(QString::fromStdString(parameter.key));
            choices_.emplace_back(parameter.key, segments);
            layout->addWidget(segments, 0, Qt::AlignLeft);
        }
    }
    layout->addSpacing(16);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* done = new PrimaryButton(environment_, tr("Done"));
    done->setObjectName(QStringLiteral("done"));
    // Pressing Enter in the dialog acts as Done.
    done->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

// Stops the queries without waiting for them.
WidgetEditDialog::~WidgetEditDialog() { queries_.stopAll(); }

// Goes by the number of rows, ticked or not, so it has to be called after each fill. The text is
// set even while the notice is hidden.
void WidgetEditDialog::showEmptyNotice(const EntityList& entry, bool stillLooking) {
    const bool empty = entry.list->count() == 0;
    entry.list->setVisible(!empty);
    entry.empty->setVisible(empty);
    entry.empty->setText(stillLooking
                             ? tr("Looking for what you can choose…")
                             : tr("Nothing to choose yet. Connect an account in Tallimo, and it shows up here."));
}

// Rebuilds the list with the ticked entities first, in their order, then the remaining offered
// ones unticked. With A and B stored, if the user unticks A before the query offers A, B and C,
// the rows become B ticked, then A and C unticked.
void WidgetEditDialog::fillEntities(const EntityList& entry, const std::vector<WidgetEntity>& chosen,
                                    const std::vector<WidgetEntity>& offered) {
    QListWidget* list = entry.list;
    // Keep what the user ticked and ordered meanwhile.
    std::vector<WidgetEntity> ticked;
    // Existing rows win over `chosen`, even when the user has unticked them all; `chosen` counts
    // only while the list has no rows.
    if (list->count() > 0) {
        for (int row = 0; row < list->count(); ++row) {
            const auto* item = list->item(row);
            if (item->checkState() == Qt::Checked) ticked.push_back(entityOf(item));
        }
    } else {
        ticked = chosen;
    }
    // A chosen entity the query still offers shows as the query describes it now; one it no longer
    // offers keeps its stored description.
    auto current = [&](const WidgetEntity& entity) {
        for (const auto& fresh : offered) {
            if (fresh.id == entity.id) return fresh;
        }
        return entity;
    };
    // The taller of the text and the check box with its focus ring, and a little air.
    const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    // With text 16 high and a box of 16, the box and its ring need 16 + 2 * 2 = 20, so the row is
    // 28 high.
    const int rowHeight = std::max(list->fontMetrics().height(), indicator + 2 * kFocusRingReach) + 8;
    auto addItem = [&](const WidgetEntity& entity, bool checked) {
        // Passing the list to the constructor appends the row, so the order of the addItem() calls
        // is the order on screen.
        auto* item = new QListWidgetItem(QString::fromStdString(entity.title), list);
        item->setData(kEntityIdRole, QString::fromStdString(entity.id));
        item->setData(kEntitySubtitleRole, QString::fromStdString(entity.subtitle));
        item->setData(kEntityPayloadRole, QString::fromStdString(entity.payload));
        // Tool tips accept rich text; escaping makes a subtitle that contains markup show as
        // written.
        item->setToolTip(QString::fromStdString(entity.subtitle).toHtmlEscaped());
        // Without the drop flag a row is no drop target itself, so a dragged row lands between
        // others and does not replace one.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        item->setSizeHint(QSize(0, rowHeight));
    };
    // Deletes the items. By now `ticked` holds copies of what they said, so it must be filled
    // before this line.
    list->clear();
    for (const auto& entity : ticked) addItem(current(entity), true);
    for (const auto& entity : offered) {
        // Compared by id alone, because the title or subtitle may have changed since the choice
        // was stored.
        const bool isTicked = std::any_of(ticked.begin(), ticked.end(), [&](const WidgetEntity& chosenEntity) {
            return chosenEntity.id == entity.id;
        });
        if (!isTicked) addItem(entity, false);
    }
}

// Starts from the initial values, so whatever no control sets below is passed on unchanged. It
// only reads the controls and can be called at any time.
WidgetConfigurationValues WidgetEditDialog::values() const {
    WidgetConfigurationValues values = initial_;
    for (const auto& entry : lists_) {
        std::vector<WidgetEntity> chosen;
        for (int row = 0; row < entry.list->count(); ++row) {
            const auto* item = entry.list->item(row);
            if (item->checkState() == Qt::Checked) chosen.push_back(entityOf(item));
        }
        // Nothing ticked is "no choice", which the kind reads as its default; so are the defaults
        // ticked as they were shown, so the widget keeps following them (a connection added later).
        const auto defaults = shownByDefault_.find(entry.key);
        // If A and B were ticked by default, leaving them so stores no choice; swapping them to B,
        // A or unticking B stores exactly that.
        const bool asShown = defaults != shownByDefault_.end() && idsOf(chosen) == defaults->second;
        values.setEntities(entry.key, chosen.empty() || asShown ? std::nullopt : std::optional(chosen));
    }
    for (const auto& [key, segments] : choices_) {
        // With no segment selected the index is negative, and the initial value stays.
        if (segments->selectedIndex() >= 0) values.setEnumCase(key, segments->selection().toString().toStdString());
    }
    return values;
}

// Null when the key is unknown or belongs to a parameter that is not an entity list. The dialog
// owns the widget returned.
QListWidget* WidgetEditDialog::entityList(const std::string& key) const {
    for (const auto& entry : lists_) {
        if (entry.key == key) return entry.list;
    }
    return nullptr;
}

// Found under the parameter's own key, without the ".empty" suffix of its object name.
QLabel* WidgetEditDialog::emptyNotice(const std::string& key) const {
    for (const auto& entry : lists_) {
        if (entry.key == key) return entry.empty;
    }
    return nullptr;
}

// Null for the key of an entity list, since those are kept in lists_ and not in choices_.
SegmentedControl* WidgetEditDialog::choice(const std::string& key) const {
    for (const auto& [name, segments] : choices_) {
        if (name == key) return segments;
    }
    return nullptr;
}

}  // namespace tallimo
