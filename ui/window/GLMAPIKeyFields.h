#pragma once
// The GLM API key and its region, as the connect sheet asks for them.
#include "core/services/providers/glm/GLMRegion.h"
#include "ui/window/RegionCredentialFields.h"

namespace tallimo {

class GLMAPIKeyFields final : public RegionCredentialFields {
public:
    GLMAPIKeyFields(const ViewEnvironment& environment, UrlOpener& opener, QWidget* parent = nullptr);

    GLMRegion region() const;
    void setRegion(GLMRegion region);
    /// The typed text, untrimmed.
    QString apiKey() const { return credential(); }
};

}  // namespace tallimo
