// Procedure cards: the canonical card format, its preview as a template entry, its import into
// the template store and the listing of imported cards.
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/pattern/NativePatternCatalogFiles.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <utility>

namespace tavrix {

namespace {

namespace Files = PatternCatalogFiles;
using Case = NativePatternCatalogError;
using PatternCatalogProcedureCardsFailure = NativePatternCatalogFailure;
using Json = nlohmann::json;

constexpr std::string_view kCardSchema = "tavrix.procedure_card.v1";
// Counted in bytes, not characters: 2048 ASCII letters fit, but only 682 characters of three UTF-8
// bytes each.
constexpr std::size_t kTextBytes = 2048;
constexpr std::size_t kMaximumIDs = 32;
constexpr std::size_t kMaximumNotApplicable = 16;
constexpr std::size_t kMaximumSteps = 32;
constexpr std::size_t kMinimumReports = 2;
constexpr std::size_t kMaximumReports = 64;

// A card has exactly these members, no more and no fewer. A new key that sorts before
// "card_sha256" would also move that member and so change kDigestMemberOffset.
constexpr std::array<std::string_view, 14> kCardKeys{"adoption_status",
                                                     "authority",
                                                     "card_sha256",
                                                     "execution_started",
                                                     "files_written",
                                                     "independent_execution_review",
                                                     "review_status",
                                                     "schema",
                                                     "sensitivity_review",
                                                     "source_authenticity_verified",
                                                     "source_candidate_sha256",
                                                     "source_report_sha256s",
                                                     "specification",
                                                     "version"};
// Where "card_sha256" begins in a canonical card: after the two members sorted before it, whose
// values are fixed.
constexpr std::size_t kDigestMemberOffset =
    std::string_view(R"({"adoption_status":"candidate_unadopted","authority":"none",)").size();
// The members of the card's procedure object.
constexpr std::array<std::string_view, 6> kProcedureKeys{"author_model",   "card_id", "inputs",
                                                         "not_applicable", "steps",   "trigger"};
constexpr std::array<std::string_view, 6> kStepKeys{"action", "check", "consumes", "id", "produces", "stop"};

// Every broken card rule ends here with the same text, so a caller learns that the card was
// refused but not which rule refused it.
[[noreturn]] void invalidCard() {
    throw PatternCatalogProcedureCardsFailure(Case::invalidRequest, "invalid_procedure_card");
}

void require(bool condition) {
    if (!condition) invalidCard();
}

// The document the reader holds. A key repeated within an object keeps its last value, so the
// canonical re-write (one member fewer) no longer equals the input. The recursion is bounded by
// the reader's depth.
Json readDocument(StrictJSONReader& reader) {
    switch (reader.peek()) {
    case StrictJSONReader::Kind::object: {
        reader.beginObject();
        Json object = Json::object();
        while (const std::optional<std::string_view> key = reader.nextKey()) {
            // The key arrives as a view, so it is copied before the recursion moves the reader on.
            std::string name(*key);
            object[std::move(name)] = readDocument(reader);
        }
        return object;
    }
    case StrictJSONReader::Kind::array: {
        reader.beginArray();
        Json array = Json::array();
        while (reader.nextElement())
            array.push_back(readDocument(reader));
        return array;
    }
    case StrictJSONReader::Kind::string:
        return reader.string();
    case StrictJSONReader::Kind::number: {
        const StrictJSONReader::Number number = reader.number();
        // Numbers that int64 accepts stay integers, as the version check needs. A version written
        // 1.0 is refused whichever way it is read: as an integer it is written back as 1, which
        // differs from the input, and as a double it fails is_number_integer.
        if (const std::optional<std::int64_t> integer = StrictJSONReader::int64(number)) return *integer;
        return StrictJSONReader::toDouble(number);
    }
    case StrictJSONReader::Kind::boolean:
        return reader.boolean();
    case StrictJSONReader::Kind::null:
        (void)reader.skipNull();
        return nullptr;
    }
    return nullptr;
}

// Only an object or an array at the top, then nothing but blanks; anything else is the reader's
// own error.
Json parseCard(std::string_view text) {
    StrictJSONReader reader(text, PlatformJSON::maximumDepth);
    const StrictJSONReader::Kind kind = reader.peek();
    if (kind != StrictJSONReader::Kind::object && kind != StrictJSONReader::Kind::array) {
        fail(StrictJSONReaderError::malformed);
    }
    Json document = readDocument(reader);
    reader.finish();
    return document;
}

// The size check and the presence checks together prove an exact match, as the listed keys differ
// from one another. A step with seven members fails on the size; one with six, where "note" stands
// in place of "stop", fails on the missing key.
template <std::size_t N>
void requireKeys(const Json& object, const std::array<std::string_view, N>& keys) {
    require(object.is_object() && object.size() == N);
    for (std::string_view key : keys)
        require(object.contains(key));
}

// Does not check for a missing key: find would return the end iterator, which must not be read.
// Call it only for keys that requireKeys has confirmed on the same object. The result is a
// reference into that object.
const Json& member(const Json& object, std::string_view key) { return object.find(key).value(); }

const std::string& text(const Json& value) {
    require(value.is_string());
    const std::string& content = value.get_ref<const std::string&>();
    require(content.size() <= kTextBytes && !unicode::isBlank(content));
    return content;
}

const std::string& identifier(const Json& value) {
    require(value.is_string());
    const std::string& content = value.get_ref<const std::string&>();
    require(isIdentifier(content));
    return content;
}

// The type is tested first because get_ref throws the JSON library's own type error for anything
// but a string, which would replace invalid_procedure_card. It returns a bool so that callers can
// join it with further conditions.
bool isDigest(const Json& value) { return value.is_string() && isSha256Hex(value.get_ref<const std::string&>()); }

// 1 to 32 different ids, viewed in the parsed card.
std::vector<std::string_view> identifiers(const Json& value) {
    require(value.is_array() && !value.empty() && value.size() <= kMaximumIDs);
    std::vector<std::string_view> ids;
    ids.reserve(value.size());
    for (const Json& element : value) {
        const std::string_view id = identifier(element);
        require(std::find(ids.begin(), ids.end(), id) == ids.end());
        ids.push_back(id);
    }
    return ids;
}

void requireString(const Json& card, std::string_view key, std::string_view expected) {
    const Json& value = member(card, key);
    require(value.is_string() && value.get_ref<const std::string&>() == expected);
}

// Only the JSON value false passes; 0, null and the string "false" are refused.
void requireFalse(const Json& card, std::string_view key) {
    const Json& value = member(card, key);
    require(value.is_boolean() && !value.get<bool>());
}

} // namespace

// Later checks rely on earlier ones, so their order matters: size, encoding, parsing, canonical
// form, key sets, fixed values, digest, then the steps. The first broken rule throws, so a caller
// gets a complete entry or none.
NativePatternTemplateEntry NativePatternCatalogRuntime::previewProcedureCard(std::string_view canonicalJSON) {
    require(canonicalJSON.size() <= maximumProcedureCardBytes);
    require(unicode::isValidUtf8(canonicalJSON));
    Json card = parseCard(canonicalJSON);
    // parseCard also lets an array through, so "[]" is refused here as an invalid card, while a
    // bare 7 has already failed there.
    require(card.is_object());
    // Writing the document again and comparing the bytes rejects extra blanks, unsorted keys and
    // other spellings of the same string, such as an escaped slash. The fixed place of the digest
    // member below depends on this check.
    require(PlatformJSON::compactSorted(card, PlatformJSON::Slash::unescaped) == canonicalJSON);
    requireKeys(card, kCardKeys);

    requireString(card, "schema", kCardSchema);
    const Json& version = member(card, "version");
    require(version.is_number_integer() && version.get<std::int64_t>() == 1);
    // With these fixed values a card can only describe an unadopted, unreviewed draft; one that
    // claims a finished review or a started execution is refused.
    requireString(card, "adoption_status", "candidate_unadopted");
    requireString(card, "review_status", "pending");
    requireString(card, "sensitivity_review", "pending");
    requireString(card, "independent_execution_review", "pending");
    requireString(card, "authority", "none");
    requireFalse(card, "source_authenticity_verified");
    requireFalse(card, "files_written");
    requireFalse(card, "execution_started");

    require(isDigest(member(card, "source_candidate_sha256")));
    const Json& reports = member(card, "source_report_sha256s");
    require(reports.is_array() && reports.size() >= kMinimumReports && reports.size() <= kMaximumReports);
    std::set<std::string_view> seenReports;
    for (const Json& report : reports) {
        // isDigest runs first, so get_ref sees only strings. The insert reports a repeated digest,
        // while the order of the reports is not checked.
        require(isDigest(report) && seenReports.insert(report.get_ref<const std::string&>()).second);
    }
    const Json& digestValue = member(card, "card_sha256");
    require(isDigest(digestValue));
    const std::string cardDigest = digestValue.get<std::string>();

    const Json& procedure = member(card, "specification");
    requireKeys(procedure, kProcedureKeys);
    (void)identifier(member(procedure, "card_id"));
    (void)text(member(procedure, "author_model"));
    const std::string& trigger = text(member(procedure, "trigger"));
    const std::vector<std::string_view> inputs = identifiers(member(procedure, "inputs"));
    const Json& notApplicable = member(procedure, "not_applicable");
    require(notApplicable.is_array() && !notApplicable.empty() && notApplicable.size() <= kMaximumNotApplicable);
    for (const Json& situation : notApplicable)
        (void)text(situation);
    const Json& steps = member(procedure, "steps");
    require(steps.is_array() && !steps.empty() && steps.size() <= kMaximumSteps);

    // The document digest without its own digest member. The text is canonical and its first two
    // members are fixed, so that member stands at a fixed place: the digest of the text with it cut
    // out is the digest of the rest written again.
    const std::string digestMember = "\"card_sha256\":\"" + cardDigest + "\",";
    // The offset is 60 and the member is 81 bytes long: 15 for the key, colon and opening quote,
    // 64 for the digest, 2 for the closing quote and comma. So bytes 0 to 59 and everything from
    // byte 141 are hashed. This comparison must come before the hashing, since it proves that the
    // cut removes that member and nothing else.
    require(canonicalJSON.substr(kDigestMemberOffset, digestMember.size()) == digestMember);
    Sha256Hasher hasher;
    hasher.update(asBytes(canonicalJSON.substr(0, kDigestMemberOffset)));
    hasher.update(asBytes(canonicalJSON.substr(kDigestMemberOffset + digestMember.size())));
    // hexLower yields lower-case digits, so a digest written in upper case does not match here
    // even if its value is right.
    require(hexLower(hasher.finish()) == cardDigest);

    NativePatternTemplateEntry entry;
    // Views into the parsed card, which outlives them.
    std::set<std::string_view> known(inputs.begin(), inputs.end());
    std::set<std::string_view> stepIDs;
    // Steps are checked in order and may use only what exists by then. With a as the only input, a
    // first step that consumes a and produces b leaves a and b known, so the second may consume b.
    // A first step that consumes b, or any step that produces a again, is refused.
    for (const Json& step : steps) {
        requireKeys(step, kStepKeys);
        require(stepIDs.insert(identifier(member(step, "id"))).second);
        const std::string& action = text(member(step, "action"));
        (void)text(member(step, "check"));
        const std::string& stop = text(member(step, "stop"));
        const std::vector<std::string_view> consumes = identifiers(member(step, "consumes"));
        const std::vector<std::string_view> produces = identifiers(member(step, "produces"));
        for (const std::string_view item : consumes)
            require(known.count(item) == 1);
        for (const std::string_view item : produces)
            require(known.count(item) == 0);
        // Added only after both checks, so a step cannot consume its own product.
        known.insert(produces.begin(), produces.end());
        // Only the action and the stop rule are copied into the entry. The check text is validated
        // above but stays in procedure_card_json, which is where verifier_template points.
        entry.action_script_template.push_back(action);
        entry.stop_rules.push_back(stop);
    }

    // The id is derived from the digest, so the same card gets the same id each time;
    // importProcedureCard finds an earlier import by it.
    entry.template_id = "procedure_" + cardDigest;
    entry.template_type = "procedure_card_draft";
    entry.intent = trigger;
    entry.cue_schema = {trigger};
    for (std::size_t i = 0; i < entry.action_script_template.size(); ++i) {
        if (i > 0) entry.action_script += '\n';
        entry.action_script += entry.action_script_template[i];
    }
    entry.verifier_template = "Review checks in preserved procedure_card_json";
    entry.local_adaptation_required = true;
    entry.promotion_rule = "Explicit source, sensitivity, execution and owner review required";
    entry.origin = NativePatternTemplateOrigin::forked;
    entry.revision = 1;
    entry.revision_digest = cardDigest;
    // Kept byte for byte, because importProcedureCard compares this text with the stored one.
    entry.procedure_card_json = std::string(canonicalJSON);
    return entry;
}

NativePatternTemplateEntry NativePatternCatalogRuntime::importProcedureCard(std::string_view canonicalJSON) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    // The preview runs before the folder is opened, so a refused card creates neither the folder
    // nor a store.
    NativePatternTemplateEntry entry = previewProcedureCard(canonicalJSON);
    const Files::LockedFolder folder = Files::LockedFolder::create(dataRoot_);
    NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    const auto found =
        std::find_if(store.entries.begin(), store.entries.end(),
                     [&](const NativePatternTemplateEntry& stored) { return stored.template_id == entry.template_id; });
    if (found == store.entries.end()) {
        store.entries.push_back(entry);
        Files::writeTemplateStore(folder.fd(), store);
        return entry;
    }
    // The field is optional, so a stored template that has this id but no card differs too and
    // counts as a conflict.
    if (found->procedure_card_json != entry.procedure_card_json) {
        throw PatternCatalogProcedureCardsFailure(Case::invalidRequest, "procedure_import_conflict");
    }
    return *found;
}

std::vector<NativePatternTemplateEntry> NativePatternCatalogRuntime::listProcedureCards() const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const std::optional<UniqueFd> folder = Files::openForReading(dataRoot_);
    if (!folder) return {};
    std::optional<NativePatternTemplateStore> store = Files::readTemplates(folder->get());
    if (!store) return {};
    std::vector<NativePatternTemplateEntry> cards;
    // The store is a local copy read for this call, so its entries can be moved out instead of
    // copied.
    for (NativePatternTemplateEntry& entry : store->entries) {
        if (entry.procedure_card_json) cards.push_back(std::move(entry));
    }
    return cards;
}

} // namespace tavrix
