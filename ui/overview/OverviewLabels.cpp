/*
 * Makes plain-text labels and colours them in one of two ways. Primary and secondary texts can
 * name a palette role and inherit its colour from a holder widget; other labels get a palette of
 * their own and are listed, so that apply() can colour them again. add() chooses the way when it
 * is called, so holdColoursIn() or takeColoursFromParent() must come before it.
 */
#include "ui/overview/OverviewLabels.h"

#include <optional>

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
    if (color.isValid()) setColor(label, color);
    return label;
}

void OverviewLabels::setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

namespace {

// The role of the holder's palette a label in `role` takes its colour from, when it may.
std::optional<QPalette::ColorRole> heldRole(ThemeColor role) {
    // These two roles must match the ones colourHolder() fills; a role mapped only here would show
    // whatever colour the holder happened to have.
    if (role == ThemeColor::primaryText) return QPalette::WindowText;
    if (role == ThemeColor::secondaryText) return QPalette::PlaceholderText;
    return std::nullopt;
}

}  // namespace

// The holder is neither owned nor watched, so it must still exist whenever apply() is called.
void LookLabels::holdColoursIn(QWidget* holder, const ViewEnvironment& environment) {
    holder_ = holder;
    colourHolder(environment);
}

void LookLabels::colourHolder(const ViewEnvironment& environment) {
    if (!holder_) return;
    QPalette palette = holder_->palette();
    const QColor primary = environment.color(ThemeColor::primaryText);
    palette.setColor(QPalette::WindowText, primary);
    palette.setColor(QPalette::Text, primary);
    palette.setColor(QPalette::PlaceholderText, environment.color(ThemeColor::secondaryText));
    holder_->setPalette(palette);
}

QLabel* LookLabels::add(QLabel* label, ThemeColor role, const ViewEnvironment& environment) {
    // An accent label has no held role, so even with a holder it falls through to a palette of its
    // own. Inheriting labels are not listed: recolouring the holder reaches them.
    if (const auto held = heldRole(role); (holder_ || inherit_) && held) {
        label->setForegroundRole(*held);
        // A label made in a colour of its own gives it up for the holder's.
        if (label->testAttribute(Qt::WA_SetPalette)) label->setPalette(QPalette());
        return label;
    }
    OverviewLabels::setColor(label, environment.color(role));
    // Labels a view deleted (rows made again) leave no entry behind.
    std::erase_if(labels_, [](const auto& entry) { return entry.first.isNull(); });
    labels_.emplace_back(label, role);
    return label;
}

void LookLabels::apply(const ViewEnvironment& environment) {
    colourHolder(environment);
    // The QPointers turn null when their labels are deleted; dropping those entries first keeps
    // the loop below from using a null label.
    std::erase_if(labels_, [](const auto& entry) { return entry.first.isNull(); });
    for (const auto& [label, role] : labels_) OverviewLabels::setColor(label, environment.color(role));
}

}  // namespace tallimo
