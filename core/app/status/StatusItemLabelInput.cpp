/*
 * Builds the label's input in one pass over the model, in an order that matters: the connection
 * decides the snapshot, and the snapshot feeds the window metrics.
 */
#include "core/app/status/StatusItemLabelInput.h"

#include "core/app/status/ConnectionDisplaySnapshot.h"

namespace tallimo {

StatusItemLabelInput statusItemLabelInput(const AppModel& model, UsageDisplayPreference display,
                                          const std::string& locale) {
    StatusItemLabelInput input;
    input.connection = model.menuBarConnection();
    input.claudeMetrics = model.claudeMenuBarMetrics();
    input.cursorMetrics = model.cursorMenuBarMetrics();
    input.display = display;
    input.locale = locale;
    if (input.connection) {
        input.snapshot = ConnectionDisplaySnapshot::snapshot(model, *input.connection);
        // A raw value that matches no provider leaves windowMetrics at its default, with
        // connection and snapshot still set.
        if (const auto provider = usageProviderFromRaw(input.connection->providerRaw)) {
            input.windowMetrics = model.windowMenuBarMetrics(*provider, input.snapshot);
        }
    }
    return input;
}

}  // namespace tallimo
