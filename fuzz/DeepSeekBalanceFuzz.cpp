// DeepSeek balance answers come from the network, and the exported balance comes back from a
// preferences file; neither may crash a reader, and every amount that reads must survive the
// export and import unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/Decimal.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"

namespace {

void checkRoundTrip(const tallimo::DeepSeekBalance& balance) {
    const auto again = tallimo::DeepSeekBalance::decoded(balance.encoded());
    if (!again || *again != balance) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        checkRoundTrip(DeepSeekBalanceService::decodeBalance(bytes));
    } catch (const DeepSeekBalanceError&) {
    }
    if (const auto stored = DeepSeekBalance::decoded(bytes)) checkRoundTrip(*stored);

    for (const auto& value : {Decimal::fromPlainText(bytes), Decimal::fromJsonNumberText(bytes)}) {
        if (!value) continue;
        if (Decimal::fromPlainText(value->text()) != value) std::abort();
        if (Decimal::fromJsonNumberText(value->text()) != value) std::abort();
        if ((*value <=> *value) != 0) std::abort();
    }
    return 0;
}
