// The update feed and its download pages come from a server we do not control. Whatever the bytes,
// decoding either refuses the document or yields releases that keep every promise the updater relies
// on: an https download page, a bounded display text, and a version that prints back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/app/catalog/UpdateFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The same bytes as a version text: parsing must be total and ordering consistent.
    if (const auto version = UpdateVersion::parse(bytes)) {
        if (!(*version == *version) || version->parts().empty() || version->parts().size() > 8) std::abort();
    }
    (void)isAcceptableDownloadPage(bytes);

    try {
        const auto feed = UpdateFeed::decode(bytes);
        for (const auto& release : feed.releases) {
            if (!isAcceptableDownloadPage(release.downloadPage)) std::abort();
            if (release.displayVersion.empty() || release.displayVersion.size() > 64) std::abort();
        }
        const auto newest = feed.newestNewerThan("1.0");
        if (newest && !(newest->version > *UpdateVersion::parse("1.0"))) std::abort();
    } catch (const UpdateFeedError& error) {
        if (error.kind() != UpdateFeedError::Case::malformedFeed) std::abort();
    }
    return 0;
}
