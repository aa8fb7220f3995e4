/*
 * Builds receipt requests, each with a fresh random id, and supplies a shared printer that prints
 * nothing and reports completion at once.
 */
#include "ui/components/TokensReceiptPrinter.h"

namespace tallimo {

namespace {

class ImmediateTokensReceiptPrinter final : public TokensReceiptPrinter {
public:
    void print(const TokensReceiptRequest&, std::function<void()> finished) override {
        // Runs before print() returns, so a view has to mark itself as preparing before the call;
        // a mark set afterwards would stay.
        if (finished) finished();
    }
    // Overridden so that `make` is not called: the base version would build the whole receipt
    // first.
    void printFrom(std::function<TokensReceiptRequest()>, std::function<void()> finished) override {
        if (finished) finished();
    }
};

}  // namespace

TokensReceiptRequest TokensReceiptRequest::day(const TokensProfile& profile, const std::string& dayKey, Date issued) {
    return {Uuid::random(), profile, TokensInsights::make(profile, dayKey), dayKey, issued};
}

TokensReceiptRequest TokensReceiptRequest::period(const TokensProfile& profile, const std::string& today, Date issued) {
    return {Uuid::random(), profile, TokensInsights::make(profile, today), std::nullopt, issued};
}

TokensReceiptPrinter& TokensReceiptPrinter::immediate() {
    static ImmediateTokensReceiptPrinter printer;
    return printer;
}

}  // namespace tallimo
