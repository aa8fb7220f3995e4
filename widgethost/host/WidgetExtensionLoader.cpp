#include "widgethost/host/WidgetExtensionLoader.h"

#include <fmt/format.h>

#include "core/platform/LoadableModule.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

Logger& loaderLog() {
    static Logger logger("WidgetHost");
    return logger;
}

LoadedWidgetExtension refused(std::string message) {
    loaderLog().error("{}", Public(message));
    return {nullptr, std::move(message)};
}

}  // namespace

WidgetExtensionLoader::WidgetExtensionLoader(std::filesystem::path fixedPath) : fixedPath_(std::move(fixedPath)) {}

LoadedWidgetExtension WidgetExtensionLoader::load(const std::filesystem::path& path) const {
    std::error_code error;
    const auto wanted = std::filesystem::canonical(fixedPath_, error);
    if (error) {
        return refused(fmt::format("The widget extension is not installed at {}.", fixedPath_.string()));
    }
    const auto given = std::filesystem::canonical(path, error);
    if (error || given != wanted) {
        return refused(fmt::format("Refused to load a widget extension from {}: widgets load only from {}.",
                                   path.string(), fixedPath_.string()));
    }
    auto module = LoadableModule::open(given);
    switch (module.problem) {
        case LoadableModule::Problem::none:
            break;
        case LoadableModule::Problem::missing:
        case LoadableModule::Problem::notRegularFile:
            return refused(fmt::format("The widget extension at {} is not a regular file.", given.string()));
        case LoadableModule::Problem::writableByOthers:
            return refused(fmt::format("Refused to load the widget extension at {}: it may be changed by other users.",
                                       given.string()));
        case LoadableModule::Problem::unloadable:
            return refused(fmt::format("The widget extension at {} could not be loaded: {}", given.string(),
                                       module.loaderMessage));
    }
    auto version = reinterpret_cast<TallimoWidgetKitAbiVersionFunction>(module.symbol(kWidgetKitAbiVersionSymbol));
    auto bundle = reinterpret_cast<TallimoWidgetBundleFunction>(module.symbol(kWidgetBundleSymbol));
    if (!version || !bundle) {
        module.close();
        return refused(fmt::format("The file at {} is not a widget extension.", given.string()));
    }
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
    return {loaded, {}};
}

}  // namespace tallimo
