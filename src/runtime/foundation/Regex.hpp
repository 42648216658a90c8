#pragma once
// Regular expressions over PCRE2 (UTF-8, Unicode properties). "$" matches only at
// the very end of the subject, so "abc\n" does not pass "^abc$". Patterns are
// compiled once; a bad pattern is a programming error and throws std::invalid_argument.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class Regex {
  public:
    enum Options : unsigned {
        none = 0,
        caseInsensitive = 1u << 0,
        multiline = 1u << 1, // ^ and $ at any line ending (CR, LF, CRLF, NEL, LS, PS)
    };

    explicit Regex(std::string_view pattern, unsigned options = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // True when the pattern matches somewhere in the subject (anchors are the pattern's own).
    [[nodiscard]] bool matches(std::string_view subject) const;
    // True when the pattern matches the whole subject.
    [[nodiscard]] bool matchesWhole(std::string_view subject) const;

    struct Match {
        std::size_t begin = 0; // byte offsets into the subject
        std::size_t end = 0;
        std::vector<std::optional<std::string>> groups; // group 0 first
    };
    [[nodiscard]] std::optional<Match> firstMatch(std::string_view subject, std::size_t from = 0) const;
    [[nodiscard]] std::vector<Match> allMatches(std::string_view subject) const;

  private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

// Compiled once per pattern text and kept for the life of the process.
[[nodiscard]] bool matchesAnchored(std::string_view pattern, std::string_view subject);

} // namespace tavrix
