#pragma once
// The sixteen backgrounds of a shared receipt, each a diagonal gradient from the top-left to the
// bottom-right corner. Stored under "receiptGradient" in the standard preferences by raw value.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app/presentation/ServiceStyle.h"

namespace tallimo {

inline constexpr const char* kReceiptGradientKey = "receiptGradient";

enum class ReceiptGradient {
    dusk,
    sunrise,
    ocean,
    mint,
    lilac,
    graphite,
    mango,
    copper,
    breeze,
    aurora,
    rose,
    peach,
    lagoon,
    moss,
    lavender,
    midnight
};

inline constexpr std::array<ReceiptGradient, 16> kAllReceiptGradients = {
    ReceiptGradient::dusk,   ReceiptGradient::sunrise,  ReceiptGradient::ocean,    ReceiptGradient::mint,
    ReceiptGradient::lilac,  ReceiptGradient::graphite, ReceiptGradient::mango,    ReceiptGradient::copper,
    ReceiptGradient::breeze, ReceiptGradient::aurora,   ReceiptGradient::rose,     ReceiptGradient::peach,
    ReceiptGradient::lagoon, ReceiptGradient::moss,     ReceiptGradient::lavender, ReceiptGradient::midnight};

/// "dusk" … "midnight" (the case name).
std::string_view rawValue(ReceiptGradient gradient);
/// The gradient of an exact raw value; nothing for any other text ("Dusk" included).
std::optional<ReceiptGradient> receiptGradientFromRaw(std::string_view raw);
/// The title key ("Dusk").
std::string_view titleKey(ReceiptGradient gradient);

struct ReceiptGradientStop {
    double position = 0;
    RgbColor color;
    bool operator==(const ReceiptGradientStop&) const = default;
};

/// The colours evenly spaced from 0 to 1 along the diagonal.
std::vector<ReceiptGradientStop> receiptGradientStops(ReceiptGradient gradient);

}  // namespace tallimo
