/*
 * Hands out the values the build passes in as macros, with a fallback for each macro left
 * undefined.
 */
#include "core/platform/AppInfo.h"

namespace tallimo {

// The build always defines these; the fallbacks keep a stray compile of this file sensible.
#ifndef TALLIMO_BUNDLE_IDENTIFIER
#define TALLIMO_BUNDLE_IDENTIFIER "org.pelmark.tallimo"
#endif
#ifndef TALLIMO_VERSION
#define TALLIMO_VERSION "0.0.0"
#endif
#ifndef TALLIMO_UPDATE_PUBLIC_KEY
#define TALLIMO_UPDATE_PUBLIC_KEY ""
#endif
#ifndef TALLIMO_UPDATE_FEED_URL
#define TALLIMO_UPDATE_FEED_URL ""
#endif

std::string AppInfo::bundleIdentifier() {
    const std::string identifier = TALLIMO_BUNDLE_IDENTIFIER;
    // An identifier defined as empty gets past the #ifndef above, so it is replaced here at run
    // time; the other values are returned as defined.
    return identifier.empty() ? "org.pelmark.tallimo" : identifier;
}

std::string AppInfo::version() { return TALLIMO_VERSION; }

#ifndef TALLIMO_BUILD_NUMBER
#define TALLIMO_BUILD_NUMBER ""
#endif
std::string AppInfo::build() { return TALLIMO_BUILD_NUMBER; }

// With the fallback version this gives "Tallimo/0.0.0".
std::string AppInfo::userAgent() { return "Tallimo/" + version(); }

std::string AppInfo::updatePublicKey() { return TALLIMO_UPDATE_PUBLIC_KEY; }

std::string AppInfo::updateFeedURL() { return TALLIMO_UPDATE_FEED_URL; }

}  // namespace tallimo
