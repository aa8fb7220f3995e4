#include "widgethost/host/WidgetGalleryDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {

namespace {
// Previews are shown at half size; families that do not fit the dialog's width go on to a new row.
constexpr double kPreviewScale = 0.5;
constexpr int kRowWidth = 720;
constexpr int kCellMargins = 24;

QString familyTitle(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall:
            return QObject::tr("Small");
        case WidgetFamily::systemMedium:
            return QObject::tr("Medium");
        case WidgetFamily::systemLarge:
            return QObject::tr("Large");
        case WidgetFamily::systemExtraLarge:
            return QObject::tr("Extra Large");
    }
    return {};
}
}  // namespace

WidgetGalleryDialog::WidgetGalleryDialog(const WidgetBundle& bundle, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("WidgetGallery"));
    setWindowTitle(tr("Add Widget"));
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    int row = 0;
    for (const auto& descriptor : bundle.widgets) {
        auto* title = new QLabel(QString::fromStdString(descriptor.displayName));
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* description = new QLabel(QString::fromStdString(descriptor.description));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        grid->addWidget(title, row++, 0, 1, -1);
        grid->addWidget(description, row++, 0, 1, -1);
        int column = 0;
        int used = 0;
        for (WidgetFamily family : descriptor.supportedFamilies) {
            const int width = static_cast<int>(widgetSize(family).width * kPreviewScale) + kCellMargins;
            if (column > 0 && used + width > kRowWidth) {
                ++row;
                column = 0;
                used = 0;
            }
            used += width;
            auto* cell = new QWidget;
            auto* cellLayout = new QVBoxLayout(cell);
            auto* preview = new QLabel;
            preview->setObjectName(QString::fromStdString(descriptor.kind + "." + std::string(rawValue(family))));
            const WidgetSize size = widgetSize(family);
            preview->setFixedSize(static_cast<int>(size.width * kPreviewScale),
                                  static_cast<int>(size.height * kPreviewScale));
            auto* add = new QPushButton(tr("Add %1").arg(familyTitle(family)));
            connect(add, &QPushButton::clicked, this, [this, kind = QString::fromStdString(descriptor.kind), family] {
                Q_EMIT addRequested(kind, static_cast<int>(family));
            });
            cellLayout->addWidget(preview);
            cellLayout->addWidget(add);
            grid->addWidget(cell, row, column++, Qt::AlignLeft | Qt::AlignTop);
            cells_.push_back({&descriptor, family, preview});
        }
        ++row;
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    resize(820, 560);

    for (const auto& cell : cells_) {
        WidgetTimelineContext context{cell.family, true, widgetSize(cell.family)};
        if (!cell.descriptor->provider) continue;
        if (auto placeholder = cell.descriptor->provider->placeholder(context)) showPreview(cell, *placeholder);
        // The snapshot runs on its own thread holding only the provider itself.
        previews_.run(
            [provider = cell.descriptor->provider, context](std::stop_token stop) -> WidgetEntryPointer {
                try {
                    auto entry = provider->snapshot(context, WidgetConfigurationValues{}, stop);
                    return stop.stop_requested() ? nullptr : entry;
                } catch (const std::exception&) {
                    return nullptr;  // the placeholder stays
                }
            },
            [this, cell](const WidgetEntryPointer& entry) {
                if (entry) showPreview(cell, *entry);
            });
    }
}

// Stops the previews without waiting for them.
WidgetGalleryDialog::~WidgetGalleryDialog() { previews_.stopAll(); }

void WidgetGalleryDialog::showPreview(const Cell& cell, const WidgetEntry& entry) {
    const auto scheme = palette().color(QPalette::Window).lightness() < 128 ? WidgetRenderColorScheme::dark
                                                                            : WidgetRenderColorScheme::light;
    auto environment = widgetRenderEnvironment(*cell.descriptor, cell.family, scheme, entry.date);
    environment.isPreview = true;
    const QImage image = renderWidgetEntry(*cell.descriptor, entry, environment, 1);
    cell.preview->setPixmap(
        QPixmap::fromImage(image).scaled(cell.preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QLabel* WidgetGalleryDialog::preview(const std::string& kind, WidgetFamily family) const {
    for (const auto& cell : cells_) {
        if (cell.descriptor->kind == kind && cell.family == family) return cell.preview;
    }
    return nullptr;
}

}  // namespace tallimo
