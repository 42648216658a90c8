// Compiles each pattern twice, once to search inside a subject and once to match all of it, and
// runs the two forms through PCRE2. The match functions share run(), which folds errors into "no
// match", and make their own match data for each call, so a const Regex holds no state of a
// running match. allMatches() repeats firstMatch() from a moving offset. matchesAnchored() adds a
// process-wide cache of compiled patterns in front of matches().
#define PCRE2_CODE_UNIT_WIDTH 8
#include "runtime/foundation/Regex.hpp"

#include <map>
#include <mutex>
#include <pcre2.h>
#include <stdexcept>

namespace tavrix {

// Owns both compiled forms. Either may still be null when a compile throws in the Regex
// constructor; pcre2_code_free() accepts null, so the destructor needs no test.
struct Regex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_code* whole = nullptr;
    ~Compiled() {
        pcre2_code_free(code);
        pcre2_code_free(whole);
    }
};

namespace {
// Returns a code the caller must free, or throws with PCRE2's own message and the offset at which
// it gave up; never returns null.
pcre2_code* compile(std::string_view pattern, uint32_t flags) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("bad regular expression at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    return code;
}
} // namespace

Regex::Regex(std::string_view pattern, unsigned options) : compiled_(std::make_unique<Compiled>()) {
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options & caseInsensitive) flags |= PCRE2_CASELESS;
    // PCRE2 ignores DOLLAR_ENDONLY when MULTILINE is set; it is taken out so that the flags say
    // what holds.
    if (options & multiline) flags = (flags & ~PCRE2_DOLLAR_ENDONLY) | PCRE2_MULTILINE;
    // Multi-line patterns count any line ending (CR, LF, CRLF, NEL, LS, PS).
    const std::string prefix = (options & multiline) ? "(*ANY)" : "";
    compiled_->code = compile(prefix + std::string(pattern), flags);
    // The newline prefix counts only at the very start of a pattern, so it stays outside the
    // group. ENDANCHORED makes the matcher go on past a match that stops early: "a|ab" on "ab"
    // first finds "a", which ends at 1, then tries "ab" and succeeds.
    compiled_->whole = compile(prefix + "(?:" + std::string(pattern) + ")", flags | PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {
// Frees the match data on every way out of a match function, also when copying a group throws. It
// is sized from the pattern, with room for all its groups.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (data == nullptr) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
};

int run(const pcre2_code* code, std::string_view subject, std::size_t from, pcre2_match_data* data) {
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data, nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        // Invalid UTF-8 subjects and resource limits count as no match.
        return PCRE2_ERROR_NOMATCH;
    }
    return rc;
}
} // namespace

bool Regex::matches(std::string_view subject) const {
    MatchData md(compiled_->code);
    return run(compiled_->code, subject, 0, md.data) >= 0;
}

bool Regex::matchesWhole(std::string_view subject) const {
    MatchData md(compiled_->whole);
    return run(compiled_->whole, subject, 0, md.data) >= 0;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view subject, std::size_t from) const {
    // An offset equal to the size is allowed: an empty match can still be found at the end.
    if (from > subject.size()) return std::nullopt;
    MatchData md(compiled_->code);
    const int rc = run(compiled_->code, subject, from, md.data);
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    const uint32_t pairs = pcre2_get_ovector_count(md.data);
    Match m;
    m.begin = ov[0];
    m.end = ov[1];
    // Goes over all groups of the pattern, not just those that took part, so a group's index in
    // `groups` is its number. "(a)|(b)" on "b" gives "b", nullopt, "b".
    for (uint32_t i = 0; i < pairs; ++i) {
        if (ov[2 * i] == PCRE2_UNSET) {
            m.groups.emplace_back(std::nullopt);
        } else {
            m.groups.emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
        }
    }
    return m;
}

std::vector<Regex::Match> Regex::allMatches(std::string_view subject) const {
    std::vector<Match> out;
    std::size_t from = 0;
    // The whole subject is passed each time, so lookbehind and "^" still see the text before
    // `from`. "a*" on "baab" gives 0-0, 1-3, 3-3 and 4-4; the last empty match moves `from` to 5,
    // past the size, which ends the loop.
    while (from <= subject.size()) {
        auto m = firstMatch(subject, from);
        if (!m) break;
        from = m->end;
        if (m->end == m->begin) {
            // Step over one whole UTF-8 character after an empty match.
            ++from;
            while (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80)
                ++from;
        }
        out.push_back(std::move(*m));
    }
    return out;
}

bool matchesAnchored(std::string_view pattern, std::string_view subject) {
    // Never destroyed: a worker still checking a document while the process exits must not
    // find the cache gone.
    static auto* const mutex = new std::mutex;
    static auto* const cache = new std::map<std::string, std::shared_ptr<Regex>, std::less<>>;
    std::shared_ptr<Regex> regex;
    {
        // Compiling under the lock keeps two threads from compiling the same pattern. Matching
        // runs after the lock is released, so a slow match holds up no other caller. A pattern
        // that fails to compile throws before anything is put into the cache.
        std::lock_guard lock(*mutex);
        auto it = cache->find(pattern);
        if (it == cache->end()) {
            it = cache->emplace(std::string(pattern), std::make_shared<Regex>(pattern)).first;
        }
        regex = it->second;
    }
    return regex->matches(subject);
}

} // namespace tavrix
