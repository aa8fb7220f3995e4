#pragma once
// What a metric's eye toggle says: the sentence that announces what a click does, and its help,
// which explains why it cannot toggle while two other metrics are chosen.
#include <string>

namespace tallimo {

/// "Show Weekly in the top bar" or, when selected, "Hide Weekly from the top bar" (one localised
/// sentence each, the title its argument).
std::string menuBarMetricToggleLabel(const std::string& title, bool isSelected, const std::string& locale);
/// The toggle label when the button can toggle, else "Select up to two metrics. Deselect one to show another."
std::string menuBarMetricToggleHelp(const std::string& title, bool isSelected, bool canToggle,
                                    const std::string& locale);

}  // namespace tallimo
