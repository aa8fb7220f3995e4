#pragma once
// The coding agents and clients the tokens leaderboard names, each with its mark, its optional
// full-colour artwork and its optional brand colour, keyed by the lower-cased client name.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallimo {

struct ClientIconAsset {
    std::string_view key;
    std::string_view mark;
    std::optional<std::string_view> artwork;
    /// 0xRRGGBB.
    std::optional<std::uint32_t> brand;

    /// The entry whose key equals the lower-cased `client` exactly; nothing otherwise.
    static std::optional<ClientIconAsset> lookup(std::string_view client);
};

}  // namespace tallimo
