/*
 * Shows a scrolling column with one section per widget kind: its sizes, a preview of the chosen
 * size and a button that requests adding it. Each size has a cell, which keeps the entry it shows
 * so the picture can be drawn again without asking the provider. Cells start with a placeholder
 * and switch to a snapshot when a worker thread delivers one. The dialog places no widget itself;
 * it emits addRequested with the kind and the chosen size.
 */
#include "widgethost/host/WidgetGalleryDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/components/AppearanceService.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "widgethost/host/WidgetDialogText.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {

namespace {

constexpr int kGalleryMargin = 24;

// There is no default case, so a compiler that checks switches can point out a family without a
// title; a value outside the enumeration gets an empty text.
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

// One shared object, created on first use. As it lives until the program ends, dialogs can take it
// as the default for a reference parameter.
const ViewEnvironment& defaultDialogEnvironment() {
    static const ViewEnvironment environment;
    return environment;
}

// The cells and kinds point to descriptors inside `bundle`, so the bundle must outlive the dialog
// and its list of widgets must not change meanwhile.
WidgetGalleryDialog::WidgetGalleryDialog(const WidgetBundle& bundle, const ViewEnvironment& environment,
                                         QWidget* parent)
    : QDialog(parent), environment_(environment) {
    setObjectName(QStringLiteral("WidgetGallery"));
    setWindowTitle(tr("Add Widget"));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("galleryContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kGalleryMargin, kGalleryMargin, kGalleryMargin, kGalleryMargin);
    column->setSpacing(8);
    column->addWidget(dialogText::heading(environment_, tr("Add a widget to your desktop")));
    column->addWidget(dialogText::secondary(
        environment_, tr("Choose a size, then Add Widget. Drag a widget to move it; right-click it to edit or "
                         "remove it.")));

    // Wide enough for the widest size offered, so every preview shows whole.
    for (const auto& descriptor : bundle.widgets) {
        // Computed in a pass of its own because fitStage() needs the final width for the first
        // section already.
        for (WidgetFamily family : descriptor.supportedFamilies) widest_ = std::max(widest_, widgetSize(family).width);
    }

    if (bundle.widgets.empty()) {
        emptyNotice_ = dialogText::secondary(
            environment_, tr("There are no widgets to add: Tallimo's widgets are not installed. Reinstall Tallimo "
                             "to get them back."));
        emptyNotice_->setObjectName(QStringLiteral("emptyNotice"));
        column->addSpacing(16);
        column->addWidget(emptyNotice_);
    }

    for (const auto& descriptor : bundle.widgets) {
        // A kind without sizes gets no section; front() below requires at least one.
        if (descriptor.supportedFamilies.empty()) continue;
        column->addSpacing(16);
        column->addWidget(new ThemeDivider(environment_));
        column->addSpacing(8);
        column->addWidget(dialogText::title(environment_, QString::fromStdString(descriptor.displayName)));
        if (!descriptor.description.empty()) {
            column->addWidget(dialogText::secondary(environment_, QString::fromStdString(descriptor.description)));
        }

        // The sizes to choose from (only when there is a choice), and the chosen one's preview.
        auto* stage = new QStackedWidget;
        stage->setObjectName(QString::fromStdString(descriptor.kind + ".stage"));
        std::vector<SegmentedOption> options;
        // Pages are added in the order of supportedFamilies. chooseFamily() relies on this when it
        // turns a family's position into a page index.
        for (WidgetFamily family : descriptor.supportedFamilies) {
            const WidgetSize size = widgetSize(family);
            auto* preview = new QLabel;
            preview->setObjectName(QString::fromStdString(descriptor.kind + "." + std::string(rawValue(family))));
            preview->setFixedSize(size.width, size.height);
            preview->setAccessibleName(
                tr("%1, %2").arg(QString::fromStdString(descriptor.displayName), familyTitle(family)));
            // The stack stretches its current page to its own size. The holder takes that stretch,
            // so a preview narrower than the stage keeps its fixed size and stays centred.
            auto* holder = new QWidget;
            auto* centred = new QHBoxLayout(holder);
            centred->setContentsMargins(0, 0, 0, 0);
            centred->addWidget(preview, 0, Qt::AlignHCenter | Qt::AlignTop);
            stage->addWidget(holder);
            // The family travels as an integer in the option's value and is cast back when the
            // selection changes.
            options.push_back({static_cast<int>(family), familyTitle(family)});
            cells_.push_back({&descriptor, family, preview});
        }
        // The first size listed is the one chosen at the start, which matches the page a new stack
        // shows first.
        const WidgetFamily first = descriptor.supportedFamilies.front();
        SegmentedControl* sizes = nullptr;
        if (descriptor.supportedFamilies.size() > 1) {
            sizes = new SegmentedControl(environment_, tr("Size"), options, static_cast<int>(first), false);
            sizes->setObjectName(QString::fromStdString(descriptor.kind + ".sizes"));
            column->addSpacing(4);
            column->addWidget(sizes, 0, Qt::AlignHCenter);
            // The kind's name is captured as a copy, so the handler does not depend on the loop's
            // variables.
            connect(sizes, &SegmentedControl::selectionChanged, this,
                    [this, kind = descriptor.kind](const QVariant& value) {
                        chooseFamily(kind, static_cast<WidgetFamily>(value.toInt()));
                    });
        }
        column->addSpacing(8);
        column->addWidget(stage, 0, Qt::AlignHCenter);
        // `sizes` is null for a kind with a single size, which chooseFamily() checks for.
        kinds_.push_back({&descriptor, stage, sizes, first});
        fitStage(kinds_.back());

        auto* add = new PrimaryButton(environment_, tr("Add Widget"));
        add->setObjectName(QString::fromStdString(descriptor.kind + ".add"));
        // Captures the index, because a reference into kinds_ could dangle when later kinds are
        // pushed. The size is read at the click, so it is the one chosen then.
        connect(add, &QPushButton::clicked, this, [this, index = kinds_.size() - 1] {
            const Kind& kind = kinds_[index];
            Q_EMIT addRequested(QString::fromStdString(kind.descriptor->kind), static_cast<int>(kind.chosen));
        });
        column->addSpacing(8);
        column->addWidget(add, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("galleryScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // With a widest widget of 300 this gives 480 + 48 + 16 = 544; with one of 700 it gives 764.
    const int width = std::max(widest_, 480) + 2 * kGalleryMargin + 16;  // and room for the scroll bar
    setMinimumWidth(width);
    resize(width, 720);

    // Previews are pictures: drawn again in the new look when the theme or the desktop changes it.
    if (environment_.appearance) {
        // With the dialog as context object the connection ends when the dialog is destroyed.
        connect(environment_.appearance, &AppearanceService::changed, this, [this] {
            for (const auto& cell : cells_) drawPreview(cell);
        });
    }

    // Runs after all sections are built: cells_ no longer grows, so an index captured by a job
    // keeps naming the same cell.
    for (std::size_t index = 0; index < cells_.size(); ++index) {
        const Cell& cell = cells_[index];
        WidgetTimelineContext context{cell.family, true, widgetSize(cell.family)};
        // Without a provider there is nothing to draw, and the label stays blank.
        if (!cell.descriptor->provider) continue;
        // Until the preview comes, its placeholder's shapes, as on the desktop.
        if (auto placeholder = cell.descriptor->provider->placeholder(context)) showPreview(index, placeholder, true);
        // The snapshot runs on its own thread holding only the provider itself.
        ++previewsPending_;
        previews_.run(
            [provider = cell.descriptor->provider, context](std::stop_token stop) -> WidgetEntryPointer {
                try {
                    // Default configuration values: the preview shows the widget as it looks
                    // before anyone edits it.
                    auto entry = provider->snapshot(context, WidgetConfigurationValues{}, stop);
                    return stop.stop_requested() ? nullptr : entry;
                } catch (const std::exception&) {
                    return nullptr;  // the placeholder stays
                }
            },
            [this, index](const WidgetEntryPointer& entry) {
                // Failed previews are counted down as well, so a failure does not leave the count
                // waiting.
                --previewsPending_;
                if (entry) showPreview(index, entry, false);
            });
    }
}

// Stops the previews without waiting for them.
WidgetGalleryDialog::~WidgetGalleryDialog() { previews_.stopAll(); }

// Keeps the chosen size, the visible page and the size control in step, whether the call comes
// from that control or from elsewhere. An unknown kind or a size the kind does not support changes
// nothing.
void WidgetGalleryDialog::chooseFamily(const std::string& kind, WidgetFamily family) {
    for (auto& entry : kinds_) {
        if (entry.descriptor->kind != kind) continue;
        const auto& families = entry.descriptor->supportedFamilies;
        const auto found = std::find(families.begin(), families.end(), family);
        if (found == families.end()) return;
        entry.chosen = family;
        // For the sizes small and large, choosing large gives position 1 and so the second page.
        entry.stage->setCurrentIndex(static_cast<int>(found - families.begin()));
        fitStage(entry);
        if (entry.sizes) entry.sizes->setSelection(static_cast<int>(family));
        return;
    }
}

// The width is the same for all kinds and sizes, so changing the size alters only the height of
// the section.
void WidgetGalleryDialog::fitStage(const Kind& kind) const {
    kind.stage->setFixedSize(widest_, widgetSize(kind.chosen).height);
}

// Stores the entry before drawing, since drawPreview() reads it from the cell. A snapshot replaces
// the placeholder's entry and clears its flag, so later redraws show the real view.
void WidgetGalleryDialog::showPreview(std::size_t cell, WidgetEntryPointer entry, bool placeholder) {
    cells_[cell].shown = std::move(entry);
    cells_[cell].placeholder = placeholder;
    drawPreview(cells_[cell]);
}

void WidgetGalleryDialog::drawPreview(const Cell& cell) {
    // A change of look can come before the cell has an entry, or when its provider gave none.
    if (!cell.shown) return;
    const WidgetEntry& entry = *cell.shown;
    // Without an appearance service the window colour decides: a lightness below 128, on a scale
    // of 0 to 255, counts as dark.
    const bool dark =
        environment_.appearance ? environment_.theme().dark : palette().color(QPalette::Window).lightness() < 128;
    const auto scheme = dark ? WidgetRenderColorScheme::dark : WidgetRenderColorScheme::light;
    // Uses the entry's own date and not the current time, so redrawing the same entry later keeps
    // its times as they were.
    auto environment = widgetRenderEnvironment(*cell.descriptor, cell.family, scheme, entry.date);
    environment.isPreview = true;
    // At the size it takes on the desktop and at this window's pixel density: its text as legible
    // and as sharp as the placed widget's.
    const auto view = cell.placeholder ? makeRedactedWidgetView(*cell.descriptor, entry, environment)
                                       : makeWidgetView(*cell.descriptor, entry, environment);
    // The view exists only for this drawing; the label keeps just the picture, so the preview does
    // not react to clicks.
    const QImage image = renderWidgetView(view.get(), cell.family, devicePixelRatioF());
    cell.preview->setPixmap(QPixmap::fromImage(image));
}

// Null when the kind is unknown or does not offer that size. The label belongs to the dialog.
QLabel* WidgetGalleryDialog::preview(const std::string& kind, WidgetFamily family) const {
    for (const auto& cell : cells_) {
        if (cell.descriptor->kind == kind && cell.family == family) return cell.preview;
    }
    return nullptr;
}

}  // namespace tallimo
