/*
 * Builds an nlohmann::json tree from JSON text that has already passed a strict scan, in one
 * recursive descent. A single cursor moves forward through the text: value() picks a reader by the
 * first byte, and each reader leaves the cursor just past its token. Syntax errors are not looked
 * for, so text that was not scanned first could drive the cursor past the end. A number that
 * cannot be converted sets a flag, and document() then returns nothing in place of the tree.
 */
#include "runtime/json/ScannedJSONDocument.hpp"

#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/JSONStringDecoding.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace tavrix::ScannedJSONDocument {

namespace {

using JSON = nlohmann::json;

// Reads the text the scan accepted: every token is known to be well formed, so each is taken
// by its length alone.
class Builder {
  public:
    explicit Builder(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
        // The mark has to go before skipBlanks(), since value() would otherwise take its first
        // byte for the start of a number.
        if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;
    }

    std::optional<JSON> document() {
        skipBlanks();
        JSON result = value();
        // Looked at once, after the whole tree is built, so the readers need no failure path of
        // their own.
        if (underflow_) return std::nullopt;
        return result;
    }

  private:
    void skipBlanks() noexcept {
        while (p_ < end_ && JSONLexing::isBlank(*p_))
            ++p_;
    }

    JSON value() {
        // Reads without a bounds test: the scan guarantees that a token starts here. The literals
        // below are skipped by length, 4 bytes for true and null and 5 for false.
        switch (*p_) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            return JSON(string());
        case 't':
            p_ += 4;
            return JSON(true);
        case 'f':
            p_ += 5;
            return JSON(false);
        case 'n':
            p_ += 4;
            return JSON(nullptr);
        default:
            return number();
        }
    }

    JSON object() {
        JSON result(JSON::value_t::object);
        auto& members = result.get_ref<JSON::object_t&>();
        ++p_;
        skipBlanks();
        if (*p_ == '}') {
            ++p_;
            return result;
        }
        while (true) {
            std::string key = string();
            skipBlanks();
            ++p_; // ':'
            skipBlanks();
            JSON member = value();
            // Keys in order (a canonical document) go in at the end without a search.
            members.emplace_hint(members.end(), std::move(key), std::move(member));
            skipBlanks();
            // After a member only "}" or "," can follow, so one step consumes either, and anything
            // but "}" means another member.
            if (*p_++ == '}') return result;
            skipBlanks();
        }
    }

    JSON array() {
        JSON result(JSON::value_t::array);
        auto& elements = result.get_ref<JSON::array_t&>();
        ++p_;
        skipBlanks();
        if (*p_ == ']') {
            ++p_;
            return result;
        }
        while (true) {
            elements.push_back(value());
            skipBlanks();
            if (*p_++ == ']') return result;
            skipBlanks();
        }
    }

    // The string token at p_ (its opening quote), its escapes decoded.
    std::string string() {
        bool escaped = false;
        const std::size_t length = JSONLexing::stringContent(p_ + 1, end_, escaped);
        const std::string_view content(p_ + 1, length);
        // The 2 covers both quotes: for "ab" the length is 2 and the cursor moves 4 bytes.
        p_ += length + 2;
        if (!escaped) return std::string(content);
        return JSONStringDecoding::decode(content).value();
    }

    JSON number() {
        bool integer = false;
        const std::size_t length = JSONLexing::number(p_, end_, &integer);
        const char* const begin = p_;
        const char* const end = p_ + length;
        p_ = end;
        if (integer) {
            if (*begin == '-') {
                // The variable's type decides the JSON type: int64 here gives a number_integer,
                // uint64 below a number_unsigned. 18446744073709551616 fits neither and falls
                // through to the double.
                std::int64_t value = 0;
                if (const auto [at, error] = std::from_chars(begin, end, value); error == std::errc() && at == end)
                    return JSON(value);
            } else {
                std::uint64_t value = 0;
                if (const auto [at, error] = std::from_chars(begin, end, value); error == std::errc() && at == end)
                    return JSON(value);
            }
            // Beyond 64 bits: a double, as that reader makes it.
        }
        double value = 0;
        const auto [at, error] = std::from_chars(begin, end, value);
        // 1e-400 is out of range for from_chars and ends up here. The placeholder 0 returned below
        // never reaches the caller, as document() drops the tree.
        if (error != std::errc() || at != end) underflow_ = true;
        return JSON(value);
    }

    const char* p_;
    const char* end_;
    bool underflow_ = false;
};

} // namespace

std::optional<nlohmann::json> build(std::string_view text) { return Builder(text).document(); }

} // namespace tavrix::ScannedJSONDocument
