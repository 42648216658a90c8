/*
 * Decides in one forward pass whether a text is well-formed JSON and which object key first
 * repeats, without building values. Each public call runs a fresh `Scanner`: `run` handles the
 * byte-order mark and both ends, and `value` recurses through `object` and `array`. The parsing
 * methods share one cursor, leave it just past what they accept, and return false to end the whole
 * scan. Objects stack their keys in `keys_` and compare their own share when they close.
 */
#include "runtime/json/StrictJSONScan.hpp"

#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/JSONStringDecoding.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace tavrix::StrictJSONScan {

namespace {

using JSONLexing::isBlank;

// `text` views either the scanned text or a string in `decoded_`, so a key must not outlive them;
// `offset` is the place of the opening quote.
struct Key {
    std::string_view text; // decoded
    std::size_t offset;
};

class Scanner {
  public:
    Scanner(std::string_view text, std::size_t maximumDepth)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), maximumDepth_(maximumDepth) {}

    // `wholeText`: only blanks may follow the value; otherwise anything may, and `length` says
    // where the value ends.
    Result run(bool wholeText) {
        Result result;
        // No JSON value starts with 0xEF, so a partial mark is refused at once. `begin_` stays
        // put, so `length` and key offsets count the three bytes of a full mark.
        if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
                static_cast<unsigned char>(p_[2]) != 0xBF) {
                return result;
            }
            p_ += 3;
            result.startsWithByteOrderMark = true;
        }
        skipBlanks();
        result.topLevelIsObject = p_ < end_ && *p_ == '{';
        if (!value(0)) return result;
        result.length = static_cast<std::size_t>(p_ - begin_);
        skipBlanks();
        result.syntaxValid = !wholeText || p_ == end_;
        // The key is copied because `duplicateKey_` may view a string in `decoded_`, which dies
        // with the scanner.
        if (result.syntaxValid && duplicateOffset_ != none) {
            result.firstDuplicate = Duplicate{duplicateOffset_, std::string(duplicateKey_)};
        }
        return result;
    }

  private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    void skipBlanks() noexcept {
        while (p_ < end_ && isBlank(*p_))
            ++p_;
    }

    // `depth` counts the containers already open around the value. With `maximumDepth_` 1, `[1]`
    // passes at depth 1 and the inner bracket of `[[1]]` is refused at depth 2; the limit also
    // bounds the recursion.
    bool value(std::size_t depth) {
        if (p_ >= end_) return false;
        switch (*p_) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            bool escaped = false;
            return string(escaped);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool literal(std::string_view word) noexcept {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // Where a container stands after its opening bracket or after one of its members.
    enum class Step { refused, more, closed };

    // Past the opening bracket of a container `depth` deep and the blanks after it: `closed`
    // (and past it) when `closer` follows at once.
    Step open(std::size_t depth, char closer) noexcept {
        if (depth > maximumDepth_) return Step::refused;
        ++p_;
        skipBlanks();
        if (p_ < end_ && *p_ == closer) {
            ++p_;
            return Step::closed;
        }
        return Step::more;
    }

    // After a member: past a comma and the blanks after it (`more`), or past `closer`.
    Step next(char closer) noexcept {
        skipBlanks();
        if (p_ >= end_) return Step::refused;
        if (*p_ == ',') {
            ++p_;
            skipBlanks();
            // A closer is not looked for after a comma, so `{"a":1,}` fails at the quote check in
            // `object`.
            return Step::more;
        }
        if (*p_ != closer) return Step::refused;
        ++p_;
        return Step::closed;
    }

    bool object(std::size_t depth) {
        if (const Step first = open(depth, '}'); first != Step::more) return first == Step::closed;
        // Keys of enclosing objects lie below `base`. In `{"a":{"b":1,"b":2}}` the inner object
        // has base 1, compares entries 1 and 2, then cuts the list back to the outer `a`.
        const std::size_t base = keys_.size();
        while (true) {
            if (p_ >= end_ || *p_ != '"') return false;
            const char* keyStart = p_;
            bool escaped = false;
            if (!string(escaped)) return false;
            std::string_view key(keyStart + 1, static_cast<std::size_t>(p_ - keyStart - 2));
            if (escaped) key = decoded_.emplace_back(decode(key));
            keys_.push_back(Key{key, static_cast<std::size_t>(keyStart - begin_)});
            skipBlanks();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skipBlanks();
            if (!value(depth)) return false;
            const Step step = next('}');
            if (step == Step::refused) return false;
            if (step == Step::closed) break;
        }
        noteDuplicates(base);
        keys_.resize(base);
        return true;
    }

    bool array(std::size_t depth) {
        if (const Step first = open(depth, ']'); first != Step::more) return first == Step::closed;
        while (true) {
            if (!value(depth)) return false;
            if (const Step step = next(']'); step != Step::more) return step == Step::closed;
        }
    }

    // Records the earliest key of the object [base, end) that repeats an earlier one.
    void noteDuplicates(std::size_t base) {
        const std::size_t count = keys_.size() - base;
        if (count < 2) return;
        if (count <= 12) {
            for (std::size_t i = base + 1; i < keys_.size(); ++i) {
                for (std::size_t j = base; j < i; ++j) {
                    if (keys_[i].text == keys_[j].text) {
                        record(keys_[i]);
                        break;
                    }
                }
            }
            return;
        }
        sorted_.assign(keys_.begin() + static_cast<std::ptrdiff_t>(base), keys_.end());
        // Ordering by text, then offset, puts equal keys side by side with the earliest first, so
        // an entry equal to its left neighbour is a repeat: `a` at 1, `b` at 7 and `a` at 13 sort
        // to 1, 13, 7, and 13 is recorded.
        std::sort(sorted_.begin(), sorted_.end(),
                  [](const Key& a, const Key& b) { return a.text != b.text ? a.text < b.text : a.offset < b.offset; });
        for (std::size_t i = 1; i < sorted_.size(); ++i) {
            if (sorted_[i].text == sorted_[i - 1].text) record(sorted_[i]);
        }
    }

    void record(const Key& key) {
        // Inner objects close before outer ones, so repeats do not arrive in text order. In
        // `{"a":1,"a":{"b":1,"b":2}}` offset 18 is recorded first, then replaced by 7.
        if (duplicateOffset_ == none || key.offset < duplicateOffset_) {
            duplicateOffset_ = key.offset;
            duplicateKey_ = key.text;
        }
    }

    // From the opening quote to just past the closing one; sets `escaped` when a backslash
    // occurs.
    bool string(bool& escaped) noexcept {
        ++p_;
        const std::size_t length = JSONLexing::stringContent(p_, end_, escaped);
        if (length == JSONLexing::refusedString) return false;
        p_ += length + 1;
        return true;
    }

    // A checked key's content (between the quotes) with its escapes decoded.
    static std::string decode(std::string_view raw) { return JSONStringDecoding::decode(raw).value(); }

    bool number() noexcept {
        const std::size_t length = JSONLexing::number(p_, end_);
        p_ += length;
        return length != 0;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::size_t maximumDepth_;
    std::vector<Key> keys_;
    std::vector<Key> sorted_;
    // A deque keeps its elements in place when more are appended; a growing vector would move them
    // and leave views of short strings in `keys_` dangling.
    std::deque<std::string> decoded_;
    std::size_t duplicateOffset_ = none;
    std::string_view duplicateKey_;
};

} // namespace

Result scan(std::string_view text, std::size_t maximumDepth) { return Scanner(text, maximumDepth).run(true); }

Result scanPrefix(std::string_view text, std::size_t maximumDepth) { return Scanner(text, maximumDepth).run(false); }

} // namespace tavrix::StrictJSONScan
