/*
 * Converts the canonical dictionary and the ledger between JSON text and structs, and checks both
 * against the dictionary's rules. Reading goes from decode through fromJSON and settles only that
 * the keys are there with the right types. Schema, permitted words and uniqueness are separate
 * checks that a caller runs on the decoded value, with validate for the canonical document and
 * validateCandidates or keepsOwnRules for ledger candidates. Those checks compare handles by their
 * normal form and, except for keepsOwnRules, report the first broken rule by throwing through
 * failAgentDictionary. Nothing here keeps state between calls.
 */
#include "runtime/dictionary/AgentDictionaryDocuments.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utf8proc.h>

namespace tavrix {

namespace {

// The texts of cases with a detail end in ": " because the detail is appended with nothing
// between. agentDictionaryErrorDetail strips the same text again, so both directions follow an
// edit made here. The views point at string literals and stay valid for the whole run.
std::string_view fixedText(AgentDictionaryError code) {
    switch (code) {
    case AgentDictionaryError::invalidSchema:
        return "지원하지 않는 사전 schema입니다: ";
    case AgentDictionaryError::invalidEntry:
        return "유효하지 않은 사전 항목입니다: ";
    case AgentDictionaryError::duplicateHandle:
        return "중복된 term 또는 alias입니다: ";
    case AgentDictionaryError::corruptedLedger:
        return "사전 원장을 읽지 못했습니다. 원본은 보존했습니다: ";
    case AgentDictionaryError::lockUnavailable:
        return "사전 원장 잠금을 얻지 못했습니다: ";
    case AgentDictionaryError::resourceMissing:
        return "내장 사전 resource를 찾지 못했습니다.";
    case AgentDictionaryError::externalChange:
        return "사전 원장이 읽은 뒤 다른 작성자에 의해 변경되었습니다.";
    case AgentDictionaryError::readbackMismatch:
        return "사전 원장 저장 후 readback이 일치하지 않습니다.";
    case AgentDictionaryError::busy:
        return "다른 프로세스가 사전 원장을 쓰고 있어 이번 변경은 저장하지 않았습니다. 잠시 후 다시 시도하세요.";
    }
    return {};
}

// Lists the cases whose text is a complete sentence. A case added to the enum counts as having a
// detail until it is named here.
bool carriesDetail(AgentDictionaryError code) {
    return code != AgentDictionaryError::resourceMissing && code != AgentDictionaryError::externalChange &&
           code != AgentDictionaryError::readbackMismatch && code != AgentDictionaryError::busy;
}

// utf8proc's mapping of valid UTF-8; nothing when it refuses the text.
std::optional<std::string> mapped(std::string_view text, int options) {
    // Starts as null so that the free on the failure path is harmless when utf8proc has allocated
    // nothing.
    utf8proc_uint8_t* result = nullptr;
    // The length is passed explicitly because a string_view need not end in a zero byte. A
    // negative return value is an error code, not a length.
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(options));
    if (length < 0) {
        std::free(result);
        return std::nullopt;
    }
    // utf8proc hands over a malloc'd buffer, so the bytes are copied into the string before the
    // buffer is released with free.
    std::string out(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
    std::free(result);
    return out;
}

// The range covers tab, line feed, vertical tab, form feed and carriage return.
bool isAsciiTrimmed(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Starting from an explicit array makes an empty vector come out as []. A default json value would
// stay null, which the reader refuses.
nlohmann::json textList(const std::vector<std::string>& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& text : texts)
        list.push_back(text);
    return list;
}

std::vector<std::string> requiredTexts(const nlohmann::json& object, std::string_view key) {
    return JSONDecoding::strings(JSONDecoding::required(object, key), key);
}

// The size test has to come first: std::equal walks the whole of `list` and would run past
// `expected` if the list were longer. Order counts, so the same words in another sequence are not
// equal.
template <std::size_t N>
bool equalsList(const std::vector<std::string>& list, const std::array<std::string_view, N>& expected) {
    return list.size() == N && std::equal(list.begin(), list.end(), expected.begin());
}

// Compares exact bytes without the handle normal form, so a verb or route has to be spelled just
// as in the document's list.
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::string agentDictionaryMessage(AgentDictionaryError code, std::string_view detail) {
    std::string message(fixedText(code));
    if (carriesDetail(code)) message += detail;
    return message;
}

Error<AgentDictionaryError> agentDictionaryError(AgentDictionaryError code, std::string_view detail) {
    return Error<AgentDictionaryError>(code, agentDictionaryMessage(code, detail));
}

void failAgentDictionary(AgentDictionaryError code, std::string_view detail) {
    throw agentDictionaryError(code, detail);
}

// Reverses agentDictionaryMessage by cutting off the fixed text: an invalidEntry error made with
// the detail "x1" gives back "x1". A message that does not begin with its case's fixed text is
// returned whole.
std::string agentDictionaryErrorDetail(const Error<AgentDictionaryError>& error) {
    if (!carriesDetail(error.code())) return {};
    const std::string_view prefix = fixedText(error.code());
    const std::string& message = error.message();
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// ---- records

AgentDictionaryEntry AgentDictionaryEntry::undefinedCandidate(std::string_view term, std::string_view source) {
    // Aliases and the meaning, procedure, condition and rationale texts stay empty, which the
    // ledger rules accept for a candidate.
    AgentDictionaryEntry entry;
    // The id is random, so two calls for the same term give different ids. The ledger rules then
    // reject the second one by its handle, not by its id.
    entry.id = "candidate-" + Uuid::random().lowercaseString();
    entry.term = std::string(term);
    entry.scope = "unassigned";
    entry.status = "candidate";
    // This verb and the route below must stay members of the canonical lists, or the ledger rules
    // would refuse every new candidate.
    entry.boundVerb = "관찰하다";
    entry.intentRoute = "의미";
    entry.stateTransition = "unreviewed -> candidate";
    entry.sources = {std::string(source)};
    return entry;
}

// The views point into this entry's own strings, so the entry must outlive them and its term and
// aliases must not change meanwhile.
std::vector<std::string_view> AgentDictionaryEntry::handles() const {
    std::vector<std::string_view> all;
    all.reserve(1 + aliases.size());
    all.emplace_back(term);
    for (const auto& alias : aliases)
        all.emplace_back(alias);
    return all;
}

// The ledger writer takes the keys of a default entry's output as the known candidate keys and
// carries other keys over from the old file. A new field therefore has to be added both here and
// in fromJSON.
nlohmann::json AgentDictionaryEntry::toJSON() const {
    return nlohmann::json{{"id", id},
                          {"term", term},
                          {"aliases", textList(aliases)},
                          {"scope", scope},
                          {"status", status},
                          {"meaning", meaning},
                          {"procedure", procedure},
                          {"condition", condition},
                          {"purpose_rationale", purposeRationale},
                          {"cognitive", cognitive},
                          {"bound_verb", boundVerb},
                          {"intent_route", intentRoute},
                          {"state_transition", stateTransition},
                          {"sources", textList(sources)},
                          {"disallowed_meanings", textList(disallowedMeanings)}};
}

AgentDictionaryEntry AgentDictionaryEntry::fromJSON(const nlohmann::json& value) {
    const auto& object = JSONDecoding::object(value);
    using JSONDecoding::requiredString;
    AgentDictionaryEntry entry;
    entry.id = requiredString(object, "id");
    entry.term = requiredString(object, "term");
    entry.aliases = requiredTexts(object, "aliases");
    entry.scope = requiredString(object, "scope");
    entry.status = requiredString(object, "status");
    entry.meaning = requiredString(object, "meaning");
    entry.procedure = requiredString(object, "procedure");
    entry.condition = requiredString(object, "condition");
    entry.purposeRationale = requiredString(object, "purpose_rationale");
    entry.cognitive = requiredString(object, "cognitive");
    entry.boundVerb = requiredString(object, "bound_verb");
    entry.intentRoute = requiredString(object, "intent_route");
    entry.stateTransition = requiredString(object, "state_transition");
    entry.sources = requiredTexts(object, "sources");
    entry.disallowedMeanings = requiredTexts(object, "disallowed_meanings");
    return entry;
}

namespace {

// Keeps the array's order and skips no element; one bad element fails the whole list. The ledger
// file code relies on this when it pairs the raw JSON object at index i with the decoded candidate
// at index i.
std::vector<AgentDictionaryEntry> entryList(const nlohmann::json& object, std::string_view key) {
    const auto& list = JSONDecoding::required(object, key);
    // Checked before the loop because iterating a JSON object would quietly visit its values as if
    // they were list elements.
    if (!list.is_array()) JSONDecoding::corrupted(key, "Expected an array");
    std::vector<AgentDictionaryEntry> entries;
    entries.reserve(list.size());
    for (const auto& element : list)
        entries.push_back(AgentDictionaryEntry::fromJSON(element));
    return entries;
}

nlohmann::json entryArray(const std::vector<AgentDictionaryEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries)
        list.push_back(entry.toJSON());
    return list;
}

} // namespace

nlohmann::json AgentDictionaryDocument::toJSON() const {
    return nlohmann::json{
        {"schema", schema},
        {"version", version},
        {"core_verbs", textList(coreVerbs)},
        {"intent_routes", {{"fact", textList(intentRoutes.fact)}, {"decision", textList(intentRoutes.decision)}}},
        {"entries", entryArray(entries)}};
}

AgentDictionaryDocument AgentDictionaryDocument::fromJSON(const nlohmann::json& value) {
    const auto& object = JSONDecoding::object(value);
    AgentDictionaryDocument document;
    document.schema = JSONDecoding::requiredString(object, "schema");
    document.version = JSONDecoding::requiredString(object, "version");
    document.coreVerbs = requiredTexts(object, "core_verbs");
    // The two route lists sit one level down, so the inner value has to be an object before its
    // keys can be looked up.
    const auto& routes = JSONDecoding::object(JSONDecoding::required(object, "intent_routes"));
    document.intentRoutes.fact = requiredTexts(routes, "fact");
    document.intentRoutes.decision = requiredTexts(routes, "decision");
    document.entries = entryList(object, "entries");
    return document;
}

// The bytes must be one complete JSON text, since the parser also refuses anything but white space
// after the root value.
AgentDictionaryDocument AgentDictionaryDocument::decode(std::string_view bytes) {
    return fromJSON(nlohmann::json::parse(bytes));
}

AgentDictionaryLedger AgentDictionaryLedger::fresh(std::string canonicalVersion) {
    AgentDictionaryLedger ledger;
    ledger.schema = std::string(AgentDictionary::ledgerSchema);
    ledger.canonicalVersion = std::move(canonicalVersion);
    // Candidates stay empty and are written as [], so a fresh ledger can be read back by fromJSON.
    ledger.semanticDriftDetectionActive = true;
    return ledger;
}

// These keys are also what the ledger writer regards as its own at the root; other root keys in an
// existing file survive a write.
nlohmann::json AgentDictionaryLedger::toJSON() const {
    return nlohmann::json{{"schema", schema},
                          {"canonical_version", canonicalVersion},
                          {"semantic_drift_detection_active", semanticDriftDetectionActive},
                          {"candidates", entryArray(candidates)}};
}

AgentDictionaryLedger AgentDictionaryLedger::fromJSON(const nlohmann::json& value) {
    const auto& object = JSONDecoding::object(value);
    AgentDictionaryLedger ledger;
    ledger.schema = JSONDecoding::requiredString(object, "schema");
    ledger.canonicalVersion = JSONDecoding::requiredString(object, "canonical_version");
    // The member's default of true does not stand in for a missing key: a ledger without the flag
    // is unreadable.
    ledger.semanticDriftDetectionActive = JSONDecoding::boolean(
        JSONDecoding::required(object, "semantic_drift_detection_active"), "semantic_drift_detection_active");
    ledger.candidates = entryList(object, "candidates");
    return ledger;
}

AgentDictionaryLedger AgentDictionaryLedger::decode(std::string_view bytes) {
    return fromJSON(nlohmann::json::parse(bytes));
}

// ---- handle normal form and rules

namespace AgentDictionary {

// Examples: " Foo\n" gives "foo", full-width "ＡＢＣ" gives "abc" and "Café" gives "cafe". Empty text
// takes the ASCII path and gives an empty result.
std::string normalizedHandle(std::string_view text) {
    // Plain ASCII is its own compatibility form, has no marks and folds by lower-casing.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::size_t begin = 0;
        std::size_t end = text.size();
        // Text made up of white space moves `begin` up to `end`, so the second loop does not run
        // and the result is empty.
        while (begin < end && isAsciiTrimmed(static_cast<unsigned char>(text[begin])))
            ++begin;
        while (end > begin && isAsciiTrimmed(static_cast<unsigned char>(text[end - 1])))
            --end;
        std::string out(text.substr(begin, end - begin));
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // This mapping comes before trimming because it can itself produce a space at an end: U+00A8
    // becomes a space followed by a combining mark.
    const auto compatible = mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE);
    if (!compatible) return unicode::trimWhiteSpaceAndNewlines(text);
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(*compatible);
    // Folding can empty the text, as a lone combining mark is stripped. If this pass is refused,
    // the trimmed compatibility form is used with its case and marks intact.
    auto folded = mapped(trimmed, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
    return folded ? std::move(*folded) : trimmed;
}

bool isBlankHandle(std::string_view text) { return normalizedHandle(text).empty(); }

// Unlike the handle form this keeps case and marks, so "Term" and "term" are one handle but have
// different sort keys.
std::string termSortKey(std::string_view term) { return unicode::nfc(term).value_or(std::string(term)); }

void validate(const AgentDictionaryDocument& document) {
    using enum AgentDictionaryError;
    if (document.schema != canonicalSchema) failAgentDictionary(invalidSchema, document.schema);

    // Calling this does not return, nor does `broken` below, so each check may rely on the ones
    // before it.
    const auto metadata = [] { failAgentDictionary(invalidEntry, "document metadata"); };
    if (isBlankHandle(document.version)) metadata();
    // The list must equal the built-in one in content and order, so adding a verb means changing
    // the constant and the shipped document together.
    if (!equalsList(document.coreVerbs, coreVerbs7)) metadata();
    if (!equalsList(document.intentRoutes.fact, factIntentRoutes5)) metadata();
    if (!equalsList(document.intentRoutes.decision, decisionIntentRoutes4)) metadata();
    {
        std::set<std::string> verbs;
        for (const auto& verb : document.coreVerbs) {
            if (isBlankHandle(verb) || !verbs.insert(normalizedHandle(verb)).second) metadata();
        }
        // One set serves both lists, so a route cannot be a fact and a decision at once.
        std::set<std::string> routes;
        for (const auto* list : {&document.intentRoutes.fact, &document.intentRoutes.decision}) {
            for (const auto& route : *list) {
                if (isBlankHandle(route) || !routes.insert(normalizedHandle(route)).second) metadata();
            }
        }
    }

    // Ids are compared by exact bytes, while `taken` holds normal forms: "A1" and "a1" are two ids
    // but one handle.
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> taken;
    for (const auto& entry : document.entries) {
        const auto broken = [&] { failAgentDictionary(invalidEntry, entry.id); };
        if (isBlankHandle(entry.id)) broken();
        if (!ids.insert(entry.id).second) broken();
        // The first character must be an ASCII letter or digit: "term.one-2" passes, "_x" and "-x"
        // do not.
        if (!matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._-]*$", entry.id)) broken();
        if (isBlankHandle(entry.term)) broken();
        if (isBlankHandle(entry.scope)) broken();
        if (entry.status != "accepted" && entry.status != "candidate" && entry.status != "deprecated") broken();
        // Only an accepted entry must be filled in; a candidate or deprecated one may leave these
        // texts and its sources empty.
        if (entry.status == "accepted") {
            if (isBlankHandle(entry.meaning) || isBlankHandle(entry.procedure) || isBlankHandle(entry.condition) ||
                isBlankHandle(entry.purposeRationale) || entry.sources.empty()) {
                broken();
            }
            for (const auto& source : entry.sources) {
                if (isBlankHandle(source)) broken();
            }
        }
        if (!contains(document.coreVerbs, entry.boundVerb)) broken();
        if (!contains(document.intentRoutes.fact, entry.intentRoute) &&
            !contains(document.intentRoutes.decision, entry.intentRoute)) {
            broken();
        }
        if (isBlankHandle(entry.stateTransition)) broken();
        for (const auto handle : entry.handles()) {
            std::string form = normalizedHandle(handle);
            if (form.empty()) broken();
            // The set spans all entries and includes the entry's own handles, so term "Foo" with
            // alias "foo " fails as well. The error carries the handle as written, not its normal
            // form.
            if (!taken.insert(std::move(form)).second) failAgentDictionary(duplicateHandle, handle);
        }
    }
}

void validateCandidates(const std::vector<AgentDictionaryEntry>& candidates, const AgentDictionaryDocument& canonical,
                        std::vector<std::vector<std::string>>* forms) {
    using enum AgentDictionaryError;
    // Seeding the owners with the canonical handles is what permits overrides. If canonical entry
    // "a" has "foo", a candidate with id "a" may use "Foo", while a candidate with id "b" is a
    // duplicate.
    std::unordered_map<std::string, std::string> owners = canonicalHandleOwners(canonical);
    std::unordered_set<std::string> ids;
    if (forms != nullptr) {
        forms->clear();
        forms->reserve(candidates.size());
    }
    for (const auto& candidate : candidates) {
        const auto broken = [&] { failAgentDictionary(invalidEntry, candidate.id); };
        // The statuses differ from the canonical ones: "rejected" is allowed and "deprecated" is
        // not.
        if (candidate.status != "candidate" && candidate.status != "accepted" && candidate.status != "rejected")
            broken();
        if (isBlankHandle(candidate.id)) broken();
        // Ownership of handles is decided by id, so without this check two candidates with the
        // same id could share a handle unnoticed.
        if (!ids.insert(candidate.id).second) broken();
        if (isBlankHandle(candidate.term)) broken();
        if (isBlankHandle(candidate.scope)) broken();
        if (!contains(canonical.coreVerbs, candidate.boundVerb)) broken();
        if (!contains(canonical.intentRoutes.fact, candidate.intentRoute) &&
            !contains(canonical.intentRoutes.decision, candidate.intentRoute)) {
            broken();
        }
        if (isBlankHandle(candidate.stateTransition) || candidate.sources.empty()) broken();
        for (const auto& source : candidate.sources) {
            if (isBlankHandle(source)) broken();
        }
        std::vector<std::string> own;
        for (const auto handle : candidate.handles()) {
            std::string form = normalizedHandle(handle);
            if (form.empty()) broken();
            const auto owner = owners.find(form);
            // A handle repeated within one candidate passes, because the owner found is the
            // candidate itself.
            if (owner != owners.end() && owner->second != candidate.id) failAgentDictionary(duplicateHandle, handle);
            // The copy has to be taken before the next statement moves `form` away.
            if (forms != nullptr) own.push_back(form);
            owners.insert_or_assign(std::move(form), candidate.id);
        }
        // One list is added per candidate, so index i of `forms` belongs to candidate i. After a
        // throw it covers just the candidates before the failing one.
        if (forms != nullptr) forms->push_back(std::move(own));
    }
}

std::unordered_map<std::string, std::string> canonicalHandleOwners(const AgentDictionaryDocument& canonical) {
    std::unordered_map<std::string, std::string> owners;
    for (const auto& entry : canonical.entries) {
        for (const auto handle : entry.handles()) {
            std::string form = normalizedHandle(handle);
            // Blank handles are skipped, and emplace leaves the first owner in place when a form
            // occurs twice, so this does not throw on a document that breaks the rules.
            if (!form.empty()) owners.emplace(std::move(form), entry.id);
        }
    }
    return owners;
}

// Repeats the per-candidate checks of validateCandidates with a bool result, and the two must
// change together. The ledger writer runs this on changed candidates and turns to the full check
// on false. A rule missing here would let a broken candidate be written, whereas an extra one
// costs only the slower path.
bool keepsOwnRules(const AgentDictionaryEntry& candidate, const AgentDictionaryDocument& canonical,
                   std::vector<std::string>& forms) {
    if (candidate.status != "candidate" && candidate.status != "accepted" && candidate.status != "rejected")
        return false;
    if (isBlankHandle(candidate.id) || isBlankHandle(candidate.term) || isBlankHandle(candidate.scope)) return false;
    if (!contains(canonical.coreVerbs, candidate.boundVerb)) return false;
    if (!contains(canonical.intentRoutes.fact, candidate.intentRoute) &&
        !contains(canonical.intentRoutes.decision, candidate.intentRoute)) {
        return false;
    }
    if (isBlankHandle(candidate.stateTransition) || candidate.sources.empty()) return false;
    for (const auto& source : candidate.sources) {
        if (isBlankHandle(source)) return false;
    }
    // Cleared only once the other rules have passed, so after a false result `forms` may hold
    // earlier contents or just part of the handles and must not be used.
    forms.clear();
    for (const auto handle : candidate.handles()) {
        std::string form = normalizedHandle(handle);
        if (form.empty()) return false;
        forms.push_back(std::move(form));
    }
    return true;
}

} // namespace AgentDictionary

} // namespace tavrix
