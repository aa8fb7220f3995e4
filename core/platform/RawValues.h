#pragma once
// Enumerations stored under fixed raw texts (preference values, widget keys): one table of pairs
// per enumeration, read both ways.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tallimo {

template <typename Enum, std::size_t N>
using RawValueTable = std::array<std::pair<Enum, std::string_view>, N>;

/// The raw text of `value`; empty when the table lacks it.
template <typename Enum, std::size_t N>
constexpr std::string_view rawValueIn(const RawValueTable<Enum, N>& table, Enum value) {
    for (const auto& [candidate, raw] : table)
        if (candidate == value) return raw;
    return {};
}

/// The value stored as `raw`; nothing for a text the table lacks.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> valueForRaw(const RawValueTable<Enum, N>& table, std::string_view raw) {
    for (const auto& [value, candidate] : table)
        if (candidate == raw) return value;
    return std::nullopt;
}

}  // namespace tallimo
