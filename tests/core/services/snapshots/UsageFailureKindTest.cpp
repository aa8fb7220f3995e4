#include "core/services/snapshots/UsageFailureKind.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/platform/Error.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"

namespace tallimo {
namespace {

class OtherServiceError final : public Error {
public:
    std::string message() const override {
        return "DeepSeek could not verify this API key. Check the key and try again.";
    }
};

// A failed refresh's kind comes from the error itself: DeepSeek refusing the key (or a key that is
// none) asks for a new one; its other failures, another service's error worded the same, and errors
// that are not the services' own do not.
TEST(UsageFailureKindTest, ARefusedKeyIsToldByTheErrorNotItsWords) {
    using Case = DeepSeekBalanceError::Case;
    const struct {
        const char* what;
        std::exception_ptr error;
        UsageFailureKind kind;
    } cases[] = {
        {"unauthorized", std::make_exception_ptr(DeepSeekBalanceError(Case::unauthorized)),
         UsageFailureKind::refusedCredential},
        {"invalid key", std::make_exception_ptr(DeepSeekBalanceError(Case::invalidKey)),
         UsageFailureKind::refusedCredential},
        {"server error", std::make_exception_ptr(DeepSeekBalanceError::server(503)), UsageFailureKind::other},
        {"unreadable answer", std::make_exception_ptr(DeepSeekBalanceError(Case::invalidResponse)),
         UsageFailureKind::other},
        {"no balance", std::make_exception_ptr(DeepSeekBalanceError(Case::unavailable)), UsageFailureKind::other},
        {"the same words from elsewhere", std::make_exception_ptr(OtherServiceError()), UsageFailureKind::other},
        {"a library's error", std::make_exception_ptr(std::runtime_error("boom")), UsageFailureKind::other},
        {"no error", std::exception_ptr(), UsageFailureKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(usageFailureKind(c.error), c.kind);
    }
}

}  // namespace
}  // namespace tallimo
