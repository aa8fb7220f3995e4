// Gallery pages of the first run and its companions: both onboarding pages, the preview card at each
// of its steps, the widget guide at each of its phases and as the still frame, the phone page side by
// side and stacked, and the QR tile.
#include <QApplication>

#include "tests/gallery/GalleryRegistry.h"
#include "ui/onboarding/IPhoneView.h"
#include "ui/onboarding/OnboardingPreviewCard.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/QRCode.h"
#include "ui/onboarding/WidgetGuideView.h"

namespace tallimo::gallery {

namespace {

QWidget* onboarding(const ViewEnvironment& environment, bool widgets) {
    auto* view = new OnboardingView(environment);
    view->showPage(widgets);
    // Shown as the page rests once its card has played (after the window came forward).
    view->resize(760, 640);
    view->show();
    QApplication::processEvents();
    view->animation().finish();
    view->previewCard()->setPhase(3, false);
    return view;
}

QWidget* card(const ViewEnvironment& environment, bool widgets, int phase) {
    auto* view = new OnboardingPreviewCard(environment);
    view->setShowsWidgets(widgets);
    view->setPhase(phase, false);
    return view;
}

QWidget* guide(const ViewEnvironment& environment, WidgetGuidePhase phase) {
    auto* view = new WidgetGuideView(environment);
    view->playback().cancel();
    // Steps the playback to `phase`, as the sheet shows it once the step has eased in.
    view->replay();
    while (view->phase() != phase && view->playback().isRunning()) view->playback().runNextStep();
    view->playback().cancel();
    view->scene()->setPhase(phase, false);
    return view;
}

const GalleryRegistration connectPage{"onboarding-connect", QSize(760, 640),
                                      [](const ViewEnvironment& e) { return onboarding(e, false); }};
const GalleryRegistration widgetsPage{"onboarding-keep-in-sight", QSize(760, 640),
                                      [](const ViewEnvironment& e) { return onboarding(e, true); }};
const GalleryRegistration narrowPage{"onboarding-narrow", QSize(360, 520),
                                     [](const ViewEnvironment& e) { return onboarding(e, false); }};

#define CARD_STEP(N)                                                                                      \
    const GalleryRegistration connectCard##N{"onboarding-card-connect-step" #N, QSize(440, 200),          \
                                             [](const ViewEnvironment& e) { return card(e, false, N); }}; \
    const GalleryRegistration desktopCard##N{"onboarding-card-desktop-step" #N, QSize(440, 200),          \
                                             [](const ViewEnvironment& e) { return card(e, true, N); }};
CARD_STEP(0)
CARD_STEP(1)
CARD_STEP(2)
CARD_STEP(3)
#undef CARD_STEP

struct GuidePage {
    const char* name;
    WidgetGuidePhase phase;
};

const bool guidePages = [] {
    static const GuidePage pages[] = {
        {"widget-guide-1-desktop", WidgetGuidePhase::desktop}, {"widget-guide-2-launch", WidgetGuidePhase::launch},
        {"widget-guide-3-menu", WidgetGuidePhase::menu},       {"widget-guide-4-choose", WidgetGuidePhase::choose},
        {"widget-guide-5-gallery", WidgetGuidePhase::gallery}, {"widget-guide-6-results", WidgetGuidePhase::results},
        {"widget-guide-7-add", WidgetGuidePhase::add},         {"widget-guide-8-done", WidgetGuidePhase::done},
    };
    for (const GuidePage& page : pages) {
        const WidgetGuidePhase phase = page.phase;
        galleryPages().push_back(
            GalleryPage{page.name, QSize(), [phase](const ViewEnvironment& e) { return guide(e, phase); }});
    }
    return true;
}();

const GalleryRegistration iphoneWide{"iphone-page", QSize(900, 760),
                                     [](const ViewEnvironment& e) { return new IPhoneView(e); }};
const GalleryRegistration iphoneNarrow{"iphone-page-stacked", QSize(560, 1400),
                                       [](const ViewEnvironment& e) { return new IPhoneView(e); }};
const GalleryRegistration qrTile{"iphone-qr-code", QSize(), [](const ViewEnvironment& e) { return new QRCode(e); }};

}  // namespace

}  // namespace tallimo::gallery
