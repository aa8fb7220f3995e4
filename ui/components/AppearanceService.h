#pragma once
// The appearance every view draws in. The "appTheme" preference decides first ("light", "dark");
// at "system" the desktop's colour scheme decides, and without one the lightness of the palette the
// application started with. Increased contrast and reduced motion follow the desktop where it says
// so and are off otherwise; reduced transparency is off. A change re-colours every open window at
// once: the application palette is replaced and `changed` tells the views that paint themselves.
#include <QObject>

#include <memory>
#include <optional>

#include "core/services/credentials/AppTheme.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/Theme.h"

namespace tallimo {

struct AppearanceState {
    ThemeAppearance theme;
    bool reducedMotion = false;
    bool reducedTransparency = false;
    bool operator==(const AppearanceState&) const = default;
};

class AppearanceService : public QObject {
    Q_OBJECT
public:
    /// `standard` holds "appTheme" (null: always "system"); `desktop` is owned. `paletteIsDark` is the
    /// lightness fallback; absent means the application palette's at construction.
    AppearanceService(std::shared_ptr<PreferencesSuite> standard, std::unique_ptr<DesktopAppearanceSource> desktop,
                      std::optional<bool> paletteIsDark = std::nullopt, QObject* parent = nullptr);
    ~AppearanceService() override;

    AppearanceState state() const { return state_; }
    ThemeAppearance theme() const { return state_.theme; }
    QColor color(ThemeColor role) const { return Theme::color(role, state_.theme); }
    AppTheme appTheme() const { return appTheme_; }
    /// Stores the choice under "appTheme" (when there is a suite) and applies it at once.
    void setAppTheme(AppTheme theme);

    /// When on, every change also becomes the application palette and repaints every top-level
    /// window (the application does this; tests and the gallery leave it off).
    void setAppliesToApplication(bool applies);

    /// The pure rule: the state for a theme choice, what the desktop says and the palette fallback.
    static AppearanceState resolve(AppTheme appTheme, const DesktopAppearance& desktop, bool paletteIsDark);

Q_SIGNALS:
    void changed();

private:
    void reload();
    void applyToApplication();

    std::shared_ptr<PreferencesSuite> standard_;
    std::unique_ptr<DesktopAppearanceSource> desktop_;
    std::unique_ptr<PreferencesBridge> preferences_;
    bool paletteIsDark_ = false;
    bool appliesToApplication_ = false;
    AppTheme appTheme_ = AppTheme::system;
    AppearanceState state_;
};

}  // namespace tallimo
