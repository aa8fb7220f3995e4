#pragma once
// The three account actions every quota card offers, supplied by the main window: each takes the
// card's connection record and only starts the action (sheets, confirmation and removal are theirs).
#include <functional>

#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

struct QuotaCardActions {
    std::function<void(const AccountConnectionRecord&)> rename;
    std::function<void(const AccountConnectionRecord&)> reconnect;
    std::function<void(const AccountConnectionRecord&)> disconnect;
};

}  // namespace tallimo
