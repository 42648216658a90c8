#pragma once
// The value records of an agent definition and of the registry it is checked against, the
// canonical digest every agent-authoring document uses, and the strict check of a portable
// definition. Pure values and functions: no state, no locks, no files.
//
// JSON: the definition document, portable references, typed ports and the collaboration use
// snake_case keys; the portable definition and the registry and compatibility records use their
// field names. Reading a record wants every key with its type (a missing key, null or another type
// fails with JSONDecodingError) and ignores keys it does not know.
//
// Canonical digest ("tavrix.canonical_json.sha256.v1"): SHA-256, as 64 lower-case hex digits, of
// the compact JSON with keys sorted at every level and "/" unescaped (PlatformJSON).
//
// Value forms: identifier "^[a-z][a-z0-9._:-]{2,127}$", handle "^[a-z][a-z0-9._:-]{2,191}$",
// digest "^[a-f0-9]{64}$", each matched against the whole value.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// One input or output port of a draft's author contract.
struct NativeAgentDefinitionTypedPort {
    std::string name;
    std::string typeHandle;
    bool required = false; // carried only

    bool operator==(const NativeAgentDefinitionTypedPort&) const = default;
};

// How the agent works with others.
struct NativeAgentDefinitionCollaboration {
    std::vector<std::string> peerAgentRefs;
    std::string handoffActionHandle;
    std::vector<std::string> evidenceCloseoutHandles;

    bool operator==(const NativeAgentDefinitionCollaboration&) const = default;
};

// A pinned dependency on one registry capability.
struct NativeAgentPortableReference {
    std::string capabilityID;
    std::int64_t revision = 0;
    std::string subjectDigest;

    bool operator==(const NativeAgentPortableReference&) const = default;
};

// The author's definition as submitted.
struct NativeAgentPortableDefinition {
    std::string capabilityID;
    std::string definitionID;
    std::int64_t revision = 0;
    std::string modelPolicyHandle;
    std::int64_t timeoutSeconds = 0;
    std::int64_t maxParallelTasks = 0;
    std::vector<NativeAgentPortableReference> portableSkillRefs;
    std::vector<NativeAgentPortableReference> portableToolRefs;
    std::vector<NativeAgentPortableReference> portableMCPRefs;
    std::vector<NativeAgentPortableReference> portableSDKRefs;
    std::vector<std::string> authorityRequirements;
    std::string entryActionHandle;
    std::string uopRootCorrelationID;
    bool providerAdapterCreated = false; // must be false
    bool processStarted = false;         // must be false
    std::string definitionDigest;        // the digest the author claims

    bool operator==(const NativeAgentPortableDefinition&) const = default;
};

// The stored form of a definition. The draft store builds it (fromPortable); readers decode it.
struct NativeAgentDefinitionDocument {
    static constexpr std::string_view schemaName = "tavrix.capability_lifecycle.agent_definition.v1";
    static constexpr std::string_view validatedState = "validated";

    std::string schema;
    std::int64_t schemaVersion = 0;
    std::string canonicalProfile;
    std::string definitionState;
    std::string capabilityID;
    std::string definitionID;
    std::int64_t revision = 0;
    std::string modelPolicyHandle;
    std::int64_t timeoutSeconds = 0;
    std::int64_t maxParallelTasks = 0;
    std::vector<NativeAgentPortableReference> portableSkillRefs;
    std::vector<NativeAgentPortableReference> portableToolRefs;
    std::vector<NativeAgentPortableReference> portableMCPRefs;
    std::vector<NativeAgentPortableReference> portableSDKRefs;
    std::vector<std::string> authorityRequirements;
    std::string entryActionHandle;
    std::string uopRootCorrelationID;
    bool providerAdapterCreated = false;
    bool processStarted = false;
    std::string definitionDigest;

    bool operator==(const NativeAgentDefinitionDocument&) const = default;

    // The fixed header values, the portable definition's fields and `digest` as definitionDigest.
    [[nodiscard]] static NativeAgentDefinitionDocument fromPortable(const NativeAgentPortableDefinition& portable,
                                                                    std::string digest);
    // The portable definition whose sixteen fields are this document's fields of the same names.
    [[nodiscard]] NativeAgentPortableDefinition portable() const;
};

// One capability of the local registry as the caller sees it.
struct NativeAgentDefinitionRegistryEntry {
    std::string capabilityID;
    std::string family; // "agent" marks a possible peer
    std::int64_t revision = 0;
    std::string subjectDigest;
    std::vector<std::string> dependencyIDs;
    std::vector<std::string> authorityHandles; // carried and hashed only
    std::vector<std::string> platforms;        // carried and hashed only

    bool operator==(const NativeAgentDefinitionRegistryEntry&) const = default;
};

struct NativeAgentDefinitionRegistrySnapshot {
    std::vector<NativeAgentDefinitionRegistryEntry> entries;
    std::string registryDigest; // what the caller claims for the entries

    bool operator==(const NativeAgentDefinitionRegistrySnapshot&) const = default;
};

struct NativeAgentSourceCompatibility {
    std::string platform;
    bool sourceCompatible = false;
    bool actualOSClaimed = false; // refused by validation

    bool operator==(const NativeAgentSourceCompatibility&) const = default;
};

// Looked up by platform; the first entry for a platform counts.
struct NativeAgentSourceCompatibilityMatrix {
    std::vector<NativeAgentSourceCompatibility> entries;

    bool operator==(const NativeAgentSourceCompatibilityMatrix&) const = default;
};

// JSON forms (nlohmann's to_json / from_json, found by argument lookup).
void to_json(nlohmann::json& out, const NativeAgentDefinitionTypedPort& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionTypedPort& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionCollaboration& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionCollaboration& value);
void to_json(nlohmann::json& out, const NativeAgentPortableReference& value);
void from_json(const nlohmann::json& in, NativeAgentPortableReference& value);
void to_json(nlohmann::json& out, const NativeAgentPortableDefinition& value);
void from_json(const nlohmann::json& in, NativeAgentPortableDefinition& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDocument& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDocument& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionRegistryEntry& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionRegistryEntry& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionRegistrySnapshot& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionRegistrySnapshot& value);
void to_json(nlohmann::json& out, const NativeAgentSourceCompatibility& value);
void from_json(const nlohmann::json& in, NativeAgentSourceCompatibility& value);
void to_json(nlohmann::json& out, const NativeAgentSourceCompatibilityMatrix& value);
void from_json(const nlohmann::json& in, NativeAgentSourceCompatibilityMatrix& value);

namespace NativeAgentDefinitionRules {

inline constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";

[[nodiscard]] bool isIdentifier(std::string_view text) noexcept;
[[nodiscard]] bool isHandle(std::string_view text) noexcept;
// A package version: "^[0-9]+\.[0-9]+\.[0-9]+(?:[-+][0-9A-Za-z.-]+)?$".
[[nodiscard]] bool isPackageVersion(std::string_view text);

// The canonical digest of a JSON value (a writer failure passes on).
[[nodiscard]] std::string digest(const nlohmann::json& value);

// The JSON a definition digest is taken over: the document's first nineteen keys, without
// "definition_digest".
[[nodiscard]] nlohmann::json unsignedDefinition(const NativeAgentDefinitionDocument& document);
// The definition digest of a portable definition: its document (header values, the fifteen
// fields from capabilityID to processStarted) hashed without its digest. The portable
// definition's own definitionDigest never enters it.
[[nodiscard]] std::string definitionDigest(const NativeAgentPortableDefinition& portable);

// At most 64 references, each with an identifier, a revision >= 1 and a digest.
[[nodiscard]] bool validRefs(const std::vector<NativeAgentPortableReference>& references) noexcept;
// Every field of a definition ready to be kept (its digest's value is not compared here).
[[nodiscard]] bool validPortableDefinition(const NativeAgentPortableDefinition& portable) noexcept;

} // namespace NativeAgentDefinitionRules
} // namespace tavrix
