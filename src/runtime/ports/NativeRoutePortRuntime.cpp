/*
 * Turns a route request into an intake draft and, when nothing needs asking, a scope draft. route
 * checks the request's outer shape, then reduces each candidate field and keeps its value only if
 * provenance spans back it. Fields that lose their value, empty required fields and ambiguities
 * sent by the caller become questions, and a single question holds the request and leaves the
 * scope null. Otherwise normalizedScope filters the path lists against the denied paths and ties
 * the scope to the intake by digests. Refusals go through one helper with a code, so the order of
 * the checks decides which code a caller sees.
 */
#include "runtime/ports/NativeRoutePortRuntime.hpp"

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeRoutePortRuntime {

namespace {

using nlohmann::json;

// candidate and provenance must both have exactly these keys. The order is also the order in which
// generated questions appear.
constexpr std::array<std::string_view, 5> candidateFields{"goal", "deliverables", "target", "prohibited_actions",
                                                          "success_signal"};
// Only presence is tested against this list. The path lists "allow", "deny", "read_set" and
// "write_set" are not in it because they are optional, and keys beyond these are not refused.
constexpr std::array<std::string_view, 10> requiredKeys{"request_id", "project_id",  "request_text", "candidate",
                                                        "provenance", "ambiguities", "project_root", "owner",
                                                        "host",       "created_at"};
// This limit is in bytes, while the candidate text limit below is in graphemes.
constexpr std::size_t maximumRequestBytes = 32768;
constexpr std::size_t maximumCandidateCharacters = 4000;
constexpr std::size_t maximumCandidateElements = 32;
constexpr std::size_t maximumSpans = 16;
constexpr std::size_t maximumAmbiguities = 16;

[[noreturn]] void refuse(const char* code) { fail(Error::failure, code); }

// Hashes the serialized text, so a change in how compactSorted writes a value changes the digests
// stored in the scope draft.
std::string digest(const json& value) { return sha256Hex(PlatformJSON::compactSorted(value)); }

// Equal size plus every field present means exactly these keys, since an object's keys are unique.
bool hasCandidateKeys(const json* value) {
    if (value == nullptr || !value->is_object() || value->size() != candidateFields.size()) return false;
    return std::all_of(candidateFields.begin(), candidateFields.end(),
                       [&](std::string_view field) { return value->contains(field); });
}

// The identifier pattern, and none of the words that stand for a missing value.
bool validID(const json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    if (!NativeIntentIntakeRuntime::validIdentifier(text)) return false;
    // Lowercased first, so "Unknown" and "NONE" are refused as well.
    const auto lower = unicode::asciiLowercased(text);
    return lower != "unknown" && lower != "unassigned" && lower != "none";
}

// Date, "T", time to the second, then "Z" or a numeric offset; the fields must name a real time.
bool validTimestamp(const json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    // "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM" / "-HH:MM"; 'd' marks a digit.
    constexpr std::string_view base = "dddd-dd-ddTdd:dd:dd";
    constexpr std::string_view offset = "?dd:dd";
    // In a shape, 'd' takes a digit, '?' takes a plus or minus sign, and any other character must
    // match itself.
    const auto fits = [](std::string_view part, std::string_view shape) {
        if (part.size() != shape.size()) return false;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const bool digit = part[i] >= '0' && part[i] <= '9';
            if (shape[i] == 'd' ? !digit : shape[i] == '?' ? part[i] != '+' && part[i] != '-' : part[i] != shape[i]) {
                return false;
            }
        }
        return true;
    };
    const std::string_view view(text);
    // The size test also guards the next substr, which would throw if the text were shorter than
    // the base.
    if (view.size() < base.size() || !fits(view.substr(0, base.size()), base)) return false;
    const auto zone = view.substr(base.size());
    // What follows the seconds must be the whole zone, so fractions such as ".5Z" and a lowercase
    // "z" are refused.
    if (zone != "Z" && !fits(zone, offset)) return false;
    // The shape alone would let month 13 through, so the parser has the last word.
    return iso8601::parse(text).has_value();
}

// The reduced value of one candidate field: a trimmed string, or a list of distinct strings,
// each trimmed.
json candidateValue(const json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Counted before trimming, so surrounding white space uses up the limit too.
        const auto count = unicode::graphemeCount(text);
        if (!count || *count > maximumCandidateCharacters) refuse("invalid_candidate_value");
        return unicode::trimWhiteSpaceAndNewlines(text);
    }
    // The limit of 32 is on the number of elements; the character limit above applies only to a
    // plain string.
    if (!value.is_array() || value.size() > maximumCandidateElements) refuse("invalid_candidate_value");
    std::set<std::string> seen;
    auto reduced = json::array();
    for (const auto& element : value) {
        if (!element.is_string() || !unicode::isValidUtf8(element.get_ref<const std::string&>())) {
            refuse("invalid_candidate_value");
        }
        const auto& text = element.get_ref<const std::string&>();
        if (!seen.insert(text).second) refuse("invalid_candidate_value");
        reduced.push_back(unicode::trimWhiteSpaceAndNewlines(text));
    }
    return reduced;
}

// Expects a value already reduced by candidateValue: a string of blanks arrives here as "" and so
// counts as empty.
bool isEmpty(const json& reduced) {
    return reduced.is_string() ? reduced.get_ref<const std::string&>().empty() : reduced.empty();
}

// The spans of one provenance field, unchanged, once each lies within the request's characters.
json checkedSpans(const json& value, std::size_t characters) {
    if (!value.is_array() || value.size() > maximumSpans) refuse("invalid_source_spans");
    // The types of all spans are checked before any range, so a non-integer bound in the last span
    // is reported as invalid_source_spans even if the first span is out of range.
    for (const auto& span : value) {
        if (!span.is_array()) refuse("invalid_source_spans");
        for (const auto& bound : span) {
            if (!bound.is_number_integer()) refuse("invalid_source_spans");
        }
    }
    // An unsigned number too large for int64 is clamped to the maximum; a plain conversion could
    // turn it negative. Such an end still exceeds the character count and is refused below.
    const auto bound = [](const json& number) -> std::int64_t {
        if (number.is_number_unsigned()) {
            return static_cast<std::int64_t>(
                std::min<std::uint64_t>(number.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
        }
        return number.get<std::int64_t>();
    };
    for (const auto& span : value) {
        if (span.size() != 2) refuse("source_span_out_of_range");
        const auto start = bound(span[0]);
        const auto end = bound(span[1]);
        // Start must lie before end, and end may equal the count: with 10 characters, [0,10]
        // passes while [3,3] and [8,11] do not. The first two tests make end positive, so the cast
        // to unsigned cannot wrap.
        if (start < 0 || start >= end || static_cast<std::uint64_t>(end) > characters) {
            refuse("source_span_out_of_range");
        }
    }
    return value;
}

// Has the same three keys and at least two choices, as checkAmbiguity demands of the caller's
// entries, so both kinds can share one list.
json clarification(std::string_view field) {
    return {{"field", field},
            {"question", "이 항목을 요청에서 확인할 수 없습니다. 값을 정하거나 미지정으로 둘지 선택해 주세요."},
            {"choices", {"사용자가 값 지정", "미지정으로 유지"}}};
}

void checkAmbiguity(const json& entry) {
    // Must come first: the at() calls below rely on the three keys being there.
    if (!NativeProductPort::hasExactKeys(entry, {"field", "question", "choices"})) refuse("invalid_ambiguity_entry");
    const auto& field = entry.at("field");
    if (!field.is_string() || std::find(candidateFields.begin(), candidateFields.end(),
                                        field.get_ref<const std::string&>()) == candidateFields.end()) {
        refuse("invalid_ambiguity_entry");
    }
    const auto& question = entry.at("question");
    if (!question.is_string() || unicode::isBlank(question.get_ref<const std::string&>())) {
        refuse("invalid_ambiguity_entry");
    }
    const auto& choices = entry.at("choices");
    if (!choices.is_array() || choices.size() < 2 || choices.size() > 8) refuse("invalid_ambiguity_entry");
    std::set<std::string> seen;
    for (const auto& choice : choices) {
        // Choices must differ as exact text, so that no two answers to a question look the same.
        if (!choice.is_string() || !seen.insert(choice.get<std::string>()).second) refuse("invalid_ambiguity_entry");
    }
}

// One path list of the scope: absent is empty; relative paths without "..", "\" or "*",
// distinct, returned ascending.
std::vector<std::string> paths(const json& request, std::string_view key) {
    const auto* value = NativeProductPort::member(request, key);
    if (value == nullptr) return {};
    if (!value->is_array()) refuse("invalid_paths");
    // The set finds duplicates and sorts in one step, so the order in which the caller lists paths
    // does not affect the scope digest. Duplicates are exact text only: "src" and "src/" may both
    // stand.
    std::set<std::string> seen;
    for (const auto& entry : *value) {
        if (!entry.is_string() || !seen.insert(entry.get<std::string>()).second) refuse("invalid_paths");
    }
    for (const auto& path : seen) {
        // The search for ".." covers the whole text and not just components, so a name such as
        // "a..b" is refused too.
        if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
            path.find("..") != std::string::npos || path.find('*') != std::string::npos) {
            refuse("invalid_scope_path");
        }
    }
    return {seen.begin(), seen.end()};
}

// The names a relative path passes through as the file system reads it: an empty component (a
// doubled or trailing "/") and "." name nothing. ".." never gets here.
std::vector<std::string_view> components(std::string_view path) {
    // The views point into the argument, so the path must outlive the result.
    std::vector<std::string_view> names;
    std::size_t start = 0;
    // The last round may start at the very end of the path and yields an empty name, which is
    // dropped. "./src//a/" splits into ".", "src", "", "a" and "", leaving "src" and "a".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    return names;
}

// Whether P and D overlap: one names the other or lies below it. Compared by components, so the
// spelling cannot step around a denied folder ("src/", "./src" and "src" are one folder); the
// lists themselves keep the paths as written.
bool overlaps(std::string_view path, std::string_view denied) {
    const auto a = components(path);
    const auto b = components(denied);
    // Only the shared leading components are compared. "src/a" and "src" agree on one component
    // and overlap; "src2" and "src" do not. A path like "." has no components, so nothing is
    // compared and it overlaps with every path.
    const std::size_t common = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin());
}

// Needs the finished intake, because it copies the request digest from it and hashes its draft.
json normalizedScope(const json& intake, const json& request) {
    for (const char* key : {"project_root", "owner", "host"}) {
        if (!validID(NativeProductPort::member(request, key))) refuse("invalid_scope_identity");
    }
    const auto allow = paths(request, "allow");
    const auto deny = paths(request, "deny");
    const auto readSet = paths(request, "read_set");
    const auto writeSet = paths(request, "write_set");

    // Collects each path that collides with a denied one, once, even if several lists name it.
    // Deny wins in both directions: with "src/private" denied, an allowed "src" is dropped whole
    // and not narrowed to the rest of the folder.
    std::set<std::string> overrides;
    for (const auto* list : {&allow, &readSet, &writeSet}) {
        for (const auto& path : *list) {
            if (std::any_of(deny.begin(), deny.end(), [&](const std::string& d) { return overlaps(path, d); })) {
                overrides.insert(path);
            }
        }
    }
    // Filters a list without reordering it, so the kept paths stay ascending.
    const auto kept = [&](const std::vector<std::string>& list) {
        auto result = json::array();
        for (const auto& path : list) {
            if (!overrides.contains(path)) result.push_back(path);
        }
        return result;
    };
    // The identities are copied as the caller gave them, which is why the draft marks them
    // unverified.
    json draft = {
        {"schema", "tavrix.scope_draft.v1"},
        {"status", "scope_draft_candidate"},
        {"project_id", intake.at("project_id")},
        {"intent_request_id", intake.at("request_id")},
        {"intent_request_sha256", intake.at("source_request_sha256")},
        {"intent_candidate_sha256", digest(intake.at("draft"))},
        {"project_root", request.at("project_root")},
        {"owner", request.at("owner")},
        {"host", request.at("host")},
        {"owner_host_identity", "unverified"},
        {"project_root_binding", "unverified"},
        {"scope", {{"allow", kept(allow)}, {"deny", deny}, {"read_set", kept(readSet)}, {"write_set", kept(writeSet)}}},
        {"deny_overrides", std::vector<std::string>(overrides.begin(), overrides.end())},
        {"authority", "none"},
        {"instruction_is_grant", false},
        {"symlink_safety", "not_inspected"},
        {"component_inspection_performed", false}};
    // Hashed before the digest is added. To recompute it, take scope_digest out of the draft
    // first.
    draft["scope_digest"] = digest(draft);
    return draft;
}

} // namespace

json route(const json& request) {
    if (!request.is_object()) refuse("invalid_route_request");
    // Presence comes first because the at() calls below would otherwise throw a JSON exception
    // instead of a refusal code.
    for (const auto key : requiredKeys) {
        if (!request.contains(key)) refuse("invalid_route_request");
    }
    if (!validID(&request.at("request_id")) || !validID(&request.at("project_id"))) refuse("invalid_route_request");
    const auto& textValue = request.at("request_text");
    if (!textValue.is_string()) refuse("invalid_route_request");
    const auto& text = textValue.get_ref<const std::string&>();
    // The count serves twice: no count means the text is refused, and the value later bounds the
    // provenance spans.
    const auto characters = unicode::graphemeCount(text);
    if (!characters || unicode::isBlank(text) || text.size() > maximumRequestBytes) refuse("invalid_route_request");
    const auto& candidate = request.at("candidate");
    const auto& provenance = request.at("provenance");
    if (!hasCandidateKeys(&candidate) || !hasCandidateKeys(&provenance)) refuse("invalid_route_request");
    const auto& ambiguities = request.at("ambiguities");
    if (!ambiguities.is_array() || ambiguities.size() > maximumAmbiguities ||
        !std::all_of(ambiguities.begin(), ambiguities.end(), [](const json& entry) { return entry.is_object(); })) {
        refuse("invalid_route_request");
    }
    if (!validTimestamp(&request.at("created_at"))) refuse("invalid_route_request");

    json draft = json::object();
    json sourceSpans = json::object();
    auto questions = json::array();
    for (const auto field : candidateFields) {
        const std::string key(field);
        auto value = candidateValue(candidate.at(key));
        const auto spans = checkedSpans(provenance.at(key), *characters);
        // Only these two fields raise a question when they are simply empty; the other three may
        // stay unspecified without one.
        const bool required = field == "goal" || field == "deliverables";
        // A value needs at least one span to survive. A target "prod" with no spans becomes "" and
        // raises a question; an empty target with spans [[0,4]] raises none, but its spans are
        // dropped.
        if (!isEmpty(value) && !spans.empty()) {
            sourceSpans[key] = spans;
        } else {
            if (!isEmpty(value)) {
                // The emptied value keeps its kind, so a list stays a list in the draft.
                value = value.is_string() ? json("") : json::array();
                questions.push_back(clarification(field));
            } else if (required) {
                questions.push_back(clarification(field));
            }
            sourceSpans[key] = json::array();
        }
        draft[key] = std::move(value);
    }
    // Caller entries follow the generated questions and are not merged with them, so one field can
    // appear twice. Any entry here is enough to hold the request.
    for (const auto& entry : ambiguities) {
        checkAmbiguity(entry);
        questions.push_back(entry);
    }

    // Hashes the request text itself, not its JSON form, so it must not be replaced by digest().
    // The intake then carries this hash instead of the full text.
    const auto requestDigest = sha256Hex(text);
    // Must be read before questions is moved into the intake below.
    const bool held = !questions.empty();
    json intake = {{"schema", "tavrix.intent_intake.v1"},
                   {"status", held ? "needs_user_input" : "draft_candidate"},
                   {"request_id", request.at("request_id")},
                   {"project_id", request.at("project_id")},
                   {"source_request_sha256", requestDigest},
                   {"draft", std::move(draft)},
                   {"source_spans", std::move(sourceSpans)},
                   {"clarifying_questions", std::move(questions)},
                   {"created_at", request.at("created_at")},
                   {"authority", "none"},
                   {"instruction_is_grant", false},
                   {"planning_started", false},
                   {"execution_started", false},
                   {"raw_request_persisted", false}};
    // Built before intake is moved into the result. While the request is held, the project root,
    // owner, host and path lists are not validated, so a fault in them shows only once no
    // questions remain.
    auto scope = held ? json(nullptr) : normalizedScope(intake, request);
    return {{"schema", "tavrix.route_port.v1"},
            {"request_id", request.at("request_id")},
            {"project_id", request.at("project_id")},
            {"source_request_sha256", requestDigest},
            {"authority", "none"},
            {"instruction_is_grant", false},
            {"raw_request_persisted", false},
            {"execution_started", false},
            {"status", held ? "held_for_clarification" : "route_candidate"},
            {"intake", std::move(intake)},
            {"scope", std::move(scope)},
            {"planning_started", false}};
}

} // namespace tavrix::NativeRoutePortRuntime
