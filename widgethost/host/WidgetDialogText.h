#pragma once
// The text styles of the host's dialogs: the app's fonts, in the theme's text colours, following a
// change of look while the dialog is open.
#include <QLabel>

#include "ui/components/ViewEnvironment.h"

namespace tallimo::dialogText {

/// A plain-text, word-wrapped label in `font`, in the theme's `role` colour (the palette's text
/// colour when the environment has no appearance).
QLabel* label(const ViewEnvironment& environment, const QString& text, const QFont& font, ThemeColor role);

/// The dialog's heading, a section's title, and the secondary lines under them.
QLabel* heading(const ViewEnvironment& environment, const QString& text);
QLabel* title(const ViewEnvironment& environment, const QString& text);
QLabel* secondary(const ViewEnvironment& environment, const QString& text);

}  // namespace tallimo::dialogText
