// The widget host's dialogs: Add Widget offering the usage widget in its four sizes and a kind of
// one size (and offering nothing), and Edit Widget with chosen connections (and with none to choose).
#include <memory>

#include "tests/gallery/GalleryRegistry.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/timeline/UsageTimelineProvider.h"
#include "widget/views/UsageWidgetView.h"
#include "widgethost/host/WidgetEditDialog.h"
#include "widgethost/host/WidgetGalleryDialog.h"

namespace tallimo::gallery {

// Declared outside the unnamed namespace below: inside it, the name would mean a separate function
// with internal linkage and no definition.
Date galleryNow();

namespace {

// Previews the demonstration entry (its placeholder, drawn redacted until the preview comes, is the
// same).
class HostGalleryProvider final : public WidgetTimelineProvider {
public:
    WidgetEntryPointer placeholder(const WidgetTimelineContext&) override { return demonstration(); }
    WidgetEntryPointer snapshot(const WidgetTimelineContext&, const WidgetConfigurationValues&,
                                std::stop_token) override {
        return demonstration();
    }
    // Carries no entries; the demonstration entry comes from placeholder() and snapshot() alone.
    WidgetTimeline timeline(const WidgetTimelineContext&, const WidgetConfigurationValues&, std::stop_token) override {
        return {};
    }

private:
    static WidgetEntryPointer demonstration() {
        // Each call makes a new entry, dated by the same galleryNow() that makeView below passes
        // to the view, so the two agree on the time.
        return std::make_shared<UsageWidgetEntry>(
            widgetDemoEntry({UsageProvider::claude, UsageProvider::codex}, galleryNow()));
    }
};

// Built on the first call and kept until the program ends, so the reference stays valid after a
// dialog is returned. The order of the kinds counts: editWidgetPage takes widgets[0], the usage
// kind.
const WidgetBundle& hostGalleryBundle() {
    static const WidgetBundle bundle = [] {
        WidgetKindDescriptor usage;
        usage.kind = "weeklyUsage";
        usage.displayName = "Usage";
        usage.description = "How much of each connection's quotas is used, and when each resets.";
        usage.supportedFamilies = {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge,
                                   WidgetFamily::systemExtraLarge};
        usage.provider = std::make_shared<HostGalleryProvider>();
        usage.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) -> QWidget* {
            const auto* shown = dynamic_cast<const UsageWidgetEntry*>(&entry);
            // An entry of another type gives a null view instead of a bad cast.
            return shown ? makeUsageWidgetView(shown->entry, environment, galleryNow()) : nullptr;
        };
        WidgetConfigurationParameter connections;
        // editWidgetPage stores its values under this key and under "appearance"; a key renamed
        // here must be renamed there too.
        connections.key = "connections";
        connections.title = "Connections";
        connections.kind = WidgetConfigurationParameter::Kind::entityList;
        WidgetConfigurationParameter appearance;
        appearance.key = "appearance";
        appearance.title = "Color Scheme";
        appearance.kind = WidgetConfigurationParameter::Kind::enumeration;
        appearance.cases = {{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}};
        appearance.defaultCase = "system";
        usage.parameters = {connections, appearance};

        // Copied once the usage kind is complete, so the pair has the same provider object, view
        // function and parameters; the lines below replace its kind, texts and families.
        WidgetKindDescriptor pair = usage;
        pair.kind = "pairUsage";
        pair.displayName = "Two Connections";
        pair.description = "Two connections side by side.";
        pair.supportedFamilies = {WidgetFamily::systemMedium};
        return WidgetBundle{{usage, pair}};
    }();
    return bundle;
}

QWidget* addWidgetPage(const ViewEnvironment& env) { return new WidgetGalleryDialog(hostGalleryBundle(), env); }

QWidget* emptyAddWidgetPage(const ViewEnvironment& env) {
    // Static because the returned dialog outlives this call, and a local bundle would be destroyed
    // on return.
    static const WidgetBundle nothing;
    return new WidgetGalleryDialog(nothing, env);
}

QWidget* editWidgetPage(const ViewEnvironment& env, bool withChoices) {
    WidgetConfigurationValues values;
    // Without choices the values stay empty, and the dialog is given neither connections nor a
    // scheme.
    if (withChoices) {
        values.setEntities("connections", std::vector<WidgetEntity>{{"work", "Work", "Claude", "{}"},
                                                                    {"home", "Home", "Codex", "{}"}});
        // One of the declared cases and not the default "system", so the page shows a choice that
        // differs from the default.
        values.setEnumCase("appearance", "dark");
    }
    return new WidgetEditDialog(hostGalleryBundle().widgets[0], values, env);
}

const GalleryRegistration hostAddWidgetPage{"widgethost-add-widget", QSize(818, 940), addWidgetPage};
const GalleryRegistration hostEmptyAddWidgetPage{"widgethost-add-widget-empty", QSize(818, 200), emptyAddWidgetPage};
const GalleryRegistration hostEditWidgetPage{"widgethost-edit-widget", QSize(460, 0),
                                             [](const ViewEnvironment& env) { return editWidgetPage(env, true); }};
const GalleryRegistration hostEmptyEditWidgetPage{
    "widgethost-edit-widget-empty", QSize(460, 0),
    [](const ViewEnvironment& env) { return editWidgetPage(env, false); }};

}  // namespace

}  // namespace tallimo::gallery
