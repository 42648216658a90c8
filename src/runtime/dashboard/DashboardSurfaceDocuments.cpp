/*
 * Turns outside JSON text into typed dashboard records and hashes three of those record types.
 * parse() yields the document; a decode function then wraps each object in Fields, which converts
 * the keys, and reads its members through the required and optional helpers down to strict type
 * readers. A failed check throws through unreadable(), so a caller gets a whole record or none.
 * Fields holds pointers into the document, which therefore has to stay alive and unchanged while
 * it is being decoded.
 */
#include "runtime/dashboard/DashboardSurfaceDocuments.hpp"

#include "runtime/json/OutsideJSON.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// Both conversions touch ASCII letters alone and ignore the C locale, so the bytes of a multi-byte
// UTF-8 character in a key pass unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Being [[noreturn]] lets asInteger end with this call and lets required() go on to dereference
// without a second check.
[[noreturn]] void unreadable(DashboardDocumentError code, std::string_view field) {
    throw Error<DashboardDocumentError>(code, std::string(tavrixCaseName(code)) + ": " + std::string(field));
}

// One JSON object with its keys converted; a later key that converts to the same name wins.
class Fields {
  public:
    // `where` names the object in the error when the value is not one. nlohmann::json keeps object
    // members sorted by key, so "later" means sort order, not the order in the text: 'K' sorts
    // before '_', hence with both "labelKo" and "label_ko" present the second one wins, even if it
    // is null.
    Fields(const JSON& value, std::string_view where) {
        if (!value.is_object()) unreadable(DashboardDocumentError::typeMismatch, where);
        for (const auto& [key, member] : value.items())
            members_[dashboardFieldName(key)] = &member;
    }

    // The member, or null for one missing or null.
    [[nodiscard]] const JSON* present(std::string_view name) const {
        const auto found = members_.find(std::string(name));
        if (found == members_.end() || found->second->is_null()) return nullptr;
        return found->second;
    }

    // Tells an absent member (keyNotFound) from one that is null (valueNotFound). The type is left
    // to the reader that gets the value.
    [[nodiscard]] const JSON& required(std::string_view name) const {
        const auto found = members_.find(std::string(name));
        if (found == members_.end()) unreadable(DashboardDocumentError::keyNotFound, name);
        if (found->second->is_null()) unreadable(DashboardDocumentError::valueNotFound, name);
        return *found->second;
    }

  private:
    // Converted name to a member owned by the document; valid only as long as the document is.
    std::map<std::string, const JSON*, std::less<>> members_;
};

// Nothing is converted: a number or a flag where text is expected is a typeMismatch.
std::string asText(const JSON& value, std::string_view name) {
    if (!value.is_string()) unreadable(DashboardDocumentError::typeMismatch, name);
    return value.get<std::string>();
}

bool asFlag(const JSON& value, std::string_view name) {
    if (!value.is_boolean()) unreadable(DashboardDocumentError::typeMismatch, name);
    return value.get<bool>();
}

// Takes integers as well as fractions, so 12 and 12.5 both pass; an integer beyond 2^53 may be
// rounded.
double asNumber(const JSON& value, std::string_view name) {
    if (!value.is_number()) unreadable(DashboardDocumentError::typeMismatch, name);
    return value.get<double>();
}

// A JSON number that is a whole signed 64-bit value (3.0 included).
// An unsigned number is an integer too: it is range-checked before it is read as signed.
std::int64_t asInteger(const JSON& value, std::string_view name) {
    // is_number_integer() is true for unsigned numbers too, so the second test is needed. The
    // parser stores non-negative integers as unsigned, which leaves mainly negative ones to this
    // branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        // A larger value falls through to the error at the end; a plain cast would make it
        // negative.
        if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(raw);
    } else if (value.is_number_float()) {
        const double raw = value.get<double>();
        // The literal is 2^63 as a double. The lower bound is included because -2^63 fits; the
        // upper one is excluded because 2^63 does not, and casting it would be undefined. So 3.0
        // gives 3, while 3.5 fails the trunc test.
        if (std::isfinite(raw) && std::trunc(raw) == raw && raw >= -9.2233720368547758e18 &&
            raw < 9.2233720368547758e18)
            return static_cast<std::int64_t>(raw);
    }
    // Reached by every rejected value: not a number, out of range, fractional or not finite.
    unreadable(DashboardDocumentError::typeMismatch, name);
}

// Reads the elements in order and passes each one the list's name, so an error names the list and
// not the position. One bad element throws and the whole list is lost.
template <class T, class Read>
std::vector<T> asList(const JSON& value, std::string_view name, Read read) {
    if (!value.is_array()) unreadable(DashboardDocumentError::typeMismatch, name);
    std::vector<T> list;
    list.reserve(value.size());
    for (const JSON& element : value)
        list.push_back(read(element, name));
    return list;
}

std::vector<std::string> asTextList(const JSON& value, std::string_view name) {
    return asList<std::string>(value, name, [](const JSON& element, std::string_view field) {
        // Tested before the type, so that ["a", null] reports valueNotFound where ["a", 1] reports
        // typeMismatch.
        if (element.is_null()) unreadable(DashboardDocumentError::valueNotFound, field);
        return asText(element, field);
    });
}

// The elements' contents are not read: the result carries their number alone, so [1, null, {}]
// gives three default items.
std::vector<DashboardSummaryItem> asItems(const JSON& value, std::string_view name) {
    return asList<DashboardSummaryItem>(value, name,
                                        [](const JSON&, std::string_view) { return DashboardSummaryItem{}; });
}

// Lenient about absence, strict about type: a missing or null member gives nullopt, but a present
// one of the wrong type still throws from `read`. For "enabled", null means no value and "yes" is
// an error. The result type follows from what `read` returns.
template <class Read>
auto optional(const Fields& fields, std::string_view name, Read read)
    -> std::optional<decltype(read(std::declval<const JSON&>(), name))> {
    if (const JSON* value = fields.present(name)) return read(*value, name);
    return std::nullopt;
}

std::optional<std::string> optText(const Fields& f, std::string_view name) { return optional(f, name, asText); }
std::optional<bool> optFlag(const Fields& f, std::string_view name) { return optional(f, name, asFlag); }
std::optional<std::vector<std::string>> optTextList(const Fields& f, std::string_view name) {
    return optional(f, name, asTextList);
}
std::optional<std::vector<DashboardSummaryItem>> optItems(const Fields& f, std::string_view name) {
    return optional(f, name, asItems);
}
std::string reqText(const Fields& f, std::string_view name) { return asText(f.required(name), name); }

// A list element that is a record: null is a missing value, anything else must be an object.
template <class T, T (*Decode)(const JSON&)>
std::vector<T> asRecords(const JSON& value, std::string_view name) {
    return asList<T>(value, name, [](const JSON& element, std::string_view field) {
        // Has to come before Decode, whose Fields would report null as a typeMismatch.
        if (element.is_null()) unreadable(DashboardDocumentError::valueNotFound, field);
        return Decode(element);
    });
}

// The identifier, both labels and the path must be present; an empty string satisfies that.
// Members are read in this order, so the first one missing is the one named: {} reports "id".
DashboardPage decodePage(const JSON& value) {
    const Fields f(value, "pages");
    DashboardPage page;
    page.id = reqText(f, "id");
    page.labelKo = reqText(f, "labelKo");
    page.labelEn = reqText(f, "labelEn");
    page.path = reqText(f, "path");
    page.group = optText(f, "group");
    page.navLevel = optText(f, "navLevel");
    page.purposeKo = optText(f, "purposeKo");
    page.purposeEn = optText(f, "purposeEn");
    page.noteKo = optText(f, "noteKo");
    page.noteEn = optText(f, "noteEn");
    return page;
}

// Takes the member's name as well as the value because optional() calls its reader with both; the
// list decoders get theirs from asRecords, which passes the element alone.
SessionBurdenSummary decodeSessionBurden(const JSON& value, std::string_view name) {
    const Fields f(value, name);
    // Filled by position, so the order here has to follow the struct's fields.
    return {optFlag(f, "exactSessionSizeAvailable"), optional(f, "snapshotSizeKb", asNumber)};
}

// Only the identifier is required. The flags stay optional, so a caller can tell "not stated" from
// false.
ManagedOperation decodeOperation(const JSON& value) {
    const Fields f(value, "managedOperations");
    ManagedOperation op;
    op.id = reqText(f, "id");
    op.labelKo = optText(f, "labelKo");
    op.labelEn = optText(f, "labelEn");
    op.categoryKo = optText(f, "categoryKo");
    op.categoryEn = optText(f, "categoryEn");
    op.authorityKo = optText(f, "authorityKo");
    op.authorityEn = optText(f, "authorityEn");
    op.command = optText(f, "command");
    op.evidencePath = optText(f, "evidencePath");
    op.descriptionKo = optText(f, "descriptionKo");
    op.descriptionEn = optText(f, "descriptionEn");
    op.enabled = optFlag(f, "enabled");
    op.nativeSupported = optFlag(f, "nativeSupported");
    op.rerenderAfter = optFlag(f, "rerenderAfter");
    op.writesLocalEvidence = optFlag(f, "writesLocalEvidence");
    op.blockedReasonKo = optText(f, "blockedReasonKo");
    op.blockedReasonEn = optText(f, "blockedReasonEn");
    return op;
}

// Both `label` and the two language labels are read, but only `label` is required, along with the
// identifier, command and target path.
ApplyAction decodeAction(const JSON& value) {
    const Fields f(value, "applyableActions");
    ApplyAction action;
    action.id = reqText(f, "id");
    action.label = reqText(f, "label");
    action.labelKo = optText(f, "labelKo");
    action.labelEn = optText(f, "labelEn");
    action.scope = optText(f, "scope");
    action.scopeKo = optText(f, "scopeKo");
    action.scopeEn = optText(f, "scopeEn");
    action.command = reqText(f, "command");
    action.targetPath = reqText(f, "targetPath");
    return action;
}

// The counts are taken as given and not compared with each other, and allPassed is read, not
// computed: 3 of 5 with allPassed true is kept as it stands.
CompletionScore decodeScore(const JSON& value, std::string_view name) {
    const Fields f(value, name);
    CompletionScore score;
    score.passed = asInteger(f.required("passed"), "passed");
    score.total = asInteger(f.required("total"), "total");
    score.allPassed = optFlag(f, "allPassed");
    return score;
}

CompletionCheck decodeCheck(const JSON& value) {
    const Fields f(value, "checks");
    CompletionCheck check;
    check.id = reqText(f, "id");
    check.labelKo = optText(f, "labelKo");
    check.labelEn = optText(f, "labelEn");
    check.status = reqText(f, "status");
    // A missing list stays nullopt, which differs from a present but empty one.
    check.evidencePaths = optTextList(f, "evidencePaths");
    check.detailKo = optText(f, "detailKo");
    check.detailEn = optText(f, "detailEn");
    return check;
}

// Each member is optional, so {} is a valid scope. A score that is present, however, must have
// both counts, and one unreadable check makes the whole completion document fail.
CompletionScopeState decodeScope(const JSON& value, std::string_view name) {
    const Fields f(value, name);
    CompletionScopeState scope;
    scope.status = optText(f, "status");
    scope.judgment = optText(f, "judgment");
    scope.must = optional(f, "must", decodeScore);
    scope.should = optional(f, "should", decodeScore);
    scope.failedMustQueue = optTextList(f, "failedMustQueue");
    scope.checks = optional(f, "checks", asRecords<CompletionCheck, decodeCheck>);
    scope.blockers = optTextList(f, "blockers");
    scope.ownerAction = optText(f, "ownerAction");
    return scope;
}

// Mixing the shifted seed back in makes the result depend on the order of the fields, so the same
// text in two fields does not simply cancel out as it would with a plain xor.
template <class T>
void hashInto(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
// Chosen over the general template for optionals because it is the more specialised one. The
// presence flag goes in first: nullopt mixes in one value and a present "" two, so the two are
// normally told apart.
template <class T>
void hashInto(std::size_t& seed, const std::optional<T>& value) {
    hashInto(seed, value.has_value());
    if (value) hashInto(seed, *value);
}

} // namespace

// Converts snake case to camel case and keeps outer underscores: "_snapshot_size_kb_" has the core
// "snapshot_size_kb" and becomes "_snapshotSizeKb_". "LABEL_KO" becomes "labelKo".
std::string dashboardFieldName(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    // An empty key or one made of underscores alone has no core and is returned as it is.
    if (first == std::string_view::npos) return std::string(key);
    const auto last = key.find_last_not_of('_');
    const std::string_view core = key.substr(first, last - first + 1);
    // Without an inner underscore the key counts as already converted. Returning it here keeps the
    // capitals of "labelKo", which the loop below would turn into "labelko".
    if (core.find('_') == std::string_view::npos) return std::string(key);
    std::string result(key.substr(0, first));
    bool firstPiece = true;
    std::size_t start = 0;
    while (start <= core.size()) {
        // For the last piece find() gives npos, cut back to the core's size; `start` then becomes
        // size + 1 and the loop ends.
        const auto end = std::min(core.find('_', start), core.size());
        const std::string_view piece = core.substr(start, end - start);
        for (std::size_t i = 0; i < piece.size(); ++i)
            result.push_back(!firstPiece && i == 0 ? upperAscii(piece[i]) : lowerAscii(piece[i]));
        // A double underscore gives an empty piece that adds nothing, so "a__b" becomes "aB".
        if (!piece.empty()) firstPiece = false;
        start = end + 1;
    }
    result.append(key.substr(last + 1));
    return result;
}

std::string_view text(DashboardLocale locale) noexcept { return locale == DashboardLocale::en ? "en" : "ko"; }

// Exact match only: "EN" and "en-US" give nullopt, and the choice of a fallback is left to the
// caller.
std::optional<DashboardLocale> dashboardLocale(std::string_view value) noexcept {
    if (value == "ko") return DashboardLocale::ko;
    if (value == "en") return DashboardLocale::en;
    return std::nullopt;
}

namespace DashboardSurfaceDocuments {

nlohmann::json parse(std::string_view text) {
    JSON document = OutsideJSON::parse(text, maximumDepth);
    // The parser signals failure by a discarded value. Left unchecked, it would reach Fields as a
    // non-object and be reported as typeMismatch instead of dataCorrupted.
    if (document.is_discarded()) unreadable(DashboardDocumentError::dataCorrupted, "document");
    return document;
}

// Only `pages` is required, and an empty list is enough. The issue, loop and pattern lists go
// through asItems, so they tell a caller how many entries there were and nothing about them.
OperationsSummary decodeOperationsSummary(const nlohmann::json& document) {
    const Fields f(document, "document");
    OperationsSummary summary;
    summary.pages = asRecords<DashboardPage, decodePage>(f.required("pages"), "pages");
    summary.currentIssues = optItems(f, "currentIssues");
    summary.learningLoop = optItems(f, "learningLoop");
    summary.dominantPatterns = optItems(f, "dominantPatterns");
    summary.problemPatterns = optItems(f, "problemPatterns");
    summary.sessionBurden = optional(f, "sessionBurden", decodeSessionBurden);
    summary.managedOperations = optional(f, "managedOperations", asRecords<ManagedOperation, decodeOperation>);
    return summary;
}

ApplyReadySummary decodeApplyReadySummary(const nlohmann::json& document) {
    const Fields f(document, "document");
    ApplyReadySummary summary;
    summary.status = reqText(f, "status");
    // Read as a whole number, so 2 and 2.0 both give 2. It is not compared with the length of
    // applyableActions.
    summary.changedPreviewActionsCount = optional(f, "changedPreviewActionsCount", asInteger);
    summary.applyRightsOwnedBy = optText(f, "applyRightsOwnedBy");
    summary.nextAction = optText(f, "nextAction");
    summary.supportedLocales = optTextList(f, "supportedLocales");
    summary.defaultLocale = optText(f, "defaultLocale");
    summary.applyableActions = asRecords<ApplyAction, decodeAction>(f.required("applyableActions"), "applyableActions");
    return summary;
}

// `judgment` is the one required member, so a document holding just that text decodes with
// everything else unset.
CompletionState decodeCompletionState(const nlohmann::json& document) {
    const Fields f(document, "document");
    CompletionState state;
    state.generatedAt = optText(f, "generatedAt");
    state.schemaVersion = optText(f, "schemaVersion");
    state.workflowState = optText(f, "workflowState");
    state.blockerState = optText(f, "blockerState");
    state.retentionState = optText(f, "retentionState");
    state.scope = optText(f, "scope");
    state.judgment = reqText(f, "judgment");
    state.allMustPassed = optFlag(f, "allMustPassed");
    state.currentScore = optText(f, "currentScore");
    state.failedMustQueue = optTextList(f, "failedMustQueue");
    // Both scopes share one decoder; the member's name is passed on so that a scope that is not an
    // object is reported under its own name.
    state.localAppRelease = optional(f, "localAppRelease", decodeScope);
    state.liveExternalPromotion = optional(f, "liveExternalPromotion", decodeScope);
    state.verificationSet = optTextList(f, "verificationSet");
    state.reportArtifactPath = optText(f, "reportArtifactPath");
    state.nextAction = optText(f, "nextAction");
    return state;
}

} // namespace DashboardSurfaceDocuments
} // namespace tavrix

// Equal pages must hash alike, so a field that equality does not compare must not be mixed in
// here.
std::size_t std::hash<tavrix::DashboardPage>::operator()(const tavrix::DashboardPage& p) const noexcept {
    std::size_t seed = 0;
    using tavrix::hashInto;
    // The comma operator runs the calls from left to right, each starting from the seed the one
    // before it left; reordering them changes the hash.
    hashInto(seed, p.id), hashInto(seed, p.labelKo), hashInto(seed, p.labelEn), hashInto(seed, p.path);
    hashInto(seed, p.group), hashInto(seed, p.navLevel), hashInto(seed, p.purposeKo), hashInto(seed, p.purposeEn);
    hashInto(seed, p.noteKo), hashInto(seed, p.noteEn);
    return seed;
}

// The optional flags go through the optional overload, so unset, false and true are mixed in as
// three different states.
std::size_t std::hash<tavrix::ManagedOperation>::operator()(const tavrix::ManagedOperation& o) const noexcept {
    std::size_t seed = 0;
    using tavrix::hashInto;
    hashInto(seed, o.id), hashInto(seed, o.labelKo), hashInto(seed, o.labelEn), hashInto(seed, o.categoryKo);
    hashInto(seed, o.categoryEn), hashInto(seed, o.authorityKo), hashInto(seed, o.authorityEn);
    hashInto(seed, o.command), hashInto(seed, o.evidencePath), hashInto(seed, o.descriptionKo);
    hashInto(seed, o.descriptionEn), hashInto(seed, o.enabled), hashInto(seed, o.nativeSupported);
    hashInto(seed, o.rerenderAfter), hashInto(seed, o.writesLocalEvidence), hashInto(seed, o.blockedReasonKo);
    hashInto(seed, o.blockedReasonEn);
    return seed;
}

// Follows the same rule as the two hashes above: add a field here only if equality compares it
// too.
std::size_t std::hash<tavrix::ApplyAction>::operator()(const tavrix::ApplyAction& a) const noexcept {
    std::size_t seed = 0;
    using tavrix::hashInto;
    hashInto(seed, a.id), hashInto(seed, a.label), hashInto(seed, a.labelKo), hashInto(seed, a.labelEn);
    hashInto(seed, a.scope), hashInto(seed, a.scopeKo), hashInto(seed, a.scopeEn), hashInto(seed, a.command);
    hashInto(seed, a.targetPath);
    return seed;
}
