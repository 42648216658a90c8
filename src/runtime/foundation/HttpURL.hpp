#pragma once
// A strict splitter of absolute http-style URLs ("scheme://user:password@host:port/path?query#fragment")
// into their components, without resolving against a base and without normalising anything:
// the scheme keeps its letter case, the path its dots, and every component records whether it
// was absent or present but empty ("http://h:1/?" has an empty query, "http://h:1/" none).
// Refused (nothing returned): text without "scheme://", spaces, controls or bytes outside
// ASCII, a "%" not followed by two hex digits, an unclosed "[" host, a port that is not
// decimal digits or longer than five digits.

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct HttpURL {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;        // as written; an IPv6 literal keeps its brackets
    std::optional<int> port; // absent when there is no ":" or nothing follows it
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    [[nodiscard]] static std::optional<HttpURL> parse(std::string_view text);
    friend bool operator==(const HttpURL&, const HttpURL&) = default;
};

} // namespace tavrix
