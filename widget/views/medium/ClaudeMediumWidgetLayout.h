#pragma once
// The Claude medium widget's content: the weekly ring (with the session ring inside it when there
// is a session window) beside the weekly reset, the Fable share and the session window, and the
// "Updated" line in the bottom-trailing corner.
#include <QString>
#include <QWidget>

#include <optional>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class WidgetConcentricRings;

class ClaudeMediumWidgetLayout : public QWidget {
public:
    /// `now` is the clock at drawing time (the "Updated" line); resets count from the entry's moment.
    ClaudeMediumWidgetLayout(const UsageEntry& entry, const UsageWidgetPalette& palette,
                             const WidgetRenderEnvironment& environment, Date now, QWidget* parent = nullptr);

    /// "Fable 70% left" for 30 % used; nothing without a Fable share.
    static std::optional<QString> fableText(const UsageEntry& entry, const std::string& locale);

    /// The weekly ring, or null without a weekly window.
    WidgetConcentricRings* rings() const { return rings_; }

private:
    WidgetConcentricRings* rings_ = nullptr;
};

}  // namespace tallimo
