#pragma once
// A strict pull reader over one JSON text, for decoders that know the shape they expect and
// want their values without building a document first. It accepts the standard JSON the strict
// scanner accepts (valid UTF-8 and escapes in strings, numbers within the double range,
// nesting within `maximumDepth`), refuses a leading byte-order mark, and wants one value
// followed only by blanks (`finish`). Object keys come out in text order; noticing a repeated
// key is the caller's part, except inside `value`, which refuses repeats itself.
//
// Any departure from the grammar, or a call that does not fit what comes next, fails with
// StrictJSONReaderError::malformed. The reader borrows the text; it must outlive the reader.
//
// `Members` keeps the book of one object read key by key against a fixed list of names: which
// names came, which came twice, and which required one is missing; what each of those means is
// the decoder's to say.

#include "runtime/foundation/Error.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(StrictJSONReaderError, malformed)

class StrictJSONReader {
  public:
    enum class Kind { object, array, string, number, boolean, null };

    struct Number {
        std::string_view token; // as written; finite as a double
        bool integer = false;   // neither fraction nor exponent
    };

    StrictJSONReader(std::string_view text, std::size_t maximumDepth);

    // The kind of the value that comes next.
    [[nodiscard]] Kind peek();

    void beginObject();
    // The key of the next member, positioned at its value (the view lasts until the next call),
    // or nothing once past the closing brace.
    [[nodiscard]] std::optional<std::string_view> nextKey();

    void beginArray();
    // True when another element follows (positioned at it); false once past the closing bracket.
    [[nodiscard]] bool nextElement();

    // A string value, its escapes decoded, into `out` (replacing what it held).
    void readString(std::string& out);
    [[nodiscard]] std::string string();
    [[nodiscard]] Number number();
    [[nodiscard]] bool boolean();
    // Consumes a null when one comes next.
    [[nodiscard]] bool skipNull();
    // The next value as a document; a key repeated within one of its objects is malformed.
    [[nodiscard]] nlohmann::json value();

    // Only blanks may follow, and every container must be closed.
    void finish();

    // Converts a number token the way a JSON document holds it: an integer token within 64
    // bits as that integer, anything else as the nearest double.
    [[nodiscard]] static std::optional<std::int64_t> int64(const Number& number);
    [[nodiscard]] static double toDouble(const Number& number);

    template <std::size_t N>
    class Members;

  private:
    struct Level {
        char closer;
        bool first;
    };

    [[noreturn]] static void malformed();
    void skipBlanks() noexcept;
    void open(char opener, char closer);
    // Past a comma (true) or past the closer of the innermost container (false).
    bool advance(char closer);
    // From the opening quote to past the closing one. Returns the content when it holds no
    // escape (also copied into `decoded` when `copyPlain`); otherwise `decoded` receives it.
    std::optional<std::string_view> scanString(std::string& decoded, bool copyPlain);

    const char* p_;
    const char* end_;
    std::size_t maximumDepth_;
    std::vector<Level> levels_;
    std::string key_;
};

// The members met so far in one object, against `names` (at most 64), of which the first
// `required` must all come. A key outside the names is told apart as `other` and remembered, so
// that a decoder refusing any key met twice refuses a repeated unknown key as well. The names
// are borrowed: they must outlive the book (a constant list does).
template <std::size_t N>
class StrictJSONReader::Members {
  public:
    static_assert(N <= 64, "one bit a name");

    // The index of a key that is none of the names.
    static constexpr std::size_t other = N;

    struct Met {
        std::size_t index; // among the names, or `other`
        bool again;        // the same key came before in this object
    };

    explicit Members(const std::array<std::string_view, N>& names, std::size_t required = N) noexcept
        : names_(names), required_(std::min(required, N)) {}
    Members(const std::array<std::string_view, N>&& names, std::size_t required = N) = delete;

    // Marks `key` met.
    [[nodiscard]] Met see(std::string_view key) {
        for (std::size_t index = 0; index < N; ++index) {
            if (names_[index] != key) continue;
            const std::uint64_t bit = std::uint64_t{1} << index;
            const bool again = (seen_ & bit) != 0;
            seen_ |= bit;
            return {index, again};
        }
        if (std::find(others_.begin(), others_.end(), key) != others_.end()) return {other, true};
        others_.emplace_back(key);
        return {other, false};
    }

    [[nodiscard]] bool has(std::size_t index) const noexcept {
        return index < N && (seen_ & (std::uint64_t{1} << index)) != 0;
    }

    // The first of the required names that has not come; nothing once all have.
    [[nodiscard]] std::optional<std::string_view> missing() const noexcept {
        for (std::size_t index = 0; index < required_; ++index) {
            if (!has(index)) return names_[index];
        }
        return std::nullopt;
    }

    [[nodiscard]] bool complete() const noexcept { return !missing(); }

  private:
    const std::array<std::string_view, N>& names_;
    std::size_t required_;
    std::uint64_t seen_ = 0;
    std::vector<std::string> others_;
};

} // namespace tavrix
