/*
 * Encodes, decodes and compares audit packets, and checks that a packet forms two complete, linked
 * sequences: its stages and its provenance events. fromJSON builds the packet from its parts and
 * tests types alone; the rules on content are applied by verify(), which returns normally or fails
 * at the first broken rule. safeSummary() runs verify() before it reads anything, so a summary
 * exists only for a packet that passed. Equality uses canonical equivalence of texts, whereas
 * verify() compares names and digests byte for byte.
 */
#include "runtime/verification/NativeAuditObservabilityRuntime.hpp"

#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace tavrix {

namespace {

// Both order and length are rules: stage i must carry name i, and verify() takes the required
// number of stages from this array. NativeAgentTrustUIAuditProjection::stageCount states the same
// number as a constant, so the two have to change together.
constexpr std::array<std::string_view, 4> stageNames = {"definition", "preview", "authorization", "artifact"};
// Used as a set: events may come in any family order and a family may repeat, but each of these
// must occur at least once.
constexpr std::array<std::string_view, 4> auditObservabilityFamilies = {"session", "model", "tool", "code"};

// Two absent values are equal, and an absent one differs from any present one. Testing has_value()
// on both first ensures that b holds a value whenever it is dereferenced.
bool auditObservabilitySameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || unicode::canonicallyEqual(*a, *b));
}

// Decodes the array stored under key into a vector of T, in order. One bad element fails the whole
// list. An empty array is accepted here; verify() is what demands a number of stages or events.
template <class T>
std::vector<T> auditObservabilityRecords(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = JSONDecoding::required(object, key);
    // Iterating a JSON object would visit its member values, and a null would look like an empty
    // list, so without this test either could pass for an array.
    if (!value.is_array()) {
        fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(T::fromJSON(element));
    return out;
}

std::vector<std::string> auditObservabilityTexts(const nlohmann::json& object, std::string_view key) {
    return JSONDecoding::strings(JSONDecoding::required(object, key), key);
}

// The link to the element before: present means "previousDigest" is there and not null.
bool linked(const std::optional<std::string>& previousDigest, std::size_t position, const std::string* before) {
    // The first element has no predecessor and must not name one. This return also keeps before,
    // which is null at position 0, from being dereferenced below.
    if (position == 0) return !previousDigest.has_value();
    // An exact byte match, so the same hex digest in another letter case does not link. before
    // must not be null for any position above 0.
    return previousDigest.has_value() && *previousDigest == *before;
}

// Arguments are evaluated before the call, even when the condition turns out true, so each
// condition has to be valid to compute on its own. Earlier calls can guarantee that, because a
// failed one does not return.
void require(bool condition, NativeAuditObservabilityError error) {
    if (!condition) fail(error);
}

} // namespace

nlohmann::json NativeAuditStage::json() const {
    nlohmann::json out = {
        {"stage", stage}, {"sequence", sequence}, {"subjectDigest", subjectDigest}, {"stageDigest", stageDigest}};
    // An absent link leaves the key out instead of writing null, so the first stage encodes
    // without "previousDigest".
    if (previousDigest) out["previousDigest"] = *previousDigest;
    return out;
}

NativeAuditStage NativeAuditStage::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAuditStage stage;
    stage.stage = JSONDecoding::requiredString(object, "stage");
    stage.sequence = JSONDecoding::requiredInt64(object, "sequence");
    // A missing key and an explicit null both decode to no link; encoding again therefore drops a
    // null. Whether the link may be absent depends on the position, which verify() knows and this
    // function does not.
    stage.previousDigest = JSONDecoding::optionalString(object, "previousDigest");
    stage.subjectDigest = JSONDecoding::requiredString(object, "subjectDigest");
    stage.stageDigest = JSONDecoding::requiredString(object, "stageDigest");
    return stage;
}

bool operator==(const NativeAuditStage& a, const NativeAuditStage& b) {
    return unicode::canonicallyEqual(a.stage, b.stage) && a.sequence == b.sequence &&
           auditObservabilitySameOptional(a.previousDigest, b.previousDigest) &&
           unicode::canonicallyEqual(a.subjectDigest, b.subjectDigest) &&
           unicode::canonicallyEqual(a.stageDigest, b.stageDigest);
}

nlohmann::json NativeAuditVerification::json() const {
    return {{"verifierHandle", verifierHandle},
            {"verifierDigest", verifierDigest},
            {"runHandle", runHandle},
            {"runDigest", runDigest},
            {"terminal", terminal}};
}

// The handles and digests are taken as any text, and terminal as either value; their form is
// tested in verify().
NativeAuditVerification NativeAuditVerification::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAuditVerification verification;
    verification.verifierHandle = JSONDecoding::requiredString(object, "verifierHandle");
    verification.verifierDigest = JSONDecoding::requiredString(object, "verifierDigest");
    verification.runHandle = JSONDecoding::requiredString(object, "runHandle");
    verification.runDigest = JSONDecoding::requiredString(object, "runDigest");
    verification.terminal = JSONDecoding::requiredBoolean(object, "terminal");
    return verification;
}

bool operator==(const NativeAuditVerification& a, const NativeAuditVerification& b) {
    return unicode::canonicallyEqual(a.verifierHandle, b.verifierHandle) &&
           unicode::canonicallyEqual(a.verifierDigest, b.verifierDigest) &&
           unicode::canonicallyEqual(a.runHandle, b.runHandle) && unicode::canonicallyEqual(a.runDigest, b.runDigest) &&
           a.terminal == b.terminal;
}

nlohmann::json NativeAuditClaimBoundary::json() const {
    return {{"provenSourceLocal", provenSourceLocal}, {"proxy", proxy}, {"externalGap", externalGap}};
}

NativeAuditClaimBoundary NativeAuditClaimBoundary::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Matched by position to three members of one type, so this order must follow the struct; a
    // swap would compile and exchange the lists.
    return {auditObservabilityTexts(object, "provenSourceLocal"), auditObservabilityTexts(object, "proxy"),
            auditObservabilityTexts(object, "externalGap")};
}

bool operator==(const NativeAuditClaimBoundary& a, const NativeAuditClaimBoundary& b) {
    return unicode::canonicallyEqualLists(a.provenSourceLocal, b.provenSourceLocal) &&
           unicode::canonicallyEqualLists(a.proxy, b.proxy) &&
           unicode::canonicallyEqualLists(a.externalGap, b.externalGap);
}

nlohmann::json NativeAuditProvenance::json() const {
    nlohmann::json out = {{"eventID", eventID},
                          {"family", family},
                          {"sequence", sequence},
                          {"summaryHandle", summaryHandle},
                          {"evidenceDigest", evidenceDigest},
                          {"eventDigest", eventDigest}};
    // Same convention as for a stage: the key exists only when there is an earlier event to point
    // to.
    if (previousDigest) out["previousDigest"] = *previousDigest;
    return out;
}

NativeAuditProvenance NativeAuditProvenance::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAuditProvenance event;
    event.eventID = JSONDecoding::requiredString(object, "eventID");
    event.family = JSONDecoding::requiredString(object, "family");
    event.sequence = JSONDecoding::requiredInt64(object, "sequence");
    event.previousDigest = JSONDecoding::optionalString(object, "previousDigest");
    event.summaryHandle = JSONDecoding::requiredString(object, "summaryHandle");
    event.evidenceDigest = JSONDecoding::requiredString(object, "evidenceDigest");
    event.eventDigest = JSONDecoding::requiredString(object, "eventDigest");
    return event;
}

// Covers all seven members, the link included, so two events with the same content but a different
// predecessor are not equal.
bool operator==(const NativeAuditProvenance& a, const NativeAuditProvenance& b) {
    return unicode::canonicallyEqual(a.eventID, b.eventID) && unicode::canonicallyEqual(a.family, b.family) &&
           a.sequence == b.sequence && auditObservabilitySameOptional(a.previousDigest, b.previousDigest) &&
           unicode::canonicallyEqual(a.summaryHandle, b.summaryHandle) &&
           unicode::canonicallyEqual(a.evidenceDigest, b.evidenceDigest) &&
           unicode::canonicallyEqual(a.eventDigest, b.eventDigest);
}

nlohmann::json NativeAuditObservabilityPacket::json() const {
    // Starts as an explicit array because a default JSON value is null: a packet without stages
    // must encode as [], which auditObservabilityRecords accepts, and not as null, which it
    // rejects. The same holds for the events below.
    nlohmann::json stageList = nlohmann::json::array();
    for (const auto& stage : stages)
        stageList.push_back(stage.json());
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : provenance)
        events.push_back(event.json());
    return {{"rootCorrelationID", rootCorrelationID},
            {"stages", std::move(stageList)},
            {"verification", verification.json()},
            {"claimBoundary", claimBoundary.json()},
            {"provenance", std::move(events)}};
}

// A decoded packet is well typed but not verified: zero stages or a wrong sequence decode without
// complaint. Call verify() before relying on its content.
NativeAuditObservabilityPacket NativeAuditObservabilityPacket::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAuditObservabilityPacket packet;
    packet.rootCorrelationID = JSONDecoding::requiredString(object, "rootCorrelationID");
    packet.stages = auditObservabilityRecords<NativeAuditStage>(object, "stages");
    packet.verification = NativeAuditVerification::fromJSON(JSONDecoding::required(object, "verification"));
    packet.claimBoundary = NativeAuditClaimBoundary::fromJSON(JSONDecoding::required(object, "claimBoundary"));
    packet.provenance = auditObservabilityRecords<NativeAuditProvenance>(object, "provenance");
    return packet;
}

// The vectors compare element by element, so the same events in another order make a different
// packet.
bool operator==(const NativeAuditObservabilityPacket& a, const NativeAuditObservabilityPacket& b) {
    return unicode::canonicallyEqual(a.rootCorrelationID, b.rootCorrelationID) && a.stages == b.stages &&
           a.verification == b.verification && a.claimBoundary == b.claimBoundary && a.provenance == b.provenance;
}

namespace NativeAuditObservabilityRuntime {

// Works in two phases with separate errors. Wrong overall shape, such as three stages, a
// non-terminal run or no external gap, gives invalid; a fault within the stages or events, such as
// a wrong name, number or link, gives integrity. The packet is not changed.
void verify(const NativeAuditObservabilityPacket& packet) {
    using Error = NativeAuditObservabilityError;
    const auto& verification = packet.verification;
    require(isIdentifierAtLeast(packet.rootCorrelationID, 3), Error::invalid);
    // Must come before the stage loop, which indexes stageNames by the position in the packet; a
    // fifth stage would read past the end of the array.
    require(packet.stages.size() == stageNames.size(), Error::invalid);
    require(verification.terminal, Error::invalid);
    require(isIdentifierAtLeast(verification.verifierHandle, 3), Error::invalid);
    require(isIdentifierAtLeast(verification.runHandle, 3), Error::invalid);
    require(isSha256Hex(verification.verifierDigest), Error::invalid);
    require(isSha256Hex(verification.runDigest), Error::invalid);
    // Requires a packet to state at least one thing it does not prove.
    // NativeAgentTrustUIProjectionRuntime::project relies on this when it chooses the overall
    // status.
    require(!packet.claimBoundary.externalGap.empty(), Error::invalid);

    for (std::size_t i = 0; i < packet.stages.size(); ++i) {
        const NativeAuditStage& stage = packet.stages[i];
        // Positions start at 0 and sequence numbers at 1: the element at index 2 must be
        // "authorization" with sequence 3. The cast keeps the comparison signed, so a negative
        // sequence is compared as such.
        require(stage.stage == stageNames[i] && stage.sequence == static_cast<std::int64_t>(i + 1), Error::integrity);
        // The null for index 0 is chosen before indexing, since i - 1 would wrap around there. For
        // index 1 the stage must repeat the stageDigest of index 0.
        require(linked(stage.previousDigest, i, i == 0 ? nullptr : &packet.stages[i - 1].stageDigest),
                Error::integrity);
        require(isSha256Hex(stage.subjectDigest) && isSha256Hex(stage.stageDigest), Error::integrity);
    }

    // Both sets hold views into the packet's own strings instead of copies; this works because the
    // packet is const here and outlives the sets.
    std::unordered_set<std::string_view> eventIDs;
    std::unordered_set<std::string_view> seenFamilies;
    for (std::size_t j = 0; j < packet.provenance.size(); ++j) {
        const NativeAuditProvenance& event = packet.provenance[j];
        // Numbers run 1, 2, 3 without a gap, so a dropped, repeated or reordered event shows up
        // here.
        require(event.sequence == static_cast<std::int64_t>(j + 1), Error::integrity);
        require(linked(event.previousDigest, j, j == 0 ? nullptr : &packet.provenance[j - 1].eventDigest),
                Error::integrity);
        // insert() reports false in second when the id is already there, which makes a repeated
        // event id an integrity error.
        require(eventIDs.insert(event.eventID).second, Error::integrity);
        require(std::find(auditObservabilityFamilies.begin(), auditObservabilityFamilies.end(), event.family) !=
                    auditObservabilityFamilies.end(),
                Error::integrity);
        require(isIdentifierAtLeast(event.eventID, 3) && isIdentifierAtLeast(event.summaryHandle, 3), Error::integrity);
        require(isSha256Hex(event.evidenceDigest) && isSha256Hex(event.eventDigest), Error::integrity);
        seenFamilies.insert(event.family);
    }
    // Unknown families were refused in the loop, so a set of four means that each known family
    // occurred. Session, model, tool, tool yields three and fails, and so does an empty event
    // list, which skips the loop and yields zero.
    require(seenFamilies.size() == auditObservabilityFamilies.size(), Error::integrity);
}

// Reduces a packet to handles, counts and labels; the digests and the individual event records are
// left out. A packet that fails verify() gives that error and no summary.
nlohmann::json safeSummary(const NativeAuditObservabilityPacket& packet) {
    verify(packet);
    nlohmann::json familyList = nlohmann::json::array();
    // Families are listed once per event, in event order, so this list can be longer than the four
    // known names.
    for (const auto& event : packet.provenance)
        familyList.push_back(event.family);
    return {{"root_correlation_id", packet.rootCorrelationID},
            {"stage_count", static_cast<std::int64_t>(packet.stages.size())},
            {"provenance_families", std::move(familyList)},
            {"verifier_handle", packet.verification.verifierHandle},
            {"run_handle", packet.verification.runHandle},
            {"external_gap", packet.claimBoundary.externalGap},
            {"sidecar_removable", sidecarRemovable}};
}

} // namespace NativeAuditObservabilityRuntime
} // namespace tavrix
