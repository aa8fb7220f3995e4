#pragma once
// What the tray label shows, gathered from the model: its chosen connection, that connection's
// displayed snapshot and the chosen metrics.
#include <string>

#include "core/app/catalog/AppModel.h"
#include "core/app/presentation/StatusItemLabelLayout.h"
#include "core/services/credentials/UsageDisplayPreference.h"

namespace tallimo {

/// The label of the model's menu-bar connection.
StatusItemLabelInput statusItemLabelInput(const AppModel& model, UsageDisplayPreference display,
                                          const std::string& locale);

}  // namespace tallimo
