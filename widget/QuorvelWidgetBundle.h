#pragma once
// The widget extension's bundle: the usage widget, then the tokens-today widget, wired to the
// shared suite, the shared container, the keyring and the network of this process.
#include <memory>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

/// The bundle with what its providers use; the services must live as long as the bundle.
struct QuorvelBundle {
    std::shared_ptr<void> services;
    WidgetBundle bundle;
};

/// A bundle whose requests go through `session` and whose "now" is `clock` (which must outlive it).
QuorvelBundle makeQuorvelBundle(std::shared_ptr<UrlLoader> session, Clock& clock);

/// The process's bundle over the network and the system clock; built once, kept for the process.
const WidgetBundle& quorvelWidgetBundle();

}  // namespace tallimo
