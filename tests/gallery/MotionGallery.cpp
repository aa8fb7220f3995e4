// Gallery page of the shared motion, held half-way through its course: a quota card opening, a
// figure rolling from 88 % to 12 % and the tokens form's pieces entering one after another. Beside
// each, the same calls with reduced motion, which land on the end state at once.
#include <QGridLayout>
#include <QLabel>

#include <map>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/presentation/QuotaAccount.h"
#include "tests/gallery/GalleryRegistry.h"
#include "ui/components/EntranceCascade.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/Fonts.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/ThemeFollow.h"
#include "ui/overview/QuotaCard.h"

namespace tallimo::gallery {

Date galleryNow();

namespace {

class MotionFrames final : public QWidget {
public:
    explicit MotionFrames(const ViewEnvironment& env) {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(32);
        grid->setVerticalSpacing(16);
        auto heading = [&](const char* text, int column) {
            auto* label = new QLabel(QString::fromLatin1(text));
            label->setFont(Fonts::caption());
            setTextColor(label, env, ThemeColor::secondaryText);
            grid->addWidget(label, 0, column);
        };
        heading("Half-way", 0);
        heading("Reduced motion: the end state at once", 1);

        const auto& connections = ConnectionCatalog::demoConnections();
        std::map<Uuid, ConnectionUsageSnapshot> snapshots;
        for (const auto& connection : connections) {
            snapshots[connection.id] = ConnectionCatalog::demoSnapshot(connection, galleryNow());
        }
        const auto accounts = QuotaAccount::list(connections, snapshots, env.locale, env.timeZone);
        for (const bool reduced : {false, true}) {
            const int column = reduced ? 1 : 0;
            // A card opening.
            auto* card = new QuotaCard(env, QuotaCardActions{});
            card->setFixedWidth(380);
            card->setAccount(accounts.at(1), galleryNow(), false);
            card->setAccount(accounts.at(1), galleryNow(), true);
            if (auto* section = card->findChild<QWidget*>(QStringLiteral("expandedSection"))) {
                auto* motion = ExpandCollapse::of(section);
                motion->setExpanded(false, true);
                motion->setExpanded(true, reduced);
                motion->seek(0.5);
                // Held half-open for good, the section cuts off its own controls ("Details", "More"),
                // which a real opening shows within a fraction of a second: this frame is a picture,
                // and Tab goes round the finished card beside it.
                if (!reduced) {
                    for (auto* control : section->findChildren<QWidget*>()) control->setFocusPolicy(Qt::NoFocus);
                }
            }
            grid->addWidget(card, 1, column, Qt::AlignTop);

            // A figure rolling.
            auto* figure = new RollingNumberLabel;
            QFont font = Fonts::monospacedDigits(Fonts::system(28, QFont::Medium));
            figure->setFont(font);
            setTextColor(figure, env, ThemeColor::primaryText);
            figure->setRollingText(QStringLiteral("88%"), true);
            figure->setRollingText(QStringLiteral("12%"), reduced);
            figure->seek(0.5);
            grid->addWidget(figure, 2, column);

            // Pieces entering, held 0.25 s after the page showed (see showEvent).
            auto* pieces = new QWidget;
            auto* pieceColumn = new QVBoxLayout(pieces);
            pieceColumn->setSpacing(8);
            for (int order = 0; order < 4; ++order) {
                auto* piece = new QLabel(QStringLiteral("Piece %1").arg(order + 1));
                piece->setAutoFillBackground(true);
                setLookColor(piece, env.appearance, ThemeColor::cardBackground, QPalette::Window);
                setTextColor(piece, env, ThemeColor::primaryText);
                piece->setMargin(8);
                piece->setFixedWidth(220);
                EntranceCascade::attach(piece, order, [reduced] { return reduced; });
                pieceColumn->addWidget(piece);
                if (!reduced) entering_.push_back(piece);
            }
            grid->addWidget(pieces, 3, column, Qt::AlignTop);
        }
        grid->setRowStretch(4, 1);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The pieces started when they showed, just before this page.
        for (auto* piece : entering_) {
            if (auto* motion = EntranceCascade::of(piece)) motion->seek(250);
        }
    }

private:
    std::vector<QWidget*> entering_;
};

const GalleryRegistration motionHalfWay{"motion-half-way", QSize(900, 820),
                                        [](const ViewEnvironment& env) { return new MotionFrames(env); }};

}  // namespace
}  // namespace tallimo::gallery
