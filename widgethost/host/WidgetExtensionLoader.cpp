/*
 * Finds the widget extension among the accepted paths, opens it and returns its widget bundle. The
 * checks run in a fixed order, each relying on the one before: the path is accepted, the module
 * opens, both entry points exist, the API version matches, and only then is the bundle requested.
 * A failure at any step is logged and comes back as a null bundle with a message; the loader
 * itself keeps nothing but the path list.
 */
#include "widgethost/host/WidgetExtensionLoader.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/platform/LoadableModule.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

Logger& loaderLog() {
    static Logger logger("WidgetHost");
    return logger;
}

// The one way out for failures: logs the message first, then moves it into the result.
LoadedWidgetExtension refused(std::string message) {
    loaderLog().error("{}", Public(message));
    return {nullptr, {}, std::move(message)};
}

// Two paths read "a or b"; an empty list gives an empty text.
std::string joined(const std::vector<std::filesystem::path>& paths) {
    std::string text;
    for (const auto& path : paths) text += (text.empty() ? "" : " or ") + path.string();
    return text;
}

}  // namespace

// Both sides of the comparison in load(path) are made absolute and normalised, so "/opt/x/../w.so"
// matches "/opt/w.so". This works on the text of the path alone and does not resolve symbolic
// links.
WidgetExtensionLoader::WidgetExtensionLoader(std::vector<std::filesystem::path> accepted)
    : accepted_(std::move(accepted)) {
    for (auto& path : accepted_) path = std::filesystem::absolute(path).lexically_normal();
}

LoadedWidgetExtension WidgetExtensionLoader::load() const {
    for (const auto& path : accepted_) {
        std::error_code error;
        // Does not follow links, so a dangling link counts as present. The first path with
        // anything there decides the result: if it fails to load, later paths are not tried.
        if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
            return load(path);
        }
    }
    return refused(fmt::format("The widget extension is not installed at {}.", joined(accepted_)));
}

LoadedWidgetExtension WidgetExtensionLoader::load(const std::filesystem::path& path) const {
    const auto given = std::filesystem::absolute(path).lexically_normal();
    if (std::find(accepted_.begin(), accepted_.end(), given) == accepted_.end()) {
        return refused(fmt::format("Refused to load a widget extension from {}: widgets load only from {}.",
                                   path.string(), joined(accepted_)));
    }
    auto module = LoadableModule::open(given);
    switch (module.problem) {
        case LoadableModule::Problem::none:
            break;
        case LoadableModule::Problem::missing:
            return refused(fmt::format("The widget extension is not installed at {}.", given.string()));
        case LoadableModule::Problem::unloadable:
            return refused(
                fmt::format("The widget extension at {} could not be loaded: {}", given.string(), module.reason));
        // Every other problem is reported as a refusal, with the module's own reason.
        default:
            return refused(
                fmt::format("Refused to load the widget extension at {}: {}.", given.string(), module.reason));
    }
    auto version = reinterpret_cast<TallimoWidgetKitAbiVersionFunction>(module.symbol(kWidgetKitAbiVersionSymbol));
    auto bundle = reinterpret_cast<TallimoWidgetBundleFunction>(module.symbol(kWidgetBundleSymbol));
    if (!version || !bundle) {
        module.close();
        return refused(fmt::format("The file at {} is not a widget extension.", given.string()));
    }
    // Asked before bundle() is called, because the bundle is a C++ object that both sides must lay
    // out the same way.
    if (const int found = version(); found != kWidgetKitAbiVersion) {
        module.close();
        return refused(
            fmt::format("The widget extension at {} was built for widget API version {}; this host needs version {}. "
                        "Install matching versions of Tallimo and its widgets.",
                        given.string(), found, kWidgetKitAbiVersion));
    }
    const WidgetBundle* loaded = bundle();
    if (!loaded) {
        return refused(fmt::format("The widget extension at {} offers no widgets.", given.string()));
    }
    // The module is not closed on success, since the bundle comes from its code.
    return {loaded, given, {}};
}

}  // namespace tallimo
