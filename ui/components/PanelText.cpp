/*
 * Builds the labels and tooltip strings of the panel so that foreign text is shown as written.
 * Text labels are fixed to plain text, while tooltips, which Qt would otherwise examine for
 * markup, are escaped where needed.
 */
#include "ui/components/PanelText.h"

#include <QTextDocument>

#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

QLabel* PanelText::label(const ViewEnvironment& env, const QString& text, int pixelSize, QFont::Weight weight,
                         ThemeColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::system(pixelSize, weight));
    setTextColor(label, env, color);
    return label;
}

QLabel* PanelText::figure(const ViewEnvironment& env, const QString& text, int pixelSize, QFont::Weight weight,
                          ThemeColor color, QWidget* parent) {
    auto* figure = label(env, text, pixelSize, weight, color, parent);
    figure->setFont(Fonts::monospacedDigits(figure->font()));
    return figure;
}

QString PanelText::plainTooltip(const QString& text) {
    // Only text that Qt would take for markup is changed: "<b>" becomes "&lt;b&gt;" inside a qt
    // element, which makes Qt decode the entities again. Other text passes as it is, since
    // escaping would show there.
    return Qt::mightBeRichText(text) ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>") : text;
}

QLabel* PanelText::symbol(const ViewEnvironment& env, std::string_view name, int size, ThemeColor color,
                          QWidget* parent) {
    auto* icon = new QLabel(parent);
    // Tinted again after each change of look, until the view shows another pixmap of its own.
    followAppearance(
        icon, env.appearance,
        [icon, symbol = std::string(name), size, color, appearance = env.appearance, shown = qint64(0)]() mutable {
            if (shown != 0 && icon->pixmap().cacheKey() != shown) return;
            const ThemeAppearance look = appearance ? appearance->theme() : ThemeAppearance{};
            icon->setPixmap(SymbolIcon::pixmap(symbol, size, Theme::color(color, look), icon->devicePixelRatioF()));
            shown = icon->pixmap().cacheKey();
        });
    icon->setFixedSize(size, size);
    icon->setAccessibleName({});
    return icon;
}

}  // namespace tallimo
