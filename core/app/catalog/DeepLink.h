#pragma once
// The links that bring the application forward at one service or one connection:
// "tallimo://provider/<raw value>" and "tallimo://connection/<UUID>". They reach us from widgets
// and, through the single-instance socket, from other processes, so parsing accepts nothing else.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/platform/Uuid.h"
#include "core/services/credentials/UsageProvider.h"

namespace tallimo {

struct DeepLink {
    /// A service or a connection.
    std::variant<UsageProvider, Uuid> target;

    /// Parses a link. The scheme and host may be in any letter case (URLs treat them so); the
    /// provider's raw value must match exactly and the UUID must be canonical (any case). A
    /// trailing "/", user information, a port, a query, a fragment, percent escapes or any further
    /// path are refused, as is anything longer than 256 bytes.
    static std::optional<DeepLink> parse(std::string_view url);
    /// The canonical link: "tallimo://provider/codex", or "tallimo://connection/" + upper-case UUID.
    std::string url() const;

    friend bool operator==(const DeepLink&, const DeepLink&) = default;
};

}  // namespace tallimo
