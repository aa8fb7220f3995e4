#include "ui/overview/OverviewLabels.h"

#include "ui/components/Fonts.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

QFont OverviewLabels::font(int pixelSize, QFont::Weight weight) { return Fonts::system(pixelSize, weight); }
QFont OverviewLabels::caption() { return Fonts::caption(); }
QFont OverviewLabels::callout() { return Fonts::callout(); }
QFont OverviewLabels::figures(const QFont& font) { return Fonts::monospacedDigits(font); }

QLabel* OverviewLabels::make(const std::string& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(qt(text));
    label->setFont(font);
    setColor(label, color);
    return label;
}

void OverviewLabels::setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QLabel* LookLabels::add(QLabel* label, ThemeColor role, const ViewEnvironment& environment) {
    OverviewLabels::setColor(label, environment.color(role));
    // Labels a view deleted (rows made again) leave no entry behind.
    std::erase_if(labels_, [](const auto& entry) { return entry.first.isNull(); });
    labels_.emplace_back(label, role);
    return label;
}

void LookLabels::apply(const ViewEnvironment& environment) {
    std::erase_if(labels_, [](const auto& entry) { return entry.first.isNull(); });
    for (const auto& [label, role] : labels_) OverviewLabels::setColor(label, environment.color(role));
}

}  // namespace tallimo
