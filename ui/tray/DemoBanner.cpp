/*
 * Builds a strip of one icon, two labels and a button in a row, over a background it paints
 * itself. Pressing the button clears the model's demo flag and does nothing else: the strip
 * neither hides nor deletes itself.
 */
#include "ui/tray/DemoBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "core/app/catalog/AppModel.h"
#include "core/platform/Localization.h"
#include "ui/components/PanelText.h"

namespace tallimo {

DemoBanner::DemoBanner(const ViewEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("DemoBanner"));
    const auto text = [&](const char* key) { return QString::fromStdString(localized(key, env.locale)); };
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(PanelText::symbol(env, "theatermasks", 14, ThemeColor::primaryText));
    layout->addWidget(PanelText::label(env, text("Demo Mode"), 12, QFont::Medium, ThemeColor::primaryText));
    layout->addWidget(PanelText::label(env, text("Sample data"), 12, QFont::Normal, ThemeColor::secondaryText));
    layout->addStretch(1);
    auto* exit = new QPushButton(text("Exit Demo"));
    exit->setObjectName(QStringLiteral("exitDemo"));
    connect(exit, &QPushButton::clicked, this, [this] {
        // The model is looked up at the click, not when the strip is built, and without one the
        // click does nothing.
        if (env_.model) env_.model->setIsDemoMode(false);
    });
    layout->addWidget(exit);
}

void DemoBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), env_.color(ThemeColor::hoverBackground));
}

}  // namespace tallimo
