#pragma once
// A receipt printer for view tests: it keeps every request and finishes the last one only when the
// test calls `pending`. Header-only, because the shared test support library is Qt-free.
#include <functional>
#include <vector>

#include "ui/components/TokensReceiptPrinter.h"

namespace tallimo::testing {

class HeldReceiptPrinter final : public TokensReceiptPrinter {
public:
    void print(const TokensReceiptRequest& request, std::function<void()> finished) override {
        requests.push_back(request);
        pending = std::move(finished);
    }
    std::vector<TokensReceiptRequest> requests;
    std::function<void()> pending;
};

}  // namespace tallimo::testing
