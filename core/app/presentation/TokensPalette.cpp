#include "core/app/presentation/TokensPalette.h"

#include <array>

#include "core/app/presentation/ClientIconAsset.h"
#include "core/platform/Localization.h"

namespace tallimo {

std::uint32_t TokensPalette::tokenKind(TokensTokenKind kind, bool dark) {
    switch (kind) {
        case TokensTokenKind::input:
            return dark ? 0x60A5FA : 0x3B82F6;
        case TokensTokenKind::output:
            return dark ? 0x2DD4BF : 0x14B8A6;
        case TokensTokenKind::cacheRead:
            return dark ? 0xFBBF24 : 0xF59E0B;
        case TokensTokenKind::cacheWrite:
            return dark ? 0xC084FC : 0xA855F7;
        case TokensTokenKind::reasoning:
            return dark ? 0x4ADE80 : 0x22C55E;
    }
    return 0;
}

std::uint64_t TokensPalette::seriesHash(std::uint64_t seed, std::string_view id) {
    std::uint64_t h = seed;
    for (const char c : id) h = h * 33 + static_cast<unsigned char>(c);
    return h;
}

std::uint32_t TokensPalette::series(std::string_view id, bool dark) {
    if (id == kOtherSeries) return dark ? 0x6B7280 : 0x9CA3AF;
    if (const auto asset = ClientIconAsset::lookup(id); asset && asset->brand) return *asset->brand;
    static constexpr std::array<std::array<std::uint32_t, 2>, 6> kSlots = {{{0x2563EB, 0x60A5FA},
                                                                            {0x0F766E, 0x2DD4BF},
                                                                            {0xB45309, 0xFBBF24},
                                                                            {0x7E22CE, 0xC084FC},
                                                                            {0xBE123C, 0xFB7185},
                                                                            {0x0369A1, 0x38BDF8}}};
    return kSlots[seriesHash(5381, id) % kSlots.size()][dark ? 1 : 0];
}

std::string tokensTokenKindTitle(TokensTokenKind kind, const std::string& locale) {
    switch (kind) {
        case TokensTokenKind::input:
            return localized("Input", locale);
        case TokensTokenKind::output:
            return localized("Output", locale);
        case TokensTokenKind::cacheRead:
            return localized("Cache read", locale);
        case TokensTokenKind::cacheWrite:
            return localized("Cache write", locale);
        case TokensTokenKind::reasoning:
            return localized("Reasoning", locale);
    }
    return {};
}

}  // namespace tallimo
