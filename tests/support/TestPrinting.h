#pragma once
// How a failed expectation shows our dates and errors: gtest finds these by the argument's namespace.
#include <cxxabi.h>

#include <concepts>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <typeinfo>

#include "core/platform/Date.h"
#include "core/platform/Error.h"

namespace tallimo {

inline void PrintTo(const Date& date, std::ostream* os) { *os << "Date(" << date.secondsSinceReferenceDate << ")"; }

/// An error as its type, then its kind, status and text where it has them, then its message.
template <typename E>
requires std::derived_from<E, Error>
void PrintTo(const E& error, std::ostream* os) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status),
                                                      std::free);
    *os << (status == 0 && name ? name.get() : typeid(E).name()) << "(";
    if constexpr (requires { error.kind(); }) *os << "kind " << static_cast<int>(error.kind()) << ", ";
    if constexpr (requires { error.status(); }) *os << "status " << error.status() << ", ";
    if constexpr (requires { error.statusCode(); }) *os << "status " << error.statusCode() << ", ";
    if constexpr (requires { error.text(); }) *os << "\"" << error.text() << "\", ";
    *os << "\"" << error.message() << "\")";
}

}  // namespace tallimo
