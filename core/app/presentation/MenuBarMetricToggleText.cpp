/*
 * Picks the text of a metric's toggle from its state; the help reuses the label unless toggling is
 * blocked.
 */
#include "core/app/presentation/MenuBarMetricToggleText.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string menuBarMetricToggleLabel(const std::string& title, bool isSelected, const std::string& locale) {
    // Each state has a whole sentence of its own, so a translation can place the title where its
    // grammar needs it.
    return localizedFormat(isSelected ? "Hide %@ from the top bar" : "Show %@ in the top bar", {title}, locale);
}

std::string menuBarMetricToggleHelp(const std::string& title, bool isSelected, bool canToggle,
                                    const std::string& locale) {
    if (!canToggle) return localized("Select up to two metrics. Deselect one to show another.", locale);
    return menuBarMetricToggleLabel(title, isSelected, locale);
}

}  // namespace tallimo
