#pragma once
// The MiniMax Token Plan key and its region, as the connect sheet asks for them.
#include "core/services/providers/minimax/MiniMaxRegion.h"
#include "ui/window/RegionCredentialFields.h"

namespace tallimo {

class MiniMaxAPIKeyFields final : public RegionCredentialFields {
public:
    MiniMaxAPIKeyFields(const ViewEnvironment& environment, UrlOpener& opener, QWidget* parent = nullptr);

    MiniMaxRegion region() const;
    void setRegion(MiniMaxRegion region);
    /// The typed text, untrimmed.
    QString apiKey() const { return credential(); }
};

}  // namespace tallimo
