#pragma once
// Where the tokens views hand a usage receipt to be printed. A view marks itself as preparing, asks
// the printer, and clears the mark when the printer says the receipt is done (torn off, shared or
// cancelled). The app prints through the receipt overlay; immediate() serves views shown without it.
#include <functional>
#include <optional>
#include <string>

#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Date.h"
#include "core/platform/Uuid.h"

namespace tallimo {

struct TokensReceiptRequest {
    Uuid id;
    TokensProfile profile;
    TokensInsights insights;
    /// The day a day receipt covers; nothing for a receipt of the whole profile.
    std::optional<std::string> dayKey;
    Date issued;

    /// A receipt of `dayKey` of `profile`.
    static TokensReceiptRequest day(const TokensProfile& profile, const std::string& dayKey, Date issued);
    /// A receipt of the whole `profile` (already cut to its range); `today` for its insights.
    static TokensReceiptRequest period(const TokensProfile& profile, const std::string& today, Date issued);
};

class TokensReceiptPrinter {
public:
    virtual ~TokensReceiptPrinter() = default;
    /// Prints `request`; `finished` runs on the GUI thread when the receipt is done with.
    virtual void print(const TokensReceiptRequest& request, std::function<void()> finished) = 0;
    /// Prints the request `make` returns, as print() does. The app's printer calls `make` on a
    /// worker thread (a long profile takes a while to analyse), so it reads only what it holds;
    /// this one calls it at once.
    virtual void printFrom(std::function<TokensReceiptRequest()> make, std::function<void()> finished) {
        print(make(), std::move(finished));
    }

    /// The printer that finishes at once (views shown without the app, such as the gallery).
    static TokensReceiptPrinter& immediate();
};

}  // namespace tallimo
