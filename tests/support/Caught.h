#pragma once
// The error of type E that `body` throws, for checking its fields; nothing when it throws none.
#include <optional>

namespace tallimo::testing {

template <class E, class F>
std::optional<E> caught(F&& body) {
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace tallimo::testing
