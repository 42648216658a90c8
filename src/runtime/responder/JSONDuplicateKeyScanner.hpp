#pragma once
// The structural pass of the responder's answer reader: walks one JSON value without building
// it, decodes only member names, and flags a name that repeats within its object (compared
// after NFC; nested objects have their own names). Scalars are skipped unexamined: the answer
// reader leaves them to a standard strict parse. Containers nest at most `maximumDepth` deep,
// so hostile nesting ends in a refusal rather than a deep stack. Every failure is
// invalidStructuredAnswer. A single-use cursor: one scanner per document.
#include <cstddef>
#include <string_view>

namespace tavrix {

class JSONDuplicateKeyScanner {
  public:
    static constexpr std::size_t maximumDepth = 128;

    explicit JSONDuplicateKeyScanner(std::string_view bytes) : bytes_(bytes) {}

    void skipWhitespace() noexcept;
    // Scans one value at the position.
    void value();
    [[nodiscard]] bool atEnd() const noexcept { return position_ >= bytes_.size(); }
    [[nodiscard]] bool duplicateKeyFound() const noexcept { return duplicateKeyFound_; }

  private:
    void value(std::size_t depth);
    void array(std::size_t depth);
    void object(std::size_t depth);
    [[nodiscard]] std::string_view stringToken();

    std::string_view bytes_;
    std::size_t position_ = 0;
    bool duplicateKeyFound_ = false;
};

} // namespace tavrix
