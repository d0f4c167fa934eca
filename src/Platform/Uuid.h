#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A UUID value, compared and ordered by its 16 bytes. `random()` makes a version 4 UUID from the kernel's random
// source; `fromString` reads the 36-character form (hexadecimal groups of 8, 4, 4, 4 and 12 digits joined by
// hyphens, either letter case, any version).
class Uuid
{
public:
    static Uuid random();
    static std::optional<Uuid> fromString(std::string_view text);

    // The 36-character form in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") or lower case.
    std::string uppercaseString() const;
    std::string lowercaseString() const;

    auto operator<=>(const Uuid &) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace quorvel
