// Compiled alone, not in a unity batch: it reads pcre2.h with 16-bit code units, the rest of the library with 8.
#include "runtime/broker/NativePrivacySession.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

// Has to come before pcre2.h is read: the header uses it to map generic names such as
// pcre2_compile to the 16-bit functions, so that match offsets are UTF-16 offsets and need no
// conversion.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <pcre2.h>
#include <stdexcept>
#include <utility>

namespace tavrix {

namespace {

using Failure = NativePrivacyPolicyError;

// Upper bound for maxChars, checked in the constructor.
constexpr std::int64_t maximumBudget = 1'000'000;
// Kept in lower case because countReserved() lowers the text, not this constant, before comparing.
constexpr std::u16string_view reservedText = u"tavrix_";

// ICU's "\w" (letters, marks, decimal digits, connector punctuation, ZWNJ and ZWJ),
// spelled out for PCRE2, whose own "\w" differs.
constexpr std::string_view icuWordClass = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";

// "[\w" inside a class becomes the class's members; a bare "\w" becomes a bracketed class.
std::string withIcuWord(std::string_view pattern) {
    // Copies the pattern and tracks whether the position is inside a bracketed class. Escapes are
    // taken as pairs, so the "\[" that opens the token pattern does not count as the start of a
    // class. "[\w.+-]" becomes "[", the members of icuWordClass, then ".+-]".
    std::string out;
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'w') {
                out += inClass ? std::string(icuWordClass) : "[" + std::string(icuWordClass) + "]";
            } else {
                out += pattern.substr(i, 2);
            }
            ++i;
            continue;
        }
        if (c == '[' && !inClass)
            inClass = true;
        else if (c == ']' && inClass)
            inClass = false;
        out += c;
    }
    return out;
}

constexpr std::string_view emailPattern =
    R"((?i)(?<![\w.+-])[\w.!#$%&'*+/=?^`{|}~-]+@[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+(?![\w-]))";
// Takes either +82 with an optional 0, or a plain 0, then the area or mobile prefix.
// "010-0000-0000" is read as 0, 10, 0000, 0000. The digit checks at both ends keep it from
// matching part of a longer run of digits.
constexpr std::string_view koreanPhonePattern =
    R"((?<!\d)(?:(?:\+82[-. ]?0?)|0)(?:10|1[16789]|2|[3-6][1-5])[-. ]?\d{3,4}[-. ]?\d{4}(?!\d))";
// Must agree with the text that token() builds: upper-case TAVRIX_ and two groups of 32 lower-case
// hex digits. It is case-sensitive, while countReserved() is not, and restore() relies on that
// difference to notice altered tokens.
constexpr std::string_view tokenPattern = R"(\[\[TAVRIX_[0-9a-f]{32}_[0-9a-f]{32}\]\])";

// Owns one compiled expression. Copying is disabled because two owners would free the same code
// twice.
class Pattern {
  public:
    explicit Pattern(std::string_view icuPattern) {
        const std::string source = withIcuWord(icuPattern);
        int error = 0;
        PCRE2_SIZE offset = 0;
        const std::u16string units(source.begin(), source.end()); // the patterns are ASCII
        // PCRE2_UTF makes surrogate pairs count as one character, and PCRE2_UCP gives \d and the
        // case rules their Unicode meaning.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(units.data()), units.size(), PCRE2_UTF | PCRE2_UCP, &error,
                              &offset, nullptr);
        // The destructor does not run when a constructor throws, but here there is no compiled
        // code to free.
        if (code_ == nullptr) throw std::invalid_argument("privacy pattern does not compile: " + source);
    }
    ~Pattern() { pcre2_code_free(code_); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Every match, left to right, without overlap, as (start, length) in UTF-16 units.
    [[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> matches(const std::u16string& text) const {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        const std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        if (!data) throw std::bad_alloc();
        std::size_t from = 0;
        // An offset equal to the length is still a legal place to start a search, also for empty
        // text.
        while (from <= text.size()) {
            // The whole text is passed with a start offset, not a shortened copy, so the
            // look-behinds can see the characters before `from`. PCRE2_NO_UTF_CHECK requires
            // well-formed UTF-16, which toUtf16() delivers.
            const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                                       PCRE2_NO_UTF_CHECK, data.get(), nullptr);
            if (rc == PCRE2_ERROR_NOMATCH) break;
            // Other negative results, such as an exceeded match limit, must not pass for "nothing
            // found", or sensitive text would go out unreplaced.
            if (rc < 0) throw std::runtime_error("privacy pattern match failed");
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
            const std::size_t start = ovector[0];
            const std::size_t end = ovector[1];
            if (end == start) { // not produced by these patterns; step over one character
                // A high surrogate is skipped together with its partner, so the next search does
                // not start inside a pair.
                from = end + (end < text.size() && (text[end] & 0xFC00) == 0xD800 ? 2 : 1);
                continue;
            }
            found.emplace_back(start, end - start);
            from = end;
        }
        return found;
    }

  private:
    pcre2_code* code_ = nullptr;
};

struct Patterns {
    Pattern email{emailPattern};
    Pattern koreanPhone{koreanPhonePattern};
    Pattern token{tokenPattern};
};

const Patterns& patterns() {
    // Built on the first call; initialization of a local static is thread-safe in C++.
    static const Patterns compiled;
    return compiled;
}

// Valid UTF-8 text as UTF-16 code units.
std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    // The byte count is enough: one to three UTF-8 bytes give one unit, and four bytes give two.
    out.reserve(text.size());
    // Text that does not decode gives an empty result, so callers pass text that is already valid.
    for (const char32_t scalar : unicode::decode(text).value_or(std::u32string())) {
        if (scalar >= 0x10000) {
            // U+1F600 leaves v = 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits
            // 0x200 give 0xDE00.
            const char32_t v = scalar - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(scalar));
        }
    }
    return out;
}

// Well-formed UTF-16 (every piece handled here is cut at scalar boundaries) as UTF-8.
std::string toUtf8(std::u16string_view units) {
    std::u32string scalars;
    scalars.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if ((unit & 0xFC00) == 0xD800 && i + 1 < units.size() && (units[i + 1] & 0xFC00) == 0xDC00) {
            // Undoes the split in toUtf16(): 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            scalars.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            // A surrogate without its partner has no UTF-8 form, so it becomes the replacement
            // character.
            scalars.push_back((unit & 0xF800) == 0xD800 ? U'\uFFFD' : static_cast<char32_t>(unit));
        }
    }
    return unicode::encode(scalars);
}

// The NFC form of `text`; bytes that are not UTF-8 become U+FFFD first, as the
// platform does when it turns bytes into a string.
std::string composed(const std::string& text) {
    if (auto result = unicode::nfc(text)) return *result;
    std::u32string scalars;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 1;
        // Looks for the shortest valid sequence of one to four bytes at i, without reading past
        // the end.
        while (length <= 4 && i + length <= text.size() && !unicode::isValidUtf8(text.substr(i, length)))
            ++length;
        // False when no length was valid. Then one byte is replaced and the scan resumes at the
        // next: the bytes 41 FF 42 become "A", U+FFFD, "B".
        if (length <= 4 && i + length <= text.size()) {
            scalars += unicode::decode(text.substr(i, length)).value();
            i += length;
        } else {
            scalars.push_back(U'\uFFFD');
            ++i;
        }
    }
    return unicode::nfc(unicode::encode(scalars)).value();
}

// Changes ASCII letters only, so the result does not depend on a locale and each unit keeps its
// position.
char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// Occurrences of "tavrix_" in any letter case, left to right, without overlap.
std::size_t countReserved(const std::u16string& text) {
    std::size_t count = 0;
    // Adding to i instead of subtracting from the size avoids wrap-around when the text is shorter
    // than the reserved word.
    for (std::size_t i = 0; i + reservedText.size() <= text.size();) {
        bool match = true;
        for (std::size_t k = 0; k < reservedText.size() && match; ++k) {
            match = asciiLower(text[i + k]) == reservedText[k];
        }
        if (match) {
            ++count;
            i += reservedText.size();
        } else {
            ++i;
        }
    }
    return count;
}

// 32 lower-case hex digits from a fresh random UUID.
std::string randomHex32() {
    // A UUID's text has 36 characters; without its four hyphens, 32 are left. Lower case is needed
    // because tokenPattern accepts no other.
    std::string text = Uuid::random().lowercaseString();
    std::erase(text, '-');
    return text;
}

// The privacy settings' rules for protected values; returns their NFC forms.
std::vector<std::u16string> validatedValues(const std::vector<std::string>& values) {
    // Runs first, because the unchecked value() below relies on values that have an NFC form.
    NativePrivacyPolicyStore::validateProtectedValues(values);
    std::vector<std::u16string> result;
    result.reserve(values.size());
    for (const auto& value : values)
        result.push_back(toUtf16(unicode::nfc(value).value()));
    return result;
}

// A half-open range: end() is the first offset after the piece.
struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
    [[nodiscard]] std::size_t end() const { return start + length; }
};

// Overlapping spans become one; spans that merely touch stay apart.
std::vector<Span> merge(std::vector<Span> candidates) {
    // At the same start the longer span comes first. The order by start lets the loop below
    // compare each span with the last merged one alone.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.length > b.length;
    });
    std::vector<Span> merged;
    for (const auto& next : candidates) {
        // Start 2, length 5 and start 4, length 6 overlap because 4 < 7; the result has start 2
        // and length 10 - 2 = 8. A span that starts at 7 would stay separate from the first.
        if (!merged.empty() && next.start < merged.back().end()) {
            auto& current = merged.back();
            current.length = std::max(current.end(), next.end()) - current.start;
        } else {
            merged.push_back(next);
        }
    }
    return merged;
}

} // namespace

double NativePrivacySession::systemUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

NativePrivacySession::NativePrivacySession(const std::vector<std::string>& protectedValues, std::int64_t maxChars,
                                           double lifetimeSeconds, TimeSource clock)
    : maxChars_(maxChars), lifetimeSeconds_(lifetimeSeconds), clock_(std::move(clock)) {
    auto values = validatedValues(protectedValues);
    const double now = clock_();
    // Checked before any random namespace is made or values are stored in the session.
    if (maxChars < 1 || maxChars > maximumBudget || !std::isfinite(lifetimeSeconds) || !(lifetimeSeconds > 0) ||
        !std::isfinite(now)) {
        fail(Failure::invalidSettings);
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
    protectedValues_ = std::move(values);
    // Makes tokens of different sessions differ, so a token from another session fails the lookup
    // in restore().
    namespace_ = randomHex32();
    createdAt_ = now;
    (void)patterns(); // compile once, before the first exchange
}

NativePrivacySession::~NativePrivacySession() { close(); }

// Can be called repeatedly; the destructor calls it again after an explicit close.
void NativePrivacySession::close() noexcept {
    valueToToken_.clear();
    tokenToValue_.clear();
    protectedValues_.clear();
    usedChars_ = 0;
    closed_ = true;
}

void NativePrivacySession::closeAndFail(NativePrivacyPolicyError error) {
    // The maps are emptied before the exception leaves, so a caller that catches it finds a closed
    // session.
    close();
    fail(error);
}

void NativePrivacySession::ensureOpen() {
    if (closed_) fail(Failure::sessionClosed);
    const double now = clock_();
    // The end of the lifetime is exclusive: created at 100 with 30 seconds, the session is open at
    // 129.9 and closed at 130. A clock that runs backwards or gives no finite value also closes
    // it.
    if (!std::isfinite(now) || now < createdAt_ || !(now - createdAt_ < lifetimeSeconds_)) {
        closeAndFail(Failure::sessionClosed);
    }
}

std::u16string NativePrivacySession::accept(const std::string& text) {
    ensureOpen();
    auto units = toUtf16(composed(text));
    // The limit applies to the composed text, which can differ in length from the input.
    // usedChars_ does not exceed maxChars_, so the subtraction cannot go negative: with 40 of 100
    // used, 60 units pass and 61 close the session.
    if (static_cast<std::int64_t>(units.size()) > maxChars_ - usedChars_) closeAndFail(Failure::textLimitExceeded);
    usedChars_ += static_cast<std::int64_t>(units.size());
    return units;
}

// Checks the lifetime again, since it may have ended during the replacement, and charges the
// output on top of the input. A 16-unit e-mail address that becomes a 76-unit token uses 92 units.
std::string NativePrivacySession::finish(const std::u16string& result) {
    ensureOpen();
    if (static_cast<std::int64_t>(result.size()) > maxChars_ - usedChars_) closeAndFail(Failure::textLimitExceeded);
    usedChars_ += static_cast<std::int64_t>(result.size());
    return toUtf8(result);
}

// The two maps are kept as inverses of each other: a known piece returns its existing token, and a
// new piece is entered in both. The reference stays valid until the maps are cleared.
const std::u16string& NativePrivacySession::token(const std::u16string& piece) {
    if (const auto found = valueToToken_.find(piece); found != valueToToken_.end()) return found->second;
    std::u16string made;
    do {
        made = toUtf16("[[TAVRIX_" + namespace_ + "_" + randomHex32() + "]]");
    } while (tokenToValue_.contains(made));
    // Stores a copy of the token first, because the next line moves it away.
    tokenToValue_.emplace(made, piece);
    return valueToToken_.emplace(piece, std::move(made)).first->second;
}

std::string NativePrivacySession::protect(const std::string& text) {
    std::u16string units = accept(text);
    // Existing reserved text could be mistaken for a token in the reply and would upset the count
    // that restore() compares.
    if (countReserved(units) != 0) closeAndFail(Failure::reservedToken);

    std::vector<Span> candidates;
    for (const auto& value : protectedValues_) {
        // Advancing by one unit also finds overlapping occurrences: "aa" in "aaa" is found at 0
        // and 1, and merge() turns both into one span of 3. The comparison is exact, including
        // case.
        for (auto at = units.find(value); at != std::u16string::npos; at = units.find(value, at + 1)) {
            candidates.push_back({at, value.size()});
        }
    }
    for (const auto* pattern : {&patterns().email, &patterns().koreanPhone}) {
        for (const auto& [start, length] : pattern->matches(units))
            candidates.push_back({start, length});
    }
    const auto spans = merge(std::move(candidates));
    // Working from the last span to the first keeps the offsets of the remaining spans valid while
    // the text changes length.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        // The piece is the whole merged span, so it can be longer than the protected value that
        // was found in it.
        const std::u16string replacement = token(units.substr(span->start, span->length));
        units.replace(span->start, span->length, replacement);
    }
    return finish(units);
}

std::string NativePrivacySession::restore(const std::string& text) {
    std::u16string units = accept(text);
    const std::size_t reserved = countReserved(units);
    // Text without tokens is still charged a second time, as output.
    if (reserved == 0) return finish(units);

    const auto tokens = patterns().token.matches(units);
    // A valid token holds the reserved word exactly once, so both counts agree unless some
    // occurrence is damaged, for example by a changed letter case.
    if (tokens.size() != reserved) closeAndFail(Failure::malformedToken);
    // Every token is looked up before the first replacement, so at() below cannot fail.
    for (const auto& [start, length] : tokens) {
        if (!tokenToValue_.contains(units.substr(start, length))) closeAndFail(Failure::unknownToken);
    }
    for (auto match = tokens.rbegin(); match != tokens.rend(); ++match) {
        const std::u16string piece = tokenToValue_.at(units.substr(match->first, match->second));
        units.replace(match->first, match->second, piece);
    }
    return finish(units);
}

} // namespace tavrix
