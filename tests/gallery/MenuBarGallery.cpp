// Gallery pages of the tray: the panel in demo mode (also naming a folder that holds a write) and
// the status-item label in its forms, wide and square.
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

#include "core/app/presentation/PanelGeometry.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/TestAppModel.h"
#include "ui/app/DataFolderNotice.h"
#include "ui/components/SymbolIcon.h"
#include "ui/tray/MenuBarLabel.h"
#include "ui/tray/MenuBarView.h"

namespace tallimo::gallery {
namespace {

// Owns a model in demo mode and the environment that shows it, for as long as the page lives.
class DemoWorld {
public:
    // Switches to demo mode and drains the queue before the bridges and the environment are set
    // up, so a panel built from environment() starts from the settled model. The rest of the
    // environment is copied from the base; only the model, the catalog and their two bridges are
    // replaced. Those four are raw pointers into this object, so whatever uses the environment
    // must be gone before the world is.
    explicit DemoWorld(const ViewEnvironment& base) : world_(base.now()) {
        world_.model().setIsDemoMode(true);
        world_.queue().drain();
        modelChanges_ = std::make_unique<CoreChangeBridge>(world_.model().changed);
        catalogChanges_ = std::make_unique<CoreChangeBridge>(world_.model().catalog().changed);
        environment_ = base;
        environment_.model = &world_.model();
        environment_.catalog = &world_.model().catalog();
        environment_.modelChanges = modelChanges_.get();
        environment_.catalogChanges = catalogChanges_.get();
    }
    const ViewEnvironment& environment() const { return environment_; }
    AppModel& model() { return world_.model(); }

private:
    // Declared first and so destroyed last: the bridges below are built on signals that belong to
    // this model and its catalog.
    testing::TestAppModel world_;
    std::unique_ptr<CoreChangeBridge> modelChanges_;
    std::unique_ptr<CoreChangeBridge> catalogChanges_;
    ViewEnvironment environment_;
};

// The panel as it opens, embedded in the page instead of its own popup window; with `heldFolder`,
// as the app shows it while a write waits on that folder.
class PanelPage final : public QWidget {
public:
    // Builds the panel on the page's own demo world. An empty folder, the default, means no notice
    // is made.
    explicit PanelPage(const ViewEnvironment& env, const QString& heldFolder = {}) : world_(env) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        panel_ = new MenuBarView(world_.environment(), nullptr, {});
        // Plain widget flags make the panel a child that the page's layout can place, not a window
        // of its own.
        panel_->setWindowFlags(Qt::Widget);
        panel_->setAttribute(Qt::WA_TranslucentBackground, false);
        if (!heldFolder.isEmpty()) {
            auto* notice = new DataFolderNotice(world_.environment(), nullptr, DataFolderNotice::Shape::card);
            notice->showFor(heldFolder);
            panel_->setNotice(notice);
        }
        layout->addWidget(panel_);
        // The size is read after the notice is set, so any change the notice makes to the panel's
        // size is already counted.
        setFixedSize(panel_->size());
    }
    // The panel goes before the model it shows.
    ~PanelPage() override { delete panel_; }

private:
    // Must outlive panel_, which is built on this world's environment; the destructor body sees to
    // that by deleting the panel before the members go.
    DemoWorld world_;
    MenuBarView* panel_ = nullptr;
};

// Rows of the services and states the sample accounts do not show: Qoder loading, DeepSeek's
// balance, a failed Grok refresh, GLM with a chosen metric that has no value; or (`withoutData`)
// connections of each kind of row that have no data yet.
class RowsPage final : public QWidget {
public:
    // Stores the connections, fills in their snapshots and settings, and calls build() last, so
    // the panel is made from the finished state. With withoutData it stores six connections, sets
    // no snapshots and returns early.
    explicit RowsPage(const ViewEnvironment& base, bool withoutData = false) : world_(base.now()) {
        if (withoutData) {
            world_.storeConnections({{"claude", "Claude"},
                                     {"codex", "Codex"},
                                     {"cursor", "Cursor"},
                                     {"qoder", "Qoder"},
                                     {"deepseek", "DeepSeek"},
                                     {"glm", "GLM"}});
            build(base);
            return;
        }
        // The snapshots below are matched to these records by position, stored[0] being Qoder and
        // stored[3] GLM, so a change of order here needs the same change there.
        const auto stored = world_.storeConnections(
            {{"qoder", "Qoder"}, {"deepseek", "DeepSeek keys"}, {"grok", "Grok at work"}, {"glm", "GLM"}});
        const Date now = base.now();
        ConnectionUsageSnapshot qoder;
        qoder.isLoading = true;
        ConnectionUsageSnapshot deepseek;
        // The amounts agree with each other: 7 + 5.5 = 12.5. The parsed values are dereferenced
        // unchecked, so each literal must be a valid decimal.
        deepseek.deepSeekBalance = DeepSeekBalance{"USD", *Decimal::fromPlainText("12.5"), *Decimal::fromPlainText("7"),
                                                   *Decimal::fromPlainText("5.5"), true};
        ConnectionUsageSnapshot grok;
        grok.usedPercent = 82;
        // Three hours and 600 seconds ahead, so the reset is 3 h 10 min after the base
        // environment's time.
        grok.resetAt = Date{now.secondsSinceReferenceDate + 3 * 3600 + 600};
        // Set beside a percentage and a reset time, so the row has both earlier figures and a
        // failure to show.
        grok.errorMessage = "The service did not answer in time.";
        ConnectionUsageSnapshot glm;
        glm.usedPercent = 40;
        glm.resetAt = Date{now.secondsSinceReferenceDate + 45 * 60};
        auto& model = world_.model();
        model.catalog().setSnapshots(
            {{stored[0].id, qoder}, {stored[1].id, deepseek}, {stored[2].id, grok}, {stored[3].id, glm}});
        // Chooses two metrics for GLM, although its snapshot carries just a used percentage and a
        // reset time.
        model.setWindowMenuBarMetricValues({{"glm", {"session", "mcp"}}});
        // Makes the GLM connection the one chosen for the menu bar, so that the metric choice
        // above belongs to the selected account.
        model.setMenuBarConnectionID(stored[3].id);
        build(base);
    }
    // The panel is deleted by hand because members are destroyed before the QWidget base deletes
    // its children; left to the base, the panel would outlive the model and bridges it points to.
    ~RowsPage() override { delete panel_; }

private:
    // Shared last step of both constructor paths. It drains the queue first, so that work queued
    // by storing connections or changing settings has run before the panel is created and its size
    // is taken as the page's fixed size.
    void build(const ViewEnvironment& base) {
        auto& model = world_.model();
        world_.queue().drain();
        modelChanges_ = std::make_unique<CoreChangeBridge>(model.changed);
        catalogChanges_ = std::make_unique<CoreChangeBridge>(model.catalog().changed);
        environment_ = base;
        environment_.model = &model;
        environment_.catalog = &model.catalog();
        environment_.modelChanges = modelChanges_.get();
        environment_.catalogChanges = catalogChanges_.get();

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        panel_ = new MenuBarView(environment_, nullptr, {});
        panel_->setWindowFlags(Qt::Widget);
        panel_->setAttribute(Qt::WA_TranslucentBackground, false);
        layout->addWidget(panel_);
        setFixedSize(panel_->size());
    }

    // Comes before the bridges so that it is destroyed after them, since they are built on its
    // signals.
    testing::TestAppModel world_;
    std::unique_ptr<CoreChangeBridge> modelChanges_;
    std::unique_ptr<CoreChangeBridge> catalogChanges_;
    ViewEnvironment environment_;
    MenuBarView* panel_ = nullptr;
};

// Picks the form from what is filled in, with the provider checked first: no provider gives the
// application icon, even if a single value was passed. Grok with "64%" becomes icon and text,
// while Cursor with no entries and no value becomes a rendered image with an empty metric list.
StatusItemLabelContent labelContent(std::optional<UsageProvider> provider, std::vector<StatusItemMetricEntry> entries,
                                    std::string single = {}) {
    StatusItemLabelContent content;
    content.provider = provider;
    content.entries = std::move(entries);
    content.singleValue = std::move(single);
    if (!provider) {
        // The test that follows reads content.singleValue and not the parameter, which has been
        // moved from by then.
        content.form = StatusItemLabelForm::applicationIcon;
    } else if (!content.singleValue.empty()) {
        content.form = StatusItemLabelForm::iconAndText;
    } else {
        content.form = StatusItemLabelForm::renderedImage;
    }
    return content;
}

// Every form of the tray image on a black and on a white top bar, wide images beside the square ones
// a usual tray shows.
class LabelPage final : public QWidget {
public:
    explicit LabelPage(const ViewEnvironment& env) : env_(env) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), env_.color(ThemeColor::windowBackground));
        const auto colors = MenuBarLabel::colors(env_.theme());
        // The painter's scale goes into each label image, so that they are rendered for the
        // resolution they are drawn at.
        const qreal ratio = SymbolIcon::scaleOf(painter);
        // In the metric entries the text and the number are complements: "87%" goes with 13 and
        // "70%" with 30.
        const std::vector<std::pair<const char*, StatusItemLabelContent>> cases = {
            {"Claude, two metrics",
             labelContent(UsageProvider::claude, {{"Session", "87%", 13}, {"Weekly", "70%", 30}})},
            {"Codex, one metric", labelContent(UsageProvider::codex, {{"Weekly", "70%", 30}})},
            {"Cursor, nothing chosen", labelContent(UsageProvider::cursor, {})},
            {"Grok", labelContent(UsageProvider::grok, {}, "64%")},
            {"DeepSeek", labelContent(UsageProvider::deepseek, {}, "¥110.00")},
            {"No account", labelContent(std::nullopt, {})},
        };
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        // Rows are 36 high and start 44 apart: the sixth starts at 12 + 5 * 44 = 232 and ends at
        // 268.
        int y = 12;
        for (const auto& [title, content] : cases) {
            painter.setPen(env_.color(ThemeColor::secondaryText));
            painter.drawText(QRect(12, y, 150, 36), Qt::AlignVCenter, QString::fromUtf8(title));
            for (const bool blackBar : {true, false}) {
                // The black strip covers 170 to 410 and the white one 420 to 660, which leaves a
                // gap of 10 between them.
                const double left = blackBar ? 170 : 420;
                painter.fillRect(QRectF(left, y, 240, 36), blackBar ? Qt::black : Qt::white);
                const QImage wide = MenuBarLabel::statusItemImage(content, colors, ratio);
                painter.drawImage(QPointF(left + 8, y + 7), wide);
                for (const int side : {22, 32}) {
                    const QImage square = MenuBarLabel::squareImage(content, side, colors, ratio);
                    // Offsets within the 240 wide strip: the 22 square takes 160 to 182 and the 32
                    // square 194 to 226. Vertically they are centred by (36 - 22) / 2 = 7 and (36
                    // - 32) / 2 = 2. A wide image reaching past 160 - 8 = 152 would run under the
                    // first square.
                    const double x = left + (side == 22 ? 160 : 194);
                    painter.drawImage(QPointF(x, y + (36 - side) / 2.0), square);
                }
            }
            y += 44;
        }
    }

private:
    // A reference, not a copy: paintEvent reads it on each repaint, so the environment passed in
    // must live as long as the page.
    const ViewEnvironment& env_;
};

const GalleryRegistration panelPage{"menubar-panel", QSize(),
                                    [](const ViewEnvironment& env) { return new PanelPage(env); }};
// The non-empty folder is what makes PanelPage add the notice card; otherwise this is the same
// panel as the page above.
const GalleryRegistration panelFolderNotAnsweringPage{
    "menubar-panel-folder-not-answering", QSize(),
    [](const ViewEnvironment& env) { return new PanelPage(env, QStringLiteral("/media/maria/Backup Disk/tallimo")); }};
const GalleryRegistration rowsPage{"menubar-rows", QSize(),
                                   [](const ViewEnvironment& env) { return new RowsPage(env); }};
const GalleryRegistration rowsWithoutDataPage{"menubar-rows-without-data", QSize(),
                                              [](const ViewEnvironment& env) { return new RowsPage(env, true); }};
// The size follows from the numbers in paintEvent: 420 + 240 + 12 = 672 wide and 12 + 6 * 44 = 276
// high. Another case in the list needs 44 more in height.
const GalleryRegistration labelPage{"menubar-label", QSize(672, 276),
                                    [](const ViewEnvironment& env) { return new LabelPage(env); }};

}  // namespace
}  // namespace tallimo::gallery
