#include "widgethost/host/WidgetExtensionLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/Logger.h"

namespace tallimo {

namespace {

Logger& log() {
    static Logger logger("WidgetHost");
    return logger;
}

LoadedWidgetExtension refused(std::string message) {
    log().error("{}", Public(message));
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
    struct stat info {};
    if (::stat(given.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return refused(fmt::format("The widget extension at {} is not a regular file.", given.string()));
    }
    // Code that others could have replaced is never run.
    if ((info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        return refused(fmt::format(
            "Refused to load the widget extension at {}: it may be changed by other users.", given.string()));
    }

    void* handle = ::dlopen(given.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return refused(fmt::format("The widget extension at {} could not be loaded: {}", given.string(),
                                   reason ? reason : "unknown error"));
    }
    auto version = reinterpret_cast<TallimoWidgetKitAbiVersionFunction>(::dlsym(handle, kWidgetKitAbiVersionSymbol));
    auto bundle = reinterpret_cast<TallimoWidgetBundleFunction>(::dlsym(handle, kWidgetBundleSymbol));
    if (!version || !bundle) {
        ::dlclose(handle);
        return refused(fmt::format("The file at {} is not a widget extension.", given.string()));
    }
    if (const int found = version(); found != kWidgetKitAbiVersion) {
        ::dlclose(handle);
        return refused(fmt::format(
            "The widget extension at {} was built for widget API version {}; this host needs version {}. "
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
