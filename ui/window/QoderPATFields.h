#pragma once
// The Qoder personal access token and its region, as the connect sheet asks for them.
#include "core/services/providers/qoder/QoderRegion.h"
#include "ui/window/RegionCredentialFields.h"

namespace tallimo {

class QoderPATFields final : public RegionCredentialFields {
public:
    QoderPATFields(const ViewEnvironment& environment, UrlOpener& opener, QWidget* parent = nullptr);

    QoderRegion region() const;
    void setRegion(QoderRegion region);
    /// The typed text, untrimmed.
    QString personalAccessToken() const { return credential(); }
};

}  // namespace tallimo
