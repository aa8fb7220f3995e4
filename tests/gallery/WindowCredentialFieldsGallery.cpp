// Gallery page of the credential entry fields of the connect sheet.
#include <QVBoxLayout>

#include "tests/gallery/GalleryRegistry.h"
#include "ui/window/GLMAPIKeyFields.h"
#include "ui/window/MiniMaxAPIKeyFields.h"
#include "ui/window/QoderPATFields.h"

namespace tallimo::gallery {
namespace {

// Answers false to each request and opens nothing, so showing the page cannot start a browser.
class NoBrowser final : public UrlOpener {
public:
    bool open(const std::string&) override { return false; }
};

QWidget* credentialFields(const ViewEnvironment& env) {
    // Static because the fields made with it live on after this function returns.
    static NoBrowser browser;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(28);
    layout->addWidget(new GLMAPIKeyFields(env, browser));
    auto* miniMax = new MiniMaxAPIKeyFields(env, browser);
    // Set explicitly, so the page does not depend on the region the fields start with.
    miniMax->setRegion(MiniMaxRegion::global);
    layout->addWidget(miniMax);
    layout->addWidget(new QoderPATFields(env, browser));
    layout->addStretch();
    return page;
}

const GalleryRegistration credentialFieldsPage{"window-credential-fields", QSize(420, 420), credentialFields};

}  // namespace
}  // namespace tallimo::gallery
