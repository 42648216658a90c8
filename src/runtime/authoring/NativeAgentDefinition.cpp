/*
 * Turns the agent definition and registry records into JSON and back, tests the forms and ranges
 * of their fields, and computes the digest that identifies a definition. Reading and judging are
 * separate steps: the from_json functions settle that keys are present and typed, while the rules
 * at the end decide whether the values are acceptable. A submitted portable definition becomes a
 * document through fromPortable, and unsignedDefinition lays that document out as the JSON that is
 * both hashed and, with the digest added, stored. No state is shared, so the functions can be
 * called in any order, but a caller must run the checks itself after decoding.
 */
#include "runtime/authoring/NativeAgentDefinition.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>

namespace tavrix {

namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

// A plain range comparison keeps the locale out of it, and the bytes of non-ASCII characters fall
// outside the range whether char is signed or not.
bool lowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// "^[a-z][a-z0-9._:-]{2,max-1}$"
bool isWord(std::string_view text, std::size_t maximum) noexcept {
    // The length test has to come first: it keeps front() and begin() + 1 from touching an empty
    // text. "ab" fails on length, "a_1" passes, and "_a1" fails on its first character.
    if (text.size() < 3 || text.size() > maximum || !lowerLetter(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return lowerLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

// Starts from an explicit array so that an empty list is written as [] and not as null. A null
// would change the definition digest and would be refused by referencesAt when read back.
JSON references(const std::vector<NativeAgentPortableReference>& list) {
    JSON out = JSON::array();
    for (const auto& reference : list)
        out.push_back(reference);
    return out;
}

// The array test is needed because nlohmann also iterates other values: a null yields no items and
// would pass for an empty list, and an object yields its values. Order and duplicates are kept,
// and one bad item fails the whole list.
std::vector<NativeAgentPortableReference> referencesAt(const JSON& object, const char* key) {
    const JSON& list = D::required(object, key);
    if (!list.is_array()) D::corrupted(key, "not an array");
    std::vector<NativeAgentPortableReference> out;
    out.reserve(list.size());
    for (const JSON& item : list)
        out.push_back(item.get<NativeAgentPortableReference>());
    return out;
}

std::vector<NativeAgentDefinitionRegistryEntry> entriesAt(const JSON& object) {
    const JSON& list = D::required(object, "entries");
    if (!list.is_array()) D::corrupted("entries", "not an array");
    std::vector<NativeAgentDefinitionRegistryEntry> out;
    for (const JSON& item : list)
        out.push_back(item.get<NativeAgentDefinitionRegistryEntry>());
    return out;
}

std::vector<std::string> stringsAt(const JSON& object, const char* key) {
    return D::strings(D::required(object, key), key);
}

// Judges the form alone: a default-constructed reference fails already at revision 0. Whether the
// capability exists or has this digest is not looked at here.
bool validReference(const NativeAgentPortableReference& reference) noexcept {
    return NativeAgentDefinitionRules::isIdentifier(reference.capabilityID) && reference.revision >= 1 &&
           isSha256Hex(reference.subjectDigest);
}

} // namespace

// ---- Records ----

NativeAgentDefinitionDocument NativeAgentDefinitionDocument::fromPortable(const NativeAgentPortableDefinition& p,
                                                                          std::string digest) {
    // Nothing is validated here; the fields are copied as they stand. The digest inside p is
    // deliberately not copied, so a caller that wants to keep it has to pass it as the second
    // argument.
    NativeAgentDefinitionDocument d;
    d.schema = std::string(schemaName);
    d.schemaVersion = 1;
    d.canonicalProfile = std::string(NativeAgentDefinitionRules::canonicalProfile);
    d.definitionState = std::string(validatedState);
    d.capabilityID = p.capabilityID;
    d.definitionID = p.definitionID;
    d.revision = p.revision;
    d.modelPolicyHandle = p.modelPolicyHandle;
    d.timeoutSeconds = p.timeoutSeconds;
    d.maxParallelTasks = p.maxParallelTasks;
    d.portableSkillRefs = p.portableSkillRefs;
    d.portableToolRefs = p.portableToolRefs;
    d.portableMCPRefs = p.portableMCPRefs;
    d.portableSDKRefs = p.portableSDKRefs;
    d.authorityRequirements = p.authorityRequirements;
    d.entryActionHandle = p.entryActionHandle;
    d.uopRootCorrelationID = p.uopRootCorrelationID;
    // Both flags are carried over and not forced to false, so a true value stays visible in the
    // document and enters its digest.
    d.providerAdapterCreated = p.providerAdapterCreated;
    d.processStarted = p.processStarted;
    d.definitionDigest = std::move(digest);
    return d;
}

NativeAgentPortableDefinition NativeAgentDefinitionDocument::portable() const {
    // The values are matched to the fields by position, so this order must follow the struct's
    // declaration. Many neighbours share a type: swapping timeoutSeconds and maxParallelTasks
    // would still compile. The four header values are dropped, and fromPortable puts the fixed
    // ones back.
    return NativeAgentPortableDefinition{capabilityID,         definitionID,           revision,
                                         modelPolicyHandle,    timeoutSeconds,         maxParallelTasks,
                                         portableSkillRefs,    portableToolRefs,       portableMCPRefs,
                                         portableSDKRefs,      authorityRequirements,  entryActionHandle,
                                         uopRootCorrelationID, providerAdapterCreated, processStarted,
                                         definitionDigest};
}

// ---- JSON forms ----

void to_json(JSON& out, const NativeAgentDefinitionTypedPort& v) {
    // nlohmann makes an object of a braced list when each element is a pair that begins with a
    // string; the writers below rely on the same rule.
    out = JSON{{"name", v.name}, {"type_handle", v.typeHandle}, {"required", v.required}};
}

// Fields are assigned one after another, so a failure halfway leaves v partly filled. As with the
// other readers here, v must not be used after an exception.
void from_json(const JSON& in, NativeAgentDefinitionTypedPort& v) {
    D::object(in);
    v.name = D::requiredString(in, "name");
    v.typeHandle = D::requiredString(in, "type_handle");
    v.required = D::requiredBoolean(in, "required");
}

void to_json(JSON& out, const NativeAgentDefinitionCollaboration& v) {
    out = JSON{{"peer_agent_refs", v.peerAgentRefs},
               {"handoff_action_handle", v.handoffActionHandle},
               {"evidence_closeout_handles", v.evidenceCloseoutHandles}};
}

void from_json(const JSON& in, NativeAgentDefinitionCollaboration& v) {
    D::object(in);
    v.peerAgentRefs = stringsAt(in, "peer_agent_refs");
    v.handoffActionHandle = D::requiredString(in, "handoff_action_handle");
    v.evidenceCloseoutHandles = stringsAt(in, "evidence_closeout_handles");
}

void to_json(JSON& out, const NativeAgentPortableReference& v) {
    out = JSON{{"capability_id", v.capabilityID}, {"revision", v.revision}, {"subject_digest", v.subjectDigest}};
}

void from_json(const JSON& in, NativeAgentPortableReference& v) {
    D::object(in);
    v.capabilityID = D::requiredString(in, "capability_id");
    v.revision = D::requiredInt64(in, "revision");
    v.subjectDigest = D::requiredString(in, "subject_digest");
}

// These keys are not the ones that get hashed: the definition digest is taken over the snake_case
// document. Renaming a key here would break readers of this form but leave digests unchanged.
void to_json(JSON& out, const NativeAgentPortableDefinition& v) {
    out = JSON{{"capabilityID", v.capabilityID},
               {"definitionID", v.definitionID},
               {"revision", v.revision},
               {"modelPolicyHandle", v.modelPolicyHandle},
               {"timeoutSeconds", v.timeoutSeconds},
               {"maxParallelTasks", v.maxParallelTasks},
               {"portableSkillRefs", references(v.portableSkillRefs)},
               {"portableToolRefs", references(v.portableToolRefs)},
               {"portableMCPRefs", references(v.portableMCPRefs)},
               {"portableSDKRefs", references(v.portableSDKRefs)},
               {"authorityRequirements", v.authorityRequirements},
               {"entryActionHandle", v.entryActionHandle},
               {"uopRootCorrelationID", v.uopRootCorrelationID},
               {"providerAdapterCreated", v.providerAdapterCreated},
               {"processStarted", v.processStarted},
               {"definitionDigest", v.definitionDigest}};
}

void from_json(const JSON& in, NativeAgentPortableDefinition& v) {
    D::object(in);
    v.capabilityID = D::requiredString(in, "capabilityID");
    v.definitionID = D::requiredString(in, "definitionID");
    // Numbers are read without a range check: a revision of 0 or a timeout of 100000 decodes and
    // is turned down later by validPortableDefinition.
    v.revision = D::requiredInt64(in, "revision");
    v.modelPolicyHandle = D::requiredString(in, "modelPolicyHandle");
    v.timeoutSeconds = D::requiredInt64(in, "timeoutSeconds");
    v.maxParallelTasks = D::requiredInt64(in, "maxParallelTasks");
    v.portableSkillRefs = referencesAt(in, "portableSkillRefs");
    v.portableToolRefs = referencesAt(in, "portableToolRefs");
    v.portableMCPRefs = referencesAt(in, "portableMCPRefs");
    v.portableSDKRefs = referencesAt(in, "portableSDKRefs");
    v.authorityRequirements = stringsAt(in, "authorityRequirements");
    v.entryActionHandle = D::requiredString(in, "entryActionHandle");
    v.uopRootCorrelationID = D::requiredString(in, "uopRootCorrelationID");
    v.providerAdapterCreated = D::requiredBoolean(in, "providerAdapterCreated");
    v.processStarted = D::requiredBoolean(in, "processStarted");
    v.definitionDigest = D::requiredString(in, "definitionDigest");
}

// Building on unsignedDefinition keeps the stored form and the hashed form from drifting apart:
// they differ by the one key added here.
void to_json(JSON& out, const NativeAgentDefinitionDocument& v) {
    out = NativeAgentDefinitionRules::unsignedDefinition(v);
    out["definition_digest"] = v.definitionDigest;
}

// The header values are taken as found and the digest is not recomputed. To test a decoded
// document, hash its own unsignedDefinition and compare; going through portable() would put the
// fixed header values in and miss a changed schema or state.
void from_json(const JSON& in, NativeAgentDefinitionDocument& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.schemaVersion = D::requiredInt64(in, "schema_version");
    v.canonicalProfile = D::requiredString(in, "canonical_profile");
    v.definitionState = D::requiredString(in, "definition_state");
    v.capabilityID = D::requiredString(in, "capability_id");
    v.definitionID = D::requiredString(in, "definition_id");
    v.revision = D::requiredInt64(in, "revision");
    v.modelPolicyHandle = D::requiredString(in, "model_policy_handle");
    v.timeoutSeconds = D::requiredInt64(in, "timeout_seconds");
    v.maxParallelTasks = D::requiredInt64(in, "max_parallel_tasks");
    v.portableSkillRefs = referencesAt(in, "portable_skill_refs");
    v.portableToolRefs = referencesAt(in, "portable_tool_refs");
    v.portableMCPRefs = referencesAt(in, "portable_mcp_refs");
    v.portableSDKRefs = referencesAt(in, "portable_sdk_refs");
    v.authorityRequirements = stringsAt(in, "authority_requirements");
    v.entryActionHandle = D::requiredString(in, "entry_action_handle");
    v.uopRootCorrelationID = D::requiredString(in, "uop_root_correlation_id");
    v.providerAdapterCreated = D::requiredBoolean(in, "provider_adapter_created");
    v.processStarted = D::requiredBoolean(in, "process_started");
    v.definitionDigest = D::requiredString(in, "definition_digest");
}

void to_json(JSON& out, const NativeAgentDefinitionRegistryEntry& v) {
    out = JSON{{"capabilityID", v.capabilityID},   {"family", v.family},
               {"revision", v.revision},           {"subjectDigest", v.subjectDigest},
               {"dependencyIDs", v.dependencyIDs}, {"authorityHandles", v.authorityHandles},
               {"platforms", v.platforms}};
}

void from_json(const JSON& in, NativeAgentDefinitionRegistryEntry& v) {
    D::object(in);
    v.capabilityID = D::requiredString(in, "capabilityID");
    v.family = D::requiredString(in, "family");
    v.revision = D::requiredInt64(in, "revision");
    v.subjectDigest = D::requiredString(in, "subjectDigest");
    v.dependencyIDs = stringsAt(in, "dependencyIDs");
    v.authorityHandles = stringsAt(in, "authorityHandles");
    v.platforms = stringsAt(in, "platforms");
}

// The digest is written as the record carries it, not computed from the entries, so changing the
// entries does not update it.
void to_json(JSON& out, const NativeAgentDefinitionRegistrySnapshot& v) {
    JSON entries = JSON::array();
    for (const auto& entry : v.entries)
        entries.push_back(entry);
    out = JSON{{"entries", std::move(entries)}, {"registryDigest", v.registryDigest}};
}

void from_json(const JSON& in, NativeAgentDefinitionRegistrySnapshot& v) {
    D::object(in);
    v.entries = entriesAt(in);
    v.registryDigest = D::requiredString(in, "registryDigest");
}

void to_json(JSON& out, const NativeAgentSourceCompatibility& v) {
    out = JSON{
        {"platform", v.platform}, {"sourceCompatible", v.sourceCompatible}, {"actualOSClaimed", v.actualOSClaimed}};
}

void from_json(const JSON& in, NativeAgentSourceCompatibility& v) {
    D::object(in);
    v.platform = D::requiredString(in, "platform");
    v.sourceCompatible = D::requiredBoolean(in, "sourceCompatible");
    v.actualOSClaimed = D::requiredBoolean(in, "actualOSClaimed");
}

void to_json(JSON& out, const NativeAgentSourceCompatibilityMatrix& v) {
    JSON entries = JSON::array();
    for (const auto& entry : v.entries)
        entries.push_back(entry);
    out = JSON{{"entries", std::move(entries)}};
}

void from_json(const JSON& in, NativeAgentSourceCompatibilityMatrix& v) {
    D::object(in);
    const JSON& list = D::required(in, "entries");
    if (!list.is_array()) D::corrupted("entries", "not an array");
    // Items are appended one by one, so a target that already holds entries must be emptied first,
    // or old and new would mix.
    v.entries.clear();
    for (const JSON& item : list)
        v.entries.push_back(item.get<NativeAgentSourceCompatibility>());
}

// ---- Forms, digests and the strict check ----

namespace NativeAgentDefinitionRules {

// Identifiers and handles differ in their upper length alone, 128 against 192. Every identifier is
// therefore also a handle, while a 150-character handle is no identifier.
bool isIdentifier(std::string_view text) noexcept { return isWord(text, 128); }
bool isHandle(std::string_view text) noexcept { return isWord(text, 192); }

// The cast to unsigned char matters: where char is signed, bytes from 0x80 up are negative and
// would pass the comparison. An empty text passes the ASCII test and is then refused by the
// pattern. "1.2.3-beta.1" is accepted; "1.2", "v1.2.3" and "1.2.3-" are not.
bool isPackageVersion(std::string_view text) {
    // The pattern knows only ASCII; anything else fails before the UTF-8 matcher sees it.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
           matchesAnchored("^[0-9]+\\.[0-9]+\\.[0-9]+(?:[-+][0-9A-Za-z.-]+)?$", text);
}

// Keys are sorted, so the order in which they were set has no effect, but arrays keep theirs: the
// same references in another order give another digest.
std::string digest(const JSON& value) { return PlatformJSON::compactSortedSHA256(value); }

// The digest is left out because it cannot cover itself. Each key name, value and value type here
// enters the hash, so adding, renaming or retyping a key makes the digests of existing definitions
// stop matching.
JSON unsignedDefinition(const NativeAgentDefinitionDocument& v) {
    return JSON{{"schema", v.schema},
                {"schema_version", v.schemaVersion},
                {"canonical_profile", v.canonicalProfile},
                {"definition_state", v.definitionState},
                {"capability_id", v.capabilityID},
                {"definition_id", v.definitionID},
                {"revision", v.revision},
                {"model_policy_handle", v.modelPolicyHandle},
                {"timeout_seconds", v.timeoutSeconds},
                {"max_parallel_tasks", v.maxParallelTasks},
                {"portable_skill_refs", references(v.portableSkillRefs)},
                {"portable_tool_refs", references(v.portableToolRefs)},
                {"portable_mcp_refs", references(v.portableMCPRefs)},
                {"portable_sdk_refs", references(v.portableSDKRefs)},
                {"authority_requirements", v.authorityRequirements},
                {"entry_action_handle", v.entryActionHandle},
                {"uop_root_correlation_id", v.uopRootCorrelationID},
                {"provider_adapter_created", v.providerAdapterCreated},
                {"process_started", v.processStarted}};
}

// The second argument has no influence on the result, since unsignedDefinition does not read the
// digest field. The header values come from fromPortable, so equal portable fields always give
// equal digests.
std::string definitionDigest(const NativeAgentPortableDefinition& portable) {
    return digest(unsignedDefinition(NativeAgentDefinitionDocument::fromPortable(portable, "")));
}

// The limit applies to each list on its own, so a definition with four full lists may hold 256
// references. An empty list passes, and repeated references are not refused.
bool validRefs(const std::vector<NativeAgentPortableReference>& references) noexcept {
    return references.size() <= 64 && std::all_of(references.begin(), references.end(), validReference);
}

// Both ends of each range are allowed: a timeout of 86400 seconds, one day, passes and 86401
// fails. The authority requirements may be empty, but each one present must be a handle. A
// well-formed digest is enough to pass, so a caller that needs the right one compares it with
// definitionDigest separately.
bool validPortableDefinition(const NativeAgentPortableDefinition& p) noexcept {
    return isIdentifier(p.capabilityID) && isIdentifier(p.definitionID) && p.revision >= 1 &&
           isHandle(p.modelPolicyHandle) && p.timeoutSeconds >= 1 && p.timeoutSeconds <= 86400 &&
           p.maxParallelTasks >= 1 && p.maxParallelTasks <= 128 && validRefs(p.portableSkillRefs) &&
           validRefs(p.portableToolRefs) && validRefs(p.portableMCPRefs) && validRefs(p.portableSDKRefs) &&
           std::all_of(p.authorityRequirements.begin(), p.authorityRequirements.end(),
                       [](const std::string& requirement) { return isHandle(requirement); }) &&
           isHandle(p.entryActionHandle) && isIdentifier(p.uopRootCorrelationID) && !p.providerAdapterCreated &&
           !p.processStarted && isSha256Hex(p.definitionDigest);
}

} // namespace NativeAgentDefinitionRules
} // namespace tavrix
