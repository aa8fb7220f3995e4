/*
 * Turns the stored theme choice, what the desktop asks for and the palette lightness noted at
 * construction into one appearance state. Notices from the preference bridge, the desktop source
 * and setAppTheme all run through reload, which reads the choice again and compares the result
 * with the last state. Only a difference reaches the application palette and the listeners.
 */
#include "ui/components/AppearanceService.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace tallimo {
namespace {

AppTheme readAppTheme(const std::shared_ptr<PreferencesSuite>& suite) {
    if (!suite) return AppTheme::system;
    const auto raw = suite->string(kAppThemeKey);
    if (!raw) return AppTheme::system;
    return appThemeFromRaw(*raw).value_or(AppTheme::system);
}

}  // namespace

AppearanceService::AppearanceService(std::shared_ptr<PreferencesSuite> standard,
                                     std::unique_ptr<DesktopAppearanceSource> desktop,
                                     std::optional<bool> paletteIsDark, QObject* parent)
    : QObject(parent), standard_(std::move(standard)), desktop_(std::move(desktop)) {
    // Taken once, because applyToApplication later replaces the application palette with our own
    // and a second look would return our last theme. Lightness runs from 0 to 255, so a window
    // colour of 127 counts as dark and 128 as light.
    paletteIsDark_ = paletteIsDark.value_or(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
    if (!desktop_) desktop_ = std::make_unique<StaticDesktopAppearanceSource>();
    connect(desktop_.get(), &DesktopAppearanceSource::changed, this, &AppearanceService::reload);
    preferences_ = std::make_unique<PreferencesBridge>(standard_);
    connect(preferences_.get(), &PreferencesBridge::keyChanged, this, [this](const QString& key) {
        if (key == QLatin1String(kAppThemeKey)) reload();
    });
    appTheme_ = readAppTheme(standard_);
    state_ = resolve(appTheme_, desktop_->current(), paletteIsDark_);
}

AppearanceService::~AppearanceService() = default;

AppearanceState AppearanceService::resolve(AppTheme appTheme, const DesktopAppearance& desktop, bool paletteIsDark) {
    AppearanceState state;
    switch (appTheme) {
        case AppTheme::light:
            state.theme.dark = false;
            break;
        case AppTheme::dark:
            state.theme.dark = true;
            break;
        case AppTheme::system:
            if (desktop.colorScheme == DesktopColorScheme::dark) {
                state.theme.dark = true;
            } else if (desktop.colorScheme == DesktopColorScheme::light) {
                state.theme.dark = false;
            } else {
                state.theme.dark = paletteIsDark;
            }
            break;
    }
    state.theme.increasedContrast = desktop.highContrast.value_or(false);
    state.reducedMotion = desktop.reducedMotion.value_or(false);
    state.reducedTransparency = false;
    return state;
}

void AppearanceService::setAppTheme(AppTheme theme) {
    if (standard_) standard_->setString(kAppThemeKey, std::string(rawValue(theme)));
    // Apply now rather than when the queued preference change arrives: the user sees it at once.
    reload();
}

void AppearanceService::setAppliesToApplication(bool applies) {
    appliesToApplication_ = applies;
    // Switching it on applies the current state at once; switching it off leaves the palette as it
    // stands.
    if (applies) applyToApplication();
}

void AppearanceService::reload() {
    appTheme_ = readAppTheme(standard_);
    const AppearanceState next = resolve(appTheme_, desktop_->current(), paletteIsDark_);
    // A choice made in setAppTheme reloads twice, directly and on the queued preference notice,
    // and the second pass stops here. appTheme_ is already updated by now: going from system to
    // dark on a dark desktop changes the choice but emits nothing.
    if (next == state_) return;
    state_ = next;
    // The palette goes first, so a slot on changed already finds it replaced.
    if (appliesToApplication_) applyToApplication();
    Q_EMIT changed();
}

void AppearanceService::applyToApplication() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QApplication::setPalette(Theme::palette(state_.theme));
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
}

}  // namespace tallimo
