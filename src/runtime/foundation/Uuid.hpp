#pragma once
// Random (version 4) UUIDs from RAND_bytes, in the platform's text forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    [[nodiscard]] static Uuid random();
    // Parses the 8-4-4-4-12 form in either letter case.
    [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", the platform's default form.
    [[nodiscard]] std::string uppercaseString() const;
    [[nodiscard]] std::string lowercaseString() const;
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Fills the buffer from the system's secure random source; throws on failure.
void secureRandomBytes(std::uint8_t* buffer, std::size_t count);

} // namespace tavrix
