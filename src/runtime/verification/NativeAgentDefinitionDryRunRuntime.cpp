/*
 * Checks a request that joins an agent definition to an authority receipt, and answers with a
 * receipt built only from the request's values and fixed tables. Request bytes go through
 * decodeExactRequest, which settles shape and key sets but leaves values alone; simulate and
 * verifyReceipt both start with validate, so a request built in memory meets the same value
 * checks. Digests tie the stages together: the request digest covers the definition and its
 * digest, and the receipt digest covers the request and simulation digests. They must therefore be
 * filled in from the inside out.
 */
#include "runtime/verification/NativeAgentDefinitionDryRunRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace tavrix {

namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

using DryRunError = NativeAgentDefinitionDryRunError;
using AgentDefinitionDryRunRuntime = NativeAgentDefinitionDryRunRuntime;
using Reference = NativeAgentDefinitionCapabilityReference;
using Family = NativeAgentDefinitionCapabilityFamily;

// Written by simulate and demanded by verifyReceipt, so a new text would make receipts issued
// earlier fail.
constexpr std::string_view compatibleStatus = "compatible_no_effect";
constexpr std::string_view agentDefinitionDryRunReadAuthority = "authority.local.read";
// A request nests four levels (request, definition, reference list, reference); deeper text is
// refused before anything is built from it.
constexpr std::size_t maximumRequestDepth = 32;

// True when the object's keys are exactly `keys`, as a set.
bool agentDefinitionDryRunHasExactKeys(const JSON& object, std::initializer_list<std::string_view> keys) {
    // Equal counts together with every listed key being present leave no room for an extra key, as
    // long as the list itself has no repeat.
    if (object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// A missing key is reported as unknownField too, because only the whole set is compared.
void requireExactKeys(const JSON& object, std::initializer_list<std::string_view> keys) {
    if (!agentDefinitionDryRunHasExactKeys(object, keys)) fail(DryRunError::unknownField);
}

// The definition's references as authority references: MCP, SDK, skill, then tool, each list
// non-empty, well formed, ascending and without a repeat; so the whole list is ascending.
std::vector<Reference> authorityReferences(const NativeAgentDefinitionDocument& definition) {
    // The order of these rows is the order of the result, which validate passes on to be digested
    // and compared with the authority receipt.
    const std::pair<const std::vector<NativeAgentPortableReference>*, Family> lists[] = {
        {&definition.portableMCPRefs, Family::mcp},
        {&definition.portableSDKRefs, Family::sdk},
        {&definition.portableSkillRefs, Family::skill},
        {&definition.portableToolRefs, Family::tool},
    };
    std::vector<Reference> out;
    for (const auto& [list, family] : lists) {
        // A definition thus needs at least one reference in each of the four families.
        if (list->empty()) fail(DryRunError::invalidRequest);
        std::vector<Reference> converted;
        converted.reserve(list->size());
        for (const auto& portable : *list) {
            if (!NativeAgentDefinitionRules::isIdentifier(portable.capabilityID) || portable.revision < 1 ||
                !isSha256Hex(portable.subjectDigest)) {
                fail(DryRunError::invalidRequest);
            }
            converted.push_back({family, portable.capabilityID, portable.revision, portable.subjectDigest});
        }
        // A list out of order is refused, not sorted here, so the caller must supply the ascending
        // order.
        if (!std::is_sorted(converted.begin(), converted.end())) fail(DryRunError::referenceOrder);
        // is_sorted lets equal neighbours through, as in A, A, B. In a sorted list repeats stand
        // side by side, so one pass over neighbours finds them.
        if (std::adjacent_find(converted.begin(), converted.end()) != converted.end())
            fail(DryRunError::referenceOrder);
        out.insert(out.end(), std::make_move_iterator(converted.begin()), std::make_move_iterator(converted.end()));
    }
    return out;
}

// The order of the tests decides which error a caller sees when several things are wrong: a
// definition changed to a timeout of 0 gives timeoutBoundary, even though its digest no longer
// matches either. Cheap form and range tests come before the hashing.
void validate(const NativeAgentDefinitionDryRunRequest& request) {
    using Document = NativeAgentDefinitionDocument;
    const auto& d = request.definition;
    const auto& receipt = request.executionAuthorityReceipt;
    // Only the form of the request digest is tested here; its value is compared at the end, once
    // the parts it covers have passed.
    const bool requestFormed = request.schema == AgentDefinitionDryRunRuntime::schema &&
                               request.executionClass == AgentDefinitionDryRunRuntime::executionClass &&
                               isSha256Hex(request.requestDigest);
    // The authority requirements must be exactly one entry, the local read authority. An empty
    // list, a second authority or the same one given twice is refused.
    const bool definitionFormed =
        d.schema == Document::schemaName && d.schemaVersion == 1 &&
        d.canonicalProfile == AgentDefinitionDryRunRuntime::canonicalProfile &&
        d.definitionState == Document::validatedState && NativeAgentDefinitionRules::isIdentifier(d.capabilityID) &&
        NativeAgentDefinitionRules::isIdentifier(d.definitionID) && d.revision >= 1 &&
        NativeAgentDefinitionRules::isHandle(d.modelPolicyHandle) &&
        NativeAgentDefinitionRules::isHandle(d.entryActionHandle) &&
        NativeAgentDefinitionRules::isIdentifier(d.uopRootCorrelationID) &&
        d.authorityRequirements == std::vector<std::string>{std::string(agentDefinitionDryRunReadAuthority)} &&
        !d.providerAdapterCreated && !d.processStarted && isSha256Hex(d.definitionDigest);
    if (!requestFormed || !definitionFormed) fail(DryRunError::invalidRequest);
    // Both limits are inclusive here and in the next test: 3600 seconds and 64 tasks pass, 3601
    // and 65 do not.
    if (d.timeoutSeconds < 1 || d.timeoutSeconds > 3600) fail(DryRunError::timeoutBoundary);
    if (d.maxParallelTasks < 1 || d.maxParallelTasks > 64) fail(DryRunError::parallelismBoundary);
    const auto references = authorityReferences(d);
    // Once the stored digest is known to match the definition's content, the binding test below
    // can compare digests instead of going through the content again.
    if (AgentDefinitionDryRunRuntime::canonicalDefinitionDigest(d) != d.definitionDigest)
        fail(DryRunError::definitionDigestMismatch);
    // The receipt is verified on its own before its fields are used, so that the binding test does
    // not rest on fields altered after the receipt was made.
    if (!NativeAgentDefinitionExecutionAuthorityRuntime::verifyReceipt(receipt))
        fail(DryRunError::authorityReceiptTampered);
    // Binds the receipt to this very definition. Both of its revisions must equal the
    // definition's, so revision 4 with a restored revision of 3 is refused, and the reference
    // digest is worked out anew from the definition's own lists.
    if (receipt.definitionID != d.definitionID || receipt.definitionRevision != d.revision ||
        receipt.restoredRevision != d.revision || receipt.definitionDigest != d.definitionDigest ||
        NativeAgentDefinitionExecutionAuthorityRuntime::canonicalReferencesDigest(references) !=
            receipt.resolvedReferenceDigest) {
        fail(DryRunError::definitionAuthorityMismatch);
    }
    // Vectors compare by position, so "windows" before "macos" is refused, as is a repeated or
    // missing platform.
    if (request.requiredPlatforms != AgentDefinitionDryRunRuntime::requiredPlatforms())
        fail(DryRunError::platformCompatibilityMismatch);
    if (AgentDefinitionDryRunRuntime::canonicalRequestDigest(request) != request.requestDigest)
        fail(DryRunError::requestDigestMismatch);
}

JSON compatibilityRows() {
    // Starting from an array keeps the result an array even with no rows; a default JSON value
    // would be null and hash differently.
    JSON out = JSON::array();
    for (const auto& row : AgentDefinitionDryRunRuntime::compatibility())
        out.push_back(row);
    return out;
}

// Takes its input from the request and the fixed tables, never from a receipt, so verifyReceipt
// can compute it independently. The keys may stand in any order here because they are sorted
// before hashing, but a changed name or value gives a different digest.
std::string simulationDigest(const NativeAgentDefinitionDryRunRequest& request) {
    return PlatformJSON::compactSortedSHA256(
        JSON{{"definition_digest", request.definition.definitionDigest},
             {"authority_receipt_digest", request.executionAuthorityReceipt.receiptDigest},
             {"required_platforms", AgentDefinitionDryRunRuntime::requiredPlatforms()},
             {"timeout_seconds", request.definition.timeoutSeconds},
             {"max_parallel_tasks", request.definition.maxParallelTasks},
             {"compatibility", compatibilityRows()},
             {"no_effect", NativeAgentDefinitionDryRunNoEffect{}}});
}

// The receipt's first ten fields, with the fixed rows and flags.
std::string receiptDigest(const NativeAgentDefinitionDryRunReceipt& receipt) {
    JSON shadow = receipt;
    // A digest cannot cover itself. With the key gone, the result is the same in simulate, where
    // the field is not yet set, and in verifyReceipt, where it is.
    shadow.erase("receipt_digest");
    // The fixed rows and flags replace whatever the receipt holds, so this digest does not reveal
    // a change in them; verifyReceipt compares those two fields directly.
    shadow["compatibility"] = compatibilityRows();
    shadow["no_effect"] = NativeAgentDefinitionDryRunNoEffect{};
    return PlatformJSON::compactSortedSHA256(shadow);
}

} // namespace

// ---- JSON forms ----

void to_json(JSON& out, const NativeAgentDefinitionDryRunRequest& v) {
    // canonicalRequestDigest hashes this form, so renaming, adding or dropping a key changes the
    // digest of every request.
    JSON platforms = v.requiredPlatforms;
    out = JSON{{"schema", v.schema},
               {"execution_class", v.executionClass},
               {"definition", v.definition},
               {"execution_authority_receipt", v.executionAuthorityReceipt},
               {"required_platforms", std::move(platforms)},
               {"request_digest", v.requestDigest}};
}

// Reads the keys it needs and does not look for others; extra keys are refused only on the path
// through decodeExactRequest.
void from_json(const JSON& in, NativeAgentDefinitionDryRunRequest& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.executionClass = D::requiredString(in, "execution_class");
    v.definition = D::required(in, "definition").get<NativeAgentDefinitionDocument>();
    v.executionAuthorityReceipt =
        D::required(in, "execution_authority_receipt").get<NativeAgentDefinitionExecutionAuthorityReceipt>();
    v.requiredPlatforms = D::strings(D::required(in, "required_platforms"), "required_platforms");
    v.requestDigest = D::requiredString(in, "request_digest");
}

void to_json(JSON& out, const NativeAgentDefinitionDryRunCompatibility& v) {
    out = JSON{{"platform", v.platform},
               {"runtime_adapter", v.runtimeAdapter},
               {"source_compatible", v.sourceCompatible},
               {"actual_os_execution_proven", v.actualOSExecutionProven}};
}

void from_json(const JSON& in, NativeAgentDefinitionDryRunCompatibility& v) {
    D::object(in);
    v.platform = D::requiredString(in, "platform");
    v.runtimeAdapter = D::requiredString(in, "runtime_adapter");
    v.sourceCompatible = D::requiredBoolean(in, "source_compatible");
    v.actualOSExecutionProven = D::requiredBoolean(in, "actual_os_execution_proven");
}

// This form is hashed into both the simulation digest and the receipt digest, so another flag
// would change both even while false.
void to_json(JSON& out, const NativeAgentDefinitionDryRunNoEffect& v) {
    out = JSON{{"process_started", v.processStarted},         {"file_written", v.fileWritten},
               {"network_called", v.networkCalled},           {"registry_written", v.registryWritten},
               {"credential_accessed", v.credentialAccessed}, {"provider_started", v.providerStarted},
               {"sidecar_removable", v.sidecarRemovable}};
}

// A flag that is true still decodes; verifyReceipt is what turns down a receipt carrying one.
void from_json(const JSON& in, NativeAgentDefinitionDryRunNoEffect& v) {
    D::object(in);
    v.processStarted = D::requiredBoolean(in, "process_started");
    v.fileWritten = D::requiredBoolean(in, "file_written");
    v.networkCalled = D::requiredBoolean(in, "network_called");
    v.registryWritten = D::requiredBoolean(in, "registry_written");
    v.credentialAccessed = D::requiredBoolean(in, "credential_accessed");
    v.providerStarted = D::requiredBoolean(in, "provider_started");
    v.sidecarRemovable = D::requiredBoolean(in, "sidecar_removable");
}

void to_json(JSON& out, const NativeAgentDefinitionDryRunReceipt& v) {
    JSON rows = JSON::array();
    for (const auto& row : v.compatibility)
        rows.push_back(row);
    out = JSON{{"schema", v.schema},
               {"status", v.status},
               {"definition_id", v.definitionID},
               {"definition_revision", v.definitionRevision},
               {"definition_digest", v.definitionDigest},
               {"authority_receipt_digest", v.authorityReceiptDigest},
               {"request_digest", v.requestDigest},
               {"compatibility", std::move(rows)},
               {"simulation_digest", v.simulationDigest},
               {"no_effect", v.noEffect},
               {"receipt_digest", v.receiptDigest}};
}

void from_json(const JSON& in, NativeAgentDefinitionDryRunReceipt& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.status = D::requiredString(in, "status");
    v.definitionID = D::requiredString(in, "definition_id");
    v.definitionRevision = D::requiredInt64(in, "definition_revision");
    v.definitionDigest = D::requiredString(in, "definition_digest");
    v.authorityReceiptDigest = D::requiredString(in, "authority_receipt_digest");
    v.requestDigest = D::requiredString(in, "request_digest");
    const JSON& rows = D::required(in, "compatibility");
    // Needed before the loop: iterating over a JSON object would walk its values, and a lone
    // number would count as one element.
    if (!rows.is_array()) fail(JSONDecodingError::typeMismatch, "compatibility: Expected an array");
    // The target may already hold rows, and decoding must replace them, not add to them.
    v.compatibility.clear();
    for (const JSON& row : rows)
        v.compatibility.push_back(row.get<NativeAgentDefinitionDryRunCompatibility>());
    v.simulationDigest = D::requiredString(in, "simulation_digest");
    v.noEffect = D::required(in, "no_effect").get<NativeAgentDefinitionDryRunNoEffect>();
    v.receiptDigest = D::requiredString(in, "receipt_digest");
}

// ---- NativeAgentDefinitionDryRunRuntime ----

const std::vector<std::string>& NativeAgentDefinitionDryRunRuntime::requiredPlatforms() {
    // Built once on the first call, which the language makes safe across threads, and alive until
    // the program ends, so callers may keep the reference.
    static const std::vector<std::string> platforms{"macos", "windows"};
    return platforms;
}

// Each row claims source compatibility (true) and no proven run on the system (false). The rows
// enter both receipt digests and are compared whole, so editing one makes earlier receipts fail
// verifyReceipt.
const std::vector<NativeAgentDefinitionDryRunCompatibility>& NativeAgentDefinitionDryRunRuntime::compatibility() {
    static const std::vector<NativeAgentDefinitionDryRunCompatibility> rows{
        {"macos", "swift", true, false},
        {"windows", "rust", true, false},
    };
    return rows;
}

NativeAgentDefinitionDryRunReceipt
NativeAgentDefinitionDryRunRuntime::simulate(const NativeAgentDefinitionDryRunRequest& request) const {
    // Throws before a receipt exists, so no caller gets a partly filled one.
    validate(request);
    // The no-effect flags are not assigned below: their defaults are all false, which is the value
    // verifyReceipt demands.
    NativeAgentDefinitionDryRunReceipt receipt;
    receipt.schema = schema;
    receipt.status = compatibleStatus;
    receipt.definitionID = request.definition.definitionID;
    receipt.definitionRevision = request.definition.revision;
    receipt.definitionDigest = request.definition.definitionDigest;
    receipt.authorityReceiptDigest = request.executionAuthorityReceipt.receiptDigest;
    receipt.requestDigest = request.requestDigest;
    receipt.compatibility = compatibility();
    receipt.simulationDigest = simulationDigest(request);
    // Must stay last because it hashes the fields filled in above; a digest or ID changed after
    // this line would no longer match.
    receipt.receiptDigest = receiptDigest(receipt);
    return receipt;
}

// Works from the outside in: first the text, then the key sets of each nested object, then the
// typed conversion. An unexpected key is thus reported before any record is built from the
// document.
NativeAgentDefinitionDryRunRequest NativeAgentDefinitionDryRunRuntime::decodeExactRequest(std::string_view bytes) {
    JSON document;
    try {
        StrictJSONReader reader(bytes, maximumRequestDepth);
        document = reader.value();
        reader.finish();
    } catch (const Error<StrictJSONReaderError>&) {
        fail(DryRunError::invalidRequest);
    }
    // The key lookups below throw the JSON library's own error on anything but an object, and they
    // stand outside the try blocks, so the shape is settled first.
    if (!document.is_object()) fail(DryRunError::invalidRequest);
    requireExactKeys(document, {"schema", "execution_class", "definition", "execution_authority_receipt",
                                "required_platforms", "request_digest"});
    // Relies on the key check above: operator[] on a changeable JSON object would add a null entry
    // for a missing key.
    const JSON& definition = document["definition"];
    const JSON& receipt = document["execution_authority_receipt"];
    if (!definition.is_object() || !receipt.is_object()) fail(DryRunError::invalidRequest);
    // Looked up with find because the receipt's own keys are not checked yet. A receipt without
    // "no_effect" therefore gives invalidRequest, not unknownField.
    const auto noEffect = receipt.find("no_effect");
    if (noEffect == receipt.end() || !noEffect->is_object()) fail(DryRunError::invalidRequest);
    requireExactKeys(definition, {"schema",
                                  "schema_version",
                                  "canonical_profile",
                                  "definition_state",
                                  "capability_id",
                                  "definition_id",
                                  "revision",
                                  "model_policy_handle",
                                  "timeout_seconds",
                                  "max_parallel_tasks",
                                  "portable_skill_refs",
                                  "portable_tool_refs",
                                  "portable_mcp_refs",
                                  "portable_sdk_refs",
                                  "authority_requirements",
                                  "entry_action_handle",
                                  "uop_root_correlation_id",
                                  "provider_adapter_created",
                                  "process_started",
                                  "definition_digest"});
    requireExactKeys(receipt,
                     {"schema", "status", "definition_id", "definition_revision", "definition_digest",
                      "snapshot_digest", "resolved_reference_digest", "model_policy_digest",
                      "permission_manifest_digest", "authority_requirements_digest", "draft_id", "restored_revision",
                      "prior_revision_digest", "preview_state", "no_effect", "receipt_digest"});
    // These are the authority receipt's flags, not the dry run's: "install_performed" and
    // "external_effect" stand where the dry run has "process_started" and "file_written".
    requireExactKeys(*noEffect, {"registry_written", "install_performed", "provider_started", "network_called",
                                 "credential_accessed", "external_effect", "sidecar_removable"});
    for (const char* key : {"portable_skill_refs", "portable_tool_refs", "portable_mcp_refs", "portable_sdk_refs"}) {
        // The definition is read as const here, where operator[] requires the key to exist; the
        // exact key check above guarantees that.
        const JSON& list = definition[key];
        // The whole list is tested for objects before any element's keys, so a stray number gives
        // invalidRequest even after an element with a wrong key. An empty list passes here and is
        // refused later by validate.
        if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const JSON& e) { return e.is_object(); })) {
            fail(DryRunError::invalidRequest);
        }
        for (const JSON& element : list)
            requireExactKeys(element, {"capability_id", "revision", "subject_digest"});
    }
    // The key sets are settled by now, so what can still fail is mainly a value of the wrong type.
    // Both error families are turned into invalidRequest, so the caller need not know the JSON
    // library's exceptions.
    try {
        return document.get<NativeAgentDefinitionDryRunRequest>();
    } catch (const Error<JSONDecodingError>&) {
        fail(DryRunError::invalidRequest);
    } catch (const nlohmann::json::exception&) {
        fail(DryRunError::invalidRequest);
    }
}

std::string
NativeAgentDefinitionDryRunRuntime::canonicalDefinitionDigest(const NativeAgentDefinitionDocument& document) {
    // Hashes the unsigned form, since the document's full JSON also carries "definition_digest",
    // the very value being computed.
    return PlatformJSON::compactSortedSHA256(NativeAgentDefinitionRules::unsignedDefinition(document));
}

std::string
NativeAgentDefinitionDryRunRuntime::canonicalRequestDigest(const NativeAgentDefinitionDryRunRequest& request) {
    // Works on a JSON copy and leaves the request unchanged. A caller can fill in every other
    // field, call this and store the result as the request digest; a digest already present does
    // not affect it.
    JSON shadow = request;
    shadow.erase("request_digest");
    return PlatformJSON::compactSortedSHA256(shadow);
}

// Two kinds of failure are kept apart: a bad request throws from validate, while a receipt that
// does not fit a good request gives false.
bool NativeAgentDefinitionDryRunRuntime::verifyReceipt(const NativeAgentDefinitionDryRunReceipt& receipt,
                                                       const NativeAgentDefinitionDryRunRequest& request) {
    validate(request);
    const auto& d = request.definition;
    // Compares directly what simulate copies from the request or takes from the fixed tables. The
    // rows and flags must be tested here because receiptDigest puts in the fixed ones.
    if (receipt.schema != schema || receipt.status != compatibleStatus || receipt.definitionID != d.definitionID ||
        receipt.definitionRevision != d.revision || receipt.definitionDigest != d.definitionDigest ||
        receipt.authorityReceiptDigest != request.executionAuthorityReceipt.receiptDigest ||
        receipt.requestDigest != request.requestDigest || receipt.compatibility != compatibility() ||
        receipt.noEffect != NativeAgentDefinitionDryRunNoEffect{}) {
        return false;
    }
    if (simulationDigest(request) != receipt.simulationDigest) return false;
    // Malformed digest text is turned down before the receipt is serialized and hashed.
    if (!isSha256Hex(receipt.receiptDigest)) return false;
    // Every other field has been matched by now, so this settles the last one, the receipt's own
    // digest.
    return receiptDigest(receipt) == receipt.receiptDigest;
}

} // namespace tavrix
