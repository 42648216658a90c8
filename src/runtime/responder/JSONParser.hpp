#pragma once
// The strict JSON parser of the responder verifier: one forward pass into a JSONValue tree.
// Integers must fit 64 signed bits; fractions and exponents are admitted only when asked for,
// and then kept as their text. Every string is decoded (raw control bytes refused first),
// member names repeat within an object neither byte for byte nor after NFC, and values nest
// at most 128 deep. Failures are invalidContract carrying the code as message
// ("json_nesting_limit", "duplicate_json_key", ...). A single-use cursor: one parser per
// document.
#include "runtime/responder/JSONValue.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tavrix {

class JSONParser {
  public:
    static constexpr std::size_t maximumDepth = 128;

    explicit JSONParser(std::string_view data, bool allowsNumberLiterals = false)
        : data_(data), allowsNumberLiterals_(allowsNumberLiterals) {}

    // The one value of the document; only white space may follow it.
    [[nodiscard]] JSONValue parse();

    // Leaves the string value at `path` (member names from the top-level object down) where
    // it is in the document when it holds no escape: it is checked as usual, `*found` views its
    // text and the tree holds "" in its place. An escaped one is decoded into the tree as usual.
    // The path and the document must outlive the parse.
    JSONParser& leavingInPlace(std::span<const std::string_view> path, std::optional<std::string_view>* found) {
        inPlacePath_ = path;
        inPlaceFound_ = found;
        return *this;
    }

  private:
    [[noreturn]] static void failWith(const char* code);
    void skipWhitespace() noexcept;
    [[nodiscard]] bool atEnd() const noexcept { return position_ >= data_.size(); }
    [[nodiscard]] char peek() const noexcept { return data_[position_]; }
    void expect(char c);
    [[nodiscard]] bool consumeIf(char c) noexcept;
    void consume(std::string_view literal);
    [[nodiscard]] JSONValue parseValue(std::size_t depth);
    [[nodiscard]] JSONValue parseObject(std::size_t depth);
    [[nodiscard]] JSONValue parseArray(std::size_t depth);
    [[nodiscard]] std::string parseString(std::optional<std::string_view>* inPlace = nullptr);
    [[nodiscard]] JSONValue parseInteger();

    std::string_view data_;
    bool allowsNumberLiterals_;
    std::size_t position_ = 0;
    std::span<const std::string_view> inPlacePath_;
    std::optional<std::string_view>* inPlaceFound_ = nullptr;
    // How many names of the in-place path the members being parsed are below; `offPath` when
    // the value is not on it.
    static constexpr std::size_t offPath = static_cast<std::size_t>(-1);
    std::size_t inPlaceLevel_ = 0;
};

} // namespace tavrix
