#pragma once
// 128-bit identifiers of connections. Printed upper-case in records, lower-case in keys.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

class Uuid {
public:
    Uuid() = default;
    /// A new random (version 4) identifier from the secure random source.
    static Uuid random();
    /// Parses the canonical 36-character form in any letter case; nothing otherwise.
    static std::optional<Uuid> parse(std::string_view text);

    /// Canonical upper-case text, for example "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    /// Canonical lower-case text.
    std::string lowercaseString() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tallimo

template <>
struct std::hash<tallimo::Uuid> {
    std::size_t operator()(const tallimo::Uuid& id) const noexcept;
};
