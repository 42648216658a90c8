/*
 * Checks a request together with a proposed reading of it, and turns them into a draft, then turns
 * a settled draft into a scope of permitted and denied paths. exactMatchProvenance finds where the
 * trimmed texts occur; prepare takes such spans, empties texts that have none, adds questions and
 * sets the status that scope later tests. Span offsets count Unicode scalars of the untrimmed
 * request, so the same request text must go to both calls. Equality and duplicate checks work on
 * NFC forms, while stored texts keep their own scalars. The helpers share no mutable state:
 * results are built in local copies, and a refusal leaves the caller's arguments unchanged.
 */
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

using Spans = std::vector<NativeIntentSourceSpan>;

// Marked noreturn because fail throws, so code after a call can rely on the tested condition being
// false.
[[noreturn]] void refuse(NativeIntentIntakeError code) { fail(code); }

// NFC form used as a comparison key. When nfc gives no value, the bytes themselves serve, so
// comparison still works on decoded records that never passed the text rule.
std::string canonical(std::string_view text) {
    auto composed = unicode::nfc(text);
    return composed ? std::move(*composed) : std::string(text);
}

// Equal bytes settle the common case without composing. Otherwise "é" as U+00E9 equals "e"
// followed by U+0301, since both compose to the same text.
bool sameText(const std::string& a, const std::string& b) { return a == b || canonical(a) == canonical(b); }

// The four-iterator form of std::equal makes lists of different length unequal instead of reading
// past the shorter one.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameText);
}

// The scalars of text that passed the text rule (so is valid UTF-8).
std::u32string scalars(std::string_view text) { return unicode::decode(text).value_or(std::u32string()); }

// Every start of `needle` in `haystack`, overlapping ones included, in ascending order; a
// Knuth-Morris-Pratt walk, so a request of one repeated letter costs no more than any other.
// Stops once more than `limit` starts are found.
std::vector<std::size_t> occurrences(std::u32string_view needle, std::u32string_view haystack, std::size_t limit) {
    std::vector<std::size_t> starts;
    const std::size_t m = needle.size();
    // An empty needle has no starts, which is how an empty field ends up with no spans.
    if (m == 0 || m > haystack.size()) return starts;
    // border[i] is the length of the longest proper prefix of the needle that also ends at
    // position i. For "abab" it is 0, 0, 1, 2.
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    // k is the number of needle scalars matched so far. On a mismatch it falls back through the
    // borders while i never moves back, which keeps the walk linear. For "aa" in "aaa", k reaches
    // 2 at i = 1 and again at i = 2, giving starts 0 and 1.
    for (std::size_t i = 0, k = 0; i < haystack.size(); ++i) {
        while (k > 0 && haystack[i] != needle[k])
            k = border[k - 1];
        if (haystack[i] == needle[k]) ++k;
        if (k == m) {
            starts.push_back(i + 1 - m);
            // Returning with limit + 1 starts lets the caller tell "too many" from "exactly the
            // limit".
            if (starts.size() > limit) return starts;
            // Continuing from the border instead of 0 is what finds overlapping matches. It also
            // brings k below m again before needle[k] is next read.
            k = border[k - 1];
        }
    }
    return starts;
}

// Converts starts to half-open scalar ranges. In "한글 app" the needle "app" gives start 3 and end
// 6, although it begins at byte 7. Scalars are compared without composing, so a precomposed "é"
// does not match a decomposed one in the request.
Spans spansOf(std::string_view needle, std::u32string_view request, std::size_t limit) {
    Spans spans;
    const auto scalarNeedle = scalars(needle);
    for (const std::size_t start : occurrences(scalarNeedle, request, limit)) {
        spans.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(start + scalarNeedle.size())});
    }
    return spans;
}

// A list field: the items' spans in item order; more than 16 in all is invalidProvenance.
Spans spansOf(const std::vector<std::string>& items, std::u32string_view request) {
    Spans spans;
    for (const auto& item : items) {
        // One item can bring back at most 17 spans, enough to trip the total below. The cap is on
        // the sum over items: 10 matches of one and 7 of another are refused. Items that overlap
        // in the request each count, so "log" and "login" both yield a span on the word "login".
        const auto found = spansOf(item, request, NativeIntentIntakeRuntime::maximumSpans);
        spans.insert(spans.end(), found.begin(), found.end());
        if (spans.size() > NativeIntentIntakeRuntime::maximumSpans) refuse(NativeIntentIntakeError::invalidProvenance);
    }
    return spans;
}

// The byte limit is tested first, so an oversized request is refused before any Unicode work. A
// blank request is refused as well. Trimming happens inside the check alone; the request is hashed
// and indexed untrimmed.
void requireRequest(std::string_view request) {
    if (request.size() > NativeIntentIntakeRuntime::maximumRequestBytes ||
        !NativeIntentIntakeRuntime::validText(request, false)) {
        refuse(NativeIntentIntakeError::invalidRequest);
    }
}

// Trims each item and refuses blanks and duplicates instead of dropping them. The set holds NFC
// keys, while the output keeps the item's own scalars, because the later search compares scalars
// exactly.
std::vector<std::string> normalizedItems(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& item : items) {
        auto text = unicode::trimWhiteSpaceAndNewlines(item);
        if (!NativeIntentIntakeRuntime::validText(text, false) || !seen.insert(canonical(text)).second) {
            refuse(NativeIntentIntakeError::invalidCandidate);
        }
        out.push_back(std::move(text));
    }
    return out;
}

// Unlike a list item, a single text may be blank. It then becomes the empty string, which isEmpty
// reads as "not given".
std::string normalizedText(const std::string& text) {
    auto out = unicode::trimWhiteSpaceAndNewlines(text);
    if (!NativeIntentIntakeRuntime::validText(out, true)) refuse(NativeIntentIntakeError::invalidCandidate);
    return out;
}

// List sizes are tested before any item is processed: 32 items pass, 33 are refused. The input is
// left as it was; callers work on the returned trimmed copy.
NativeIntentIntakeCandidate normalized(const NativeIntentIntakeCandidate& candidate) {
    if (candidate.deliverables.size() > NativeIntentIntakeRuntime::maximumListItems ||
        candidate.prohibitedActions.size() > NativeIntentIntakeRuntime::maximumListItems) {
        refuse(NativeIntentIntakeError::invalidCandidate);
    }
    NativeIntentIntakeCandidate out;
    out.goal = normalizedText(candidate.goal);
    out.target = normalizedText(candidate.target);
    out.successSignal = normalizedText(candidate.successSignal);
    out.deliverables = normalizedItems(candidate.deliverables);
    out.prohibitedActions = normalizedItems(candidate.prohibitedActions);
    return out;
}

// Maps a name from `fields` to its member and returns a reference into the given object, so
// changes through it take effect there. An unmatched name falls through to successSignal, so a new
// field needs its own branch here, in isEmpty and in clear.
Spans& spansFor(std::string_view field, NativeIntentIntakeProvenance& provenance) {
    if (field == "goal") return provenance.goal;
    if (field == "deliverables") return provenance.deliverables;
    if (field == "target") return provenance.target;
    if (field == "prohibited_actions") return provenance.prohibitedActions;
    return provenance.successSignal;
}

// Expects a normalized candidate: a text of spaces alone counts as empty once it has been trimmed.
bool isEmpty(std::string_view field, const NativeIntentIntakeCandidate& candidate) {
    if (field == "goal") return candidate.goal.empty();
    if (field == "deliverables") return candidate.deliverables.empty();
    if (field == "target") return candidate.target.empty();
    if (field == "prohibited_actions") return candidate.prohibitedActions.empty();
    return candidate.successSignal.empty();
}

void clear(std::string_view field, NativeIntentIntakeCandidate& candidate) {
    if (field == "goal")
        candidate.goal.clear();
    else if (field == "deliverables")
        candidate.deliverables.clear();
    else if (field == "target")
        candidate.target.clear();
    else if (field == "prohibited_actions")
        candidate.prohibitedActions.clear();
    else
        candidate.successSignal.clear();
}

// Takes the provenance by value because spansFor needs a non-const object; the caller's spans stay
// untouched.
void validate(NativeIntentIntakeProvenance provenance, std::string_view request) {
    const auto requestScalars = scalars(request);
    const auto n = static_cast<std::int64_t>(requestScalars.size());
    for (const auto field : NativeIntentIntakeRuntime::fields) {
        const Spans& spans = spansFor(field, provenance);
        // The limit applies to each field separately, single texts included. exactMatchProvenance
        // caps just the two lists itself, so a goal found 17 times is first refused here.
        if (spans.size() > NativeIntentIntakeRuntime::maximumSpans) refuse(NativeIntentIntakeError::invalidProvenance);
        for (const auto& span : spans) {
            // Guarantees 0 <= start < end <= n before iterators are formed from the offsets below.
            // With five scalars, {3, 5} passes while {5, 5} and {4, 6} are refused.
            if (span.start < 0 || span.start >= span.end || span.end > n) refuse(NativeIntentIntakeError::invalidSpan);
            // A span has to cover at least one visible scalar; one lying wholly on spaces or line
            // breaks points at no text.
            const bool blank = std::all_of(requestScalars.begin() + span.start, requestScalars.begin() + span.end,
                                           [](char32_t c) { return unicode::isWhiteSpaceOrNewline(c); });
            if (blank) refuse(NativeIntentIntakeError::invalidSpan);
        }
    }
}

// Checks questions supplied by the caller. Each must name an entry of `fields`, have a non-blank
// text and offer two to eight choices. Several questions may name the same field.
void validate(const std::vector<NativeIntentClarifyingQuestion>& ambiguities) {
    if (ambiguities.size() > NativeIntentIntakeRuntime::maximumQuestions) {
        refuse(NativeIntentIntakeError::invalidAmbiguity);
    }
    for (const auto& question : ambiguities) {
        const auto& names = NativeIntentIntakeRuntime::fields;
        if (std::find(names.begin(), names.end(), question.field) == names.end() ||
            !NativeIntentIntakeRuntime::validText(question.question, false) || question.choices.size() < 2 ||
            question.choices.size() > 8) {
            refuse(NativeIntentIntakeError::invalidAmbiguity);
        }
        // Every choice is checked as text before any two are compared.
        std::vector<std::string> texts;
        for (const auto& choice : question.choices) {
            texts.push_back(unicode::trimWhiteSpaceAndNewlines(choice));
            if (!NativeIntentIntakeRuntime::validText(texts.back(), false)) {
                // A malformed choice reports invalidCandidate, a repeated one invalidAmbiguity.
                // With separate passes the malformed text wins: the choices "a", "a", "" give
                // invalidCandidate.
                refuse(NativeIntentIntakeError::invalidCandidate);
            }
        }
        std::set<std::string> seen;
        for (const auto& text : texts) {
            // Compared after trimming and in NFC, so "yes" and " yes" are duplicates. The question
            // itself keeps its choices as given.
            if (!seen.insert(canonical(text)).second) refuse(NativeIntentIntakeError::invalidAmbiguity);
        }
    }
}

// Exactly YYYY-MM-DDThh:mm:ssZ with fields in range: the shape is checked first, because the
// ISO 8601 reader also takes fractions and offsets.
std::string validatedTimestamp(const std::optional<std::string>& createdAt, const Clock& clock) {
    // The clock is read just in this case, so a given timestamp makes the result depend on the
    // arguments alone.
    if (!createdAt) return iso8601::format(clock.now());
    // In the pattern "d" stands for one ASCII digit and every other character for itself. A
    // fraction such as "00.5Z" already fails on length.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    const std::string& text = *createdAt;
    bool fits = text.size() == shape.size();
    // `fits` in the loop condition stops at the first mismatch and keeps text[i] from being read
    // when the lengths differ.
    for (std::size_t i = 0; fits && i < shape.size(); ++i) {
        fits = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    }
    // The pattern accepts any digits, so month 13 passes it; the parse is there to refuse such
    // values.
    if (!fits || !iso8601::parse(text)) refuse(NativeIntentIntakeError::invalidTimestamp);
    return text;
}

// --- scope drafts ---

struct IntentIntakePath {
    // The spelling given by the caller, which is what the scope draft hands back.
    std::string text;
    std::string composed; // NFC: equality, order and prefixes are taken on it
};

// Keeps the input order and refuses a repeated path instead of merging it. Two spellings with the
// same NFC form count as a repeat.
std::vector<IntentIntakePath> validUniquePaths(const std::vector<std::string>& paths) {
    std::vector<IntentIntakePath> out;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        if (!NativeScopePath::valid(path)) refuse(NativeIntentIntakeError::invalidRequest);
        IntentIntakePath entry{path, canonical(path)};
        if (!seen.insert(entry.composed).second) refuse(NativeIntentIntakeError::invalidRequest);
        out.push_back(std::move(entry));
    }
    return out;
}

void sortPaths(std::vector<IntentIntakePath>& paths) {
    // UTF-8 byte order is scalar order.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const IntentIntakePath& a, const IntentIntakePath& b) { return a.composed < b.composed; });
}

// `outer` + "/" begins `inner`, on whole user-perceived characters.
bool inside(const std::string& inner, const std::string& outer) {
    // The length test comes first so that inner[outer.size()] exists and something follows the
    // slash. "src/a" is inside "src"; "src2/a" is not, because its fourth character is "2", and
    // neither is "src/".
    if (inner.size() <= outer.size() + 1 || inner.compare(0, outer.size(), outer) != 0 || inner[outer.size()] != '/') {
        return false;
    }
    // The cut after the slash must not split a grapheme cluster. If a combining mark follows the
    // slash, it joins the slash: "a/" + U+0301 + "b" has 3 clusters, but its halves count 2 and 2,
    // so the answer is false. A failed count also gives false.
    const auto head = unicode::graphemeCount(std::string_view(inner).substr(0, outer.size() + 1));
    const auto tail = unicode::graphemeCount(std::string_view(inner).substr(outer.size() + 1));
    return head && tail && *head + *tail == unicode::graphemeCount(inner).value_or(0);
}

// Sorts its own copy, so the caller's order is kept, and returns original spellings in the order
// of their NFC forms.
std::vector<std::string> permitted(std::vector<IntentIntakePath> paths, const std::vector<IntentIntakePath>& deny) {
    sortPaths(paths);
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        const bool denied = std::any_of(deny.begin(), deny.end(), [&](const IntentIntakePath& d) {
            // Overlap counts in both directions. A path below a denied one is dropped, and so is a
            // path that contains a denied one, since allowing the parent would reach it. Allowing
            // "src" and "docs" while denying "src/gen" leaves just "docs".
            return d.composed == path.composed || inside(path.composed, d.composed) ||
                   inside(d.composed, path.composed);
        });
        if (!denied) kept.push_back(path.text);
    }
    return kept;
}

nlohmann::json spansJSON(const Spans& spans) {
    // Starting from an explicit array makes an empty list encode as [] and not null, which
    // intentIntakeArray would reject on reading.
    auto list = nlohmann::json::array();
    for (const auto& span : spans)
        list.push_back(span.toJSON());
    return list;
}

// The member `key`, which must be a list.
const nlohmann::json& intentIntakeArray(const nlohmann::json& json, std::string_view key) {
    const auto& list = JSONDecoding::required(json, key);
    if (!list.is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    return list;
}

// Offsets are taken without a range check, because the request needed for one is not at hand;
// prepare checks them against it.
Spans spansFromJSON(const nlohmann::json& json, std::string_view key) {
    const auto& list = intentIntakeArray(json, key);
    Spans spans;
    for (const auto& element : list)
        spans.push_back(NativeIntentSourceSpan::fromJSON(element));
    return spans;
}

} // namespace

// --- records ---

bool NativeIntentIntakeCandidate::operator==(const NativeIntentIntakeCandidate& other) const {
    return sameText(goal, other.goal) && sameTexts(deliverables, other.deliverables) &&
           sameText(target, other.target) && sameTexts(prohibitedActions, other.prohibitedActions) &&
           sameText(successSignal, other.successSignal);
}

// These keys are camel case, whereas the names in `fields`, used by questions and
// unresolvedFields, have underscores: "prohibitedActions" here, "prohibited_actions" there.
nlohmann::json NativeIntentIntakeCandidate::toJSON() const {
    return {{"goal", goal},
            {"deliverables", deliverables},
            {"target", target},
            {"prohibitedActions", prohibitedActions},
            {"successSignal", successSignal}};
}

// Nothing is trimmed or limited at this point; exactMatchProvenance and prepare each normalize the
// candidate they receive.
NativeIntentIntakeCandidate NativeIntentIntakeCandidate::fromJSON(const nlohmann::json& json) {
    NativeIntentIntakeCandidate candidate;
    candidate.goal = JSONDecoding::requiredString(json, "goal");
    candidate.deliverables = JSONDecoding::strings(JSONDecoding::required(json, "deliverables"), "deliverables");
    candidate.target = JSONDecoding::requiredString(json, "target");
    candidate.prohibitedActions =
        JSONDecoding::strings(JSONDecoding::required(json, "prohibitedActions"), "prohibitedActions");
    candidate.successSignal = JSONDecoding::requiredString(json, "successSignal");
    return candidate;
}

nlohmann::json NativeIntentSourceSpan::toJSON() const { return {{"start", start}, {"end", end}}; }

NativeIntentSourceSpan NativeIntentSourceSpan::fromJSON(const nlohmann::json& json) {
    // Braced initializers are evaluated left to right, so "start" is read, and fails, before
    // "end".
    return {JSONDecoding::int64(JSONDecoding::required(json, "start"), "start"),
            JSONDecoding::int64(JSONDecoding::required(json, "end"), "end")};
}

nlohmann::json NativeIntentIntakeProvenance::toJSON() const {
    return {{"goal", spansJSON(goal)},
            {"deliverables", spansJSON(deliverables)},
            {"target", spansJSON(target)},
            {"prohibitedActions", spansJSON(prohibitedActions)},
            {"successSignal", spansJSON(successSignal)}};
}

NativeIntentIntakeProvenance NativeIntentIntakeProvenance::fromJSON(const nlohmann::json& json) {
    (void)JSONDecoding::object(json);
    // Values are matched to members by position. All five have the same type, so a changed order
    // here or in the struct would still compile and silently swap fields.
    return {spansFromJSON(json, "goal"), spansFromJSON(json, "deliverables"), spansFromJSON(json, "target"),
            spansFromJSON(json, "prohibitedActions"), spansFromJSON(json, "successSignal")};
}

bool NativeIntentClarifyingQuestion::operator==(const NativeIntentClarifyingQuestion& other) const {
    return sameText(field, other.field) && sameText(question, other.question) && sameTexts(choices, other.choices);
}

nlohmann::json NativeIntentClarifyingQuestion::toJSON() const {
    return {{"field", field}, {"question", question}, {"choices", choices}};
}

NativeIntentClarifyingQuestion NativeIntentClarifyingQuestion::fromJSON(const nlohmann::json& json) {
    return {JSONDecoding::requiredString(json, "field"), JSONDecoding::requiredString(json, "question"),
            JSONDecoding::strings(JSONDecoding::required(json, "choices"), "choices")};
}

// Texts are equal up to canonical equivalence, but spans must agree offset for offset. Order
// matters in each list, including the unresolved fields and the questions.
bool NativeIntentIntakeDraft::operator==(const NativeIntentIntakeDraft& other) const {
    return sameText(schema, other.schema) && sameText(status, other.status) && sameText(requestID, other.requestID) &&
           sameText(projectID, other.projectID) && sameText(sourceRequestSHA256, other.sourceRequestSHA256) &&
           candidate == other.candidate && sourceSpans == other.sourceSpans &&
           sameTexts(unresolvedFields, other.unresolvedFields) && clarifyingQuestions == other.clarifyingQuestions &&
           sameText(createdAt, other.createdAt) && sameText(authority, other.authority) &&
           instructionIsGrant == other.instructionIsGrant && rawRequestPersisted == other.rawRequestPersisted &&
           planningStarted == other.planningStarted && executionStarted == other.executionStarted;
}

nlohmann::json NativeIntentIntakeDraft::toJSON() const {
    auto questions = nlohmann::json::array();
    for (const auto& question : clarifyingQuestions)
        questions.push_back(question.toJSON());
    return {{"schema", schema},
            {"status", status},
            {"requestID", requestID},
            {"projectID", projectID},
            {"sourceRequestSHA256", sourceRequestSHA256},
            {"candidate", candidate.toJSON()},
            {"sourceSpans", sourceSpans.toJSON()},
            {"unresolvedFields", unresolvedFields},
            {"clarifyingQuestions", std::move(questions)},
            {"createdAt", createdAt},
            {"authority", authority},
            {"instructionIsGrant", instructionIsGrant},
            {"rawRequestPersisted", rawRequestPersisted},
            {"planningStarted", planningStarted},
            {"executionStarted", executionStarted}};
}

NativeIntentIntakeDraft NativeIntentIntakeDraft::fromJSON(const nlohmann::json& json) {
    // Each flag has to be present as a boolean; the struct's false defaults never fill in for an
    // absent key.
    const auto flag = [&](std::string_view key) {
        return JSONDecoding::boolean(JSONDecoding::required(json, key), key);
    };
    NativeIntentIntakeDraft draft;
    // Schema, status and authority are stored as read, replacing the defaults, so a decoded draft
    // may hold any values. scope tests them before it uses the draft.
    draft.schema = JSONDecoding::requiredString(json, "schema");
    draft.status = JSONDecoding::requiredString(json, "status");
    draft.requestID = JSONDecoding::requiredString(json, "requestID");
    draft.projectID = JSONDecoding::requiredString(json, "projectID");
    draft.sourceRequestSHA256 = JSONDecoding::requiredString(json, "sourceRequestSHA256");
    draft.candidate = NativeIntentIntakeCandidate::fromJSON(JSONDecoding::required(json, "candidate"));
    draft.sourceSpans = NativeIntentIntakeProvenance::fromJSON(JSONDecoding::required(json, "sourceSpans"));
    draft.unresolvedFields =
        JSONDecoding::strings(JSONDecoding::required(json, "unresolvedFields"), "unresolvedFields");
    const auto& questions = intentIntakeArray(json, "clarifyingQuestions");
    for (const auto& question : questions) {
        draft.clarifyingQuestions.push_back(NativeIntentClarifyingQuestion::fromJSON(question));
    }
    draft.createdAt = JSONDecoding::requiredString(json, "createdAt");
    draft.authority = JSONDecoding::requiredString(json, "authority");
    draft.instructionIsGrant = flag("instructionIsGrant");
    draft.rawRequestPersisted = flag("rawRequestPersisted");
    draft.planningStarted = flag("planningStarted");
    draft.executionStarted = flag("executionStarted");
    return draft;
}

// --- operations ---

namespace NativeIntentIntakeRuntime {

bool validText(std::string_view text, bool allowEmpty) {
    // Invalid UTF-8 is refused before the trimming and cluster counting, which work on characters.
    if (!unicode::isValidUtf8(text)) return false;
    const auto inner = unicode::trimWhiteSpaceAndNewlines(text);
    // Blank text is decided here: it passes where a field may be left out and fails for requests,
    // list items, questions and choices.
    if (inner.empty()) return allowEmpty;
    for (const char ch : inner) {
        // char may be signed, in which case bytes of multi-byte characters would be negative and
        // wrongly fall below 0x20. Scanning bytes is enough, since every byte of a multi-byte
        // UTF-8 sequence is 0x80 or higher.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    // Each cluster holds at least one byte: a short text needs no counting.
    return inner.size() <= maximumCharacters ||
           unicode::graphemeCount(inner).value_or(maximumCharacters + 1) <= maximumCharacters;
}

// One letter or digit plus up to 127 further characters: 1 to 128 in all, never empty.
bool validIdentifier(std::string_view text) { return matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", text); }

NativeIntentIntakeProvenance exactMatchProvenance(std::string_view request,
                                                  const NativeIntentIntakeCandidate& candidate) {
    requireRequest(request);
    // The search uses trimmed texts, so outer spaces in a proposed goal do not prevent a match.
    const auto c = normalized(candidate);
    const auto requestScalars = scalars(request);
    // A text cannot start more often than the request has scalars, so with this limit the search
    // for a single text never stops early.
    const auto unbounded = requestScalars.size();
    NativeIntentIntakeProvenance provenance;
    provenance.goal = spansOf(c.goal, requestScalars, unbounded);
    provenance.deliverables = spansOf(c.deliverables, requestScalars);
    provenance.target = spansOf(c.target, requestScalars, unbounded);
    provenance.prohibitedActions = spansOf(c.prohibitedActions, requestScalars);
    provenance.successSignal = spansOf(c.successSignal, requestScalars, unbounded);
    return provenance;
}

NativeIntentIntakeDraft prepare(std::string_view requestID, std::string_view projectID, std::string_view request,
                                const NativeIntentIntakeCandidate& candidate,
                                const NativeIntentIntakeProvenance& provenance,
                                const std::vector<NativeIntentClarifyingQuestion>& ambiguities,
                                const std::optional<std::string>& createdAt, const Clock& clock) {
    // The order of checks decides which error is reported when several apply: identifiers,
    // request, candidate, spans, questions, and the timestamp last.
    if (!validIdentifier(requestID) || !validIdentifier(projectID)) refuse(NativeIntentIntakeError::invalidRequest);
    requireRequest(request);
    auto c = normalized(candidate);
    validate(provenance, request);
    auto p = provenance;
    validate(ambiguities);

    std::vector<std::string> unresolved;
    // A text with at least one span is kept. For a goal with a span, no deliverables and a target
    // without a span, the unresolved list becomes "deliverables", "target", and the target is
    // emptied.
    for (const auto field : fields) {
        const bool required = std::find(requiredFields.begin(), requiredFields.end(), field) != requiredFields.end();
        if (isEmpty(field, c)) {
            // An empty optional field is accepted as unspecified and raises no question; an empty
            // goal or deliverables list is unresolved.
            if (required) unresolved.emplace_back(field);
        } else if (spansFor(field, p).empty()) {
            // Text was proposed but has no place in the request. It is removed even when the field
            // is optional, so the draft does not carry it on as if the request had said it.
            unresolved.emplace_back(field);
            clear(field, c);
            spansFor(field, p).clear();
        }
    }

    // The caller's questions come first, then default ones in field order. The limit of 16 was
    // applied to the caller's list, so the draft may hold more.
    auto questions = ambiguities;
    for (const auto& field : unresolved) {
        // One question from the caller about a field is enough; the default is not added beside
        // it.
        const bool asked = std::any_of(questions.begin(), questions.end(),
                                       [&](const NativeIntentClarifyingQuestion& q) { return q.field == field; });
        if (!asked) {
            questions.push_back(
                {field, std::string(defaultQuestion), {std::string(chooseValue), std::string(keepUnspecified)}});
        }
    }

    NativeIntentIntakeDraft draft;
    draft.createdAt = validatedTimestamp(createdAt, clock);
    // Depends on the questions, not on the unresolved fields: an ambiguity about a fully matched
    // field also calls for user input. It must be read before `questions` is moved away below.
    draft.status = std::string(questions.empty() ? NativeIntentIntakeDraft::draftCandidate
                                                 : NativeIntentIntakeDraft::needsUserInput);
    draft.requestID = std::string(requestID);
    draft.projectID = std::string(projectID);
    // Hashes the request bytes exactly as passed, untrimmed, the same text the span offsets refer
    // to.
    draft.sourceRequestSHA256 = sha256Hex(request);
    draft.candidate = std::move(c);
    draft.sourceSpans = std::move(p);
    draft.unresolvedFields = std::move(unresolved);
    draft.clarifyingQuestions = std::move(questions);
    return draft;
}

NativeScopeDraft scope(const NativeIntentIntakeDraft& draft, std::string_view projectRoot,
                       const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                       const std::optional<std::vector<std::string>>& readSet,
                       const std::optional<std::vector<std::string>>& writeSet) {
    // All of these are tested because a draft can also come from fromJSON with any values. A draft
    // built by prepare passes once it has no questions.
    const bool settled = draft.schema == NativeIntentIntakeDraft::schemaValue &&
                         draft.status == NativeIntentIntakeDraft::draftCandidate && draft.authority == "none" &&
                         !draft.instructionIsGrant && !draft.planningStarted && !draft.executionStarted &&
                         !draft.rawRequestPersisted;
    if (!settled || !validIdentifier(projectRoot)) refuse(NativeIntentIntakeError::invalidRequest);
    const auto allowed = validUniquePaths(allow);
    auto denied = validUniquePaths(deny);
    // This test is also what permits dereferencing writeSet below, where just readSet is checked.
    if (readSet.has_value() != writeSet.has_value()) refuse(NativeIntentIntakeError::invalidRequest);
    std::optional<std::vector<IntentIntakePath>> reads;
    std::optional<std::vector<IntentIntakePath>> writes;
    if (readSet) {
        reads = validUniquePaths(*readSet);
        writes = validUniquePaths(*writeSet);
    }

    NativeScopeDraft result;
    result.projectRoot = std::string(projectRoot);
    result.allow = permitted(allowed, denied);
    // Sorting is for the output list; permitted gives the same result for any order of denied
    // paths.
    sortPaths(denied);
    for (const auto& path : denied)
        result.deny.push_back(path.text);
    // Given but empty sets still produce a file access record, with empty lists; absent sets
    // assign none. Both sets lose paths that overlap a denied one, by the same rule as the allow
    // list.
    if (reads) {
        NativeScopeFileAccess access;
        access.readSet = permitted(*reads, denied);
        access.writeSet = permitted(*writes, denied);
        result.fileAccess = std::move(access);
    }
    return result;
}

} // namespace NativeIntentIntakeRuntime
} // namespace tavrix
