#include "widgethost/host/WidgetEditDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <optional>

namespace tallimo {

namespace {
constexpr int kEntityIdRole = Qt::UserRole + 1;
constexpr int kEntitySubtitleRole = Qt::UserRole + 2;
constexpr int kEntityPayloadRole = Qt::UserRole + 3;

WidgetEntity entityOf(const QListWidgetItem* item) {
    return {item->data(kEntityIdRole).toString().toStdString(), item->text().toStdString(),
            item->data(kEntitySubtitleRole).toString().toStdString(),
            item->data(kEntityPayloadRole).toString().toStdString()};
}
}  // namespace

WidgetEditDialog::WidgetEditDialog(const WidgetKindDescriptor& descriptor, WidgetConfigurationValues values,
                                   QWidget* parent)
    : QDialog(parent), descriptor_(descriptor), initial_(std::move(values)) {
    setObjectName(QStringLiteral("WidgetEditor"));
    setWindowTitle(tr("Edit Widget"));
    auto* form = new QFormLayout;
    for (const auto& parameter : descriptor_.parameters) {
        auto* title = new QLabel(QString::fromStdString(parameter.title));
        title->setTextFormat(Qt::PlainText);
        if (parameter.kind == WidgetConfigurationParameter::Kind::entityList) {
            auto* list = new QListWidget;
            list->setObjectName(QString::fromStdString(parameter.key));
            list->setDragDropMode(QAbstractItemView::InternalMove);
            list->setMinimumHeight(160);
            lists_.emplace_back(parameter.key, list);
            form->addRow(title, list);
            const auto chosen = initial_.entities(parameter.key).value_or(std::vector<WidgetEntity>{});
            fillEntities(list, chosen, {});
            if (!parameter.query) continue;
            // The query runs on its own thread holding only the query itself.
            queries_.run(
                [query = parameter.query](std::stop_token stop) -> std::optional<std::vector<WidgetEntity>> {
                    try {
                        auto offered = query->suggestedEntities(stop);
                        if (stop.stop_requested()) return std::nullopt;
                        return offered;
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                },
                [this, list, chosen](const std::optional<std::vector<WidgetEntity>>& offered) {
                    if (offered) fillEntities(list, chosen, *offered);
                });
        } else {
            auto* box = new QComboBox;
            box->setObjectName(QString::fromStdString(parameter.key));
            for (const auto& option : parameter.cases) {
                box->addItem(QString::fromStdString(option.title), QString::fromStdString(option.rawValue));
            }
            const auto chosen = initial_.enumCase(parameter.key).value_or(parameter.defaultCase);
            box->setCurrentIndex(std::max(0, box->findData(QString::fromStdString(chosen))));
            choices_.emplace_back(parameter.key, box);
            form->addRow(title, box);
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Stops the queries without waiting for them.
WidgetEditDialog::~WidgetEditDialog() { queries_.stopAll(); }

void WidgetEditDialog::fillEntities(QListWidget* list, const std::vector<WidgetEntity>& chosen,
                                    const std::vector<WidgetEntity>& offered) {
    // Keep what the user ticked and ordered meanwhile.
    std::vector<WidgetEntity> ticked;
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
    auto addItem = [&](const WidgetEntity& entity, bool checked) {
        auto* item = new QListWidgetItem(QString::fromStdString(entity.title), list);
        item->setData(kEntityIdRole, QString::fromStdString(entity.id));
        item->setData(kEntitySubtitleRole, QString::fromStdString(entity.subtitle));
        item->setData(kEntityPayloadRole, QString::fromStdString(entity.payload));
        item->setToolTip(QString::fromStdString(entity.subtitle).toHtmlEscaped());
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    };
    list->clear();
    for (const auto& entity : ticked) addItem(current(entity), true);
    for (const auto& entity : offered) {
        const bool isTicked = std::any_of(ticked.begin(), ticked.end(), [&](const WidgetEntity& chosenEntity) {
            return chosenEntity.id == entity.id;
        });
        if (!isTicked) addItem(entity, false);
    }
}

WidgetConfigurationValues WidgetEditDialog::values() const {
    WidgetConfigurationValues values = initial_;
    for (const auto& [key, list] : lists_) {
        std::vector<WidgetEntity> chosen;
        for (int row = 0; row < list->count(); ++row) {
            const auto* item = list->item(row);
            if (item->checkState() == Qt::Checked) chosen.push_back(entityOf(item));
        }
        // Nothing ticked is "no choice", which the kind reads as its default.
        values.setEntities(key, chosen.empty() ? std::nullopt : std::optional(chosen));
    }
    for (const auto& [key, box] : choices_) values.setEnumCase(key, box->currentData().toString().toStdString());
    return values;
}

QListWidget* WidgetEditDialog::entityList(const std::string& key) const {
    for (const auto& [name, list] : lists_) {
        if (name == key) return list;
    }
    return nullptr;
}

QComboBox* WidgetEditDialog::choice(const std::string& key) const {
    for (const auto& [name, box] : choices_) {
        if (name == key) return box;
    }
    return nullptr;
}

}  // namespace tallimo
