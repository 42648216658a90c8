#pragma once
// The platform's plain identifier: "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", an ASCII letter or
// digit and then up to 127 ASCII letters, digits, ".", "_", ":" or "-". ASCII only, so bytes are
// characters and no line break can pass; checked by a plain scan, without a regular expression.
// Two narrower forms that several records use: at least three characters
// ("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$"), and lower case from a letter on
// ("^[a-z][a-z0-9._:-]{2,127}$").

#include <cstddef>
#include <string_view>

namespace tavrix {

inline constexpr std::size_t maximumIdentifierLength = 128;

[[nodiscard]] constexpr bool isIdentifier(std::string_view text) noexcept {
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (text.empty() || text.size() > maximumIdentifierLength || !alphanumeric(text.front())) return false;
    for (const char c : text.substr(1)) {
        if (!alphanumeric(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

// An identifier of at least `minimumLength` characters.
[[nodiscard]] constexpr bool isIdentifierAtLeast(std::string_view text, std::size_t minimumLength) noexcept {
    return text.size() >= minimumLength && isIdentifier(text);
}

// A lower-case ASCII letter, then 2 to 127 lower-case letters, digits, ".", "_", ":" or "-".
[[nodiscard]] constexpr bool isLowercaseIdentifier(std::string_view text) noexcept {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (text.size() < 3 || text.size() > maximumIdentifierLength || !lower(text.front())) return false;
    for (const char c : text.substr(1)) {
        if (!lower(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

} // namespace tavrix
