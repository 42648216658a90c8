#pragma once
// The strict JSON parser of the responder verifier: one forward pass into a JSONValue tree.
// Integers must fit 64 signed bits; fractions and exponents are admitted only when asked for,
// and then kept as their text. Every string is decoded (raw control bytes refused first),
// member names repeat within an object neither byte for byte nor after NFC, and values nest
// at most 128 deep. Failures are invalidContract carrying the code as message
// ("json_nesting_limit", "duplicate_json_key", ...). A single-use cursor: one parser per
// document.
#include "responder/JSONValue.hpp"

#include <cstddef>
#include <string_view>

namespace tavrix {

class JSONParser {
public:
    static constexpr std::size_t maximumDepth = 128;

    explicit JSONParser(std::string_view data, bool allowsNumberLiterals = false)
        : data_(data), allowsNumberLiterals_(allowsNumberLiterals) {}

    // The one value of the document; only white space may follow it.
    [[nodiscard]] JSONValue parse();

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
    [[nodiscard]] std::string parseString();
    [[nodiscard]] JSONValue parseInteger();

    std::string_view data_;
    bool allowsNumberLiterals_;
    std::size_t position_ = 0;
};

} // namespace tavrix
