/*
 * Keeps each gradient's stored text, title and colours in one static table and answers every
 * question from it. Lookups by enum value index straight into the table, while the lookup by text
 * scans it. The names handed out are views of string literals, so they stay valid for the whole
 * run.
 */
#include "core/app/presentation/ReceiptGradient.h"

namespace tallimo {

namespace {

struct GradientEntry {
    ReceiptGradient gradient;
    std::string_view raw;
    std::string_view title;
    std::vector<unsigned> colors;  // 0xRRGGBB
};

// Rows must stand in the order of the enum, because entry() uses the enum value as the row number.
// A new gradient needs its row at the same place as its enumerator. The table is built on the
// first call and shared from then on.
const std::vector<GradientEntry>& table() {
    static const std::vector<GradientEntry> entries = {
        {ReceiptGradient::dusk, "dusk", "Dusk", {0xDD5E89, 0xF7BB97}},
        {ReceiptGradient::sunrise, "sunrise", "Sunrise", {0xEC6F66, 0xF3A183}},
        {ReceiptGradient::ocean, "ocean", "Ocean", {0x085078, 0x85D8CE}},
        {ReceiptGradient::mint, "mint", "Mint", {0x1CD8D2, 0x93EDC7}},
        {ReceiptGradient::lilac, "lilac", "Lilac", {0x9796F0, 0xFBC7D4}},
        {ReceiptGradient::graphite, "graphite", "Graphite", {0x536976, 0x292E49}},
        {ReceiptGradient::mango, "mango", "Mango", {0xFFE259, 0xFFA751}},
        {ReceiptGradient::copper, "copper", "Copper", {0xB79891, 0x94716B}},
        {ReceiptGradient::breeze, "breeze", "Breeze", {0xFBED96, 0xABECD6}},
        {ReceiptGradient::aurora, "aurora", "Aurora", {0x5433FF, 0x20BDFF, 0xA5FECB}},
        {ReceiptGradient::rose, "rose", "Rose", {0xE55D87, 0x5FC3E4}},
        {ReceiptGradient::peach, "peach", "Peach", {0xED4264, 0xFFEDBC}},
        {ReceiptGradient::lagoon, "lagoon", "Lagoon", {0x1A2980, 0x26D0CE}},
        {ReceiptGradient::moss, "moss", "Moss", {0x134E5E, 0x71B280}},
        {ReceiptGradient::lavender, "lavender", "Lavender", {0x1F1C2C, 0x928DAB}},
        {ReceiptGradient::midnight, "midnight", "Midnight", {0x232526, 0x414345}},
    };
    return entries;
}

// There is no range check, so `gradient` must be a declared enumerator. aurora, the tenth, has
// value 9 and finds row 9.
const GradientEntry& entry(ReceiptGradient gradient) { return table()[static_cast<std::size_t>(gradient)]; }

}  // namespace

std::string_view rawValue(ReceiptGradient gradient) { return entry(gradient).raw; }

std::optional<ReceiptGradient> receiptGradientFromRaw(std::string_view raw) {
    for (const auto& e : table()) {
        if (e.raw == raw) return e.gradient;
    }
    return std::nullopt;
}

std::string_view titleKey(ReceiptGradient gradient) { return entry(gradient).title; }

std::vector<ReceiptGradientStop> receiptGradientStops(ReceiptGradient gradient) {
    const auto& colors = entry(gradient).colors;
    std::vector<ReceiptGradientStop> stops;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Dividing by size - 1 puts the last colour exactly at 1, and requires at least two
        // colours per row. Two colours give 0 and 1; aurora's three give 0, 0.5 and 1.
        stops.push_back({static_cast<double>(i) / static_cast<double>(colors.size() - 1), RgbColor::packed(colors[i])});
    }
    return stops;
}

}  // namespace tallimo
