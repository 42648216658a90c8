/*
 * Builds a set of values that agree with one another: the complete draft refers to a skill and a
 * peer agent that the registry lists, and targets the platforms that the matrix covers. Digests
 * come from the runtime's own canonical functions, so they follow the content. Each call returns a
 * fresh value that a test can alter, but a changed definition or registry needs its digest
 * computed again.
 */
#pragma once
// Drafts and definitions the authoring tests start from.

#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/Clock.hpp"

#include <string>

namespace tavrix::test::authoring {

// 2025-01-31T12:00:00Z.
inline WallTime januaryNoon() { return *iso8601::parse("2025-01-31T12:00:00Z"); }

// A complete definition of "agent.alpha" whose claimed digest is right.
inline NativeAgentPortableDefinition definitionAlpha() {
    NativeAgentPortableDefinition p;
    p.capabilityID = "agent.alpha";
    p.definitionID = "def.alpha";
    p.revision = 1;
    p.modelPolicyHandle = "model.default";
    p.timeoutSeconds = 600;
    p.maxParallelTasks = 2;
    p.authorityRequirements = {"authority.local.read"};
    p.entryActionHandle = "action.start";
    p.uopRootCorrelationID = "uop.alpha";
    // Comes last because it covers the fields set above; a later change would leave the claimed
    // digest stale.
    p.definitionDigest = NativeAgentDefinitionDraftRuntime::canonicalDefinitionDigest(p);
    return p;
}

// Valid id, every text empty, no ports, targets or definition.
inline NativeAgentDefinitionDraftInput emptyDraft(std::string id = "agent.draft") {
    NativeAgentDefinitionDraftInput input;
    input.draftID = std::move(id);
    return input;
}

// A draft that validates against completeRegistry(), ceiling {"authority.local.read"} and
// completeMatrix().
inline NativeAgentDefinitionDraftInput completeDraft(std::string id = "agent.draft") {
    NativeAgentDefinitionDraftInput input;
    input.draftID = std::move(id);
    input.displayName = "Release helper";
    input.ownerHandle = "owner.team";
    input.goal = "Prepare release notes";
    input.successCriteria = "Notes cover every merged change";
    input.constraints = "Read only";
    input.stopRule = "Stop when the notes are written";
    input.inputs = {{"input.changes", "type.change_list", true}};
    input.outputs = {{"output.notes", "type.markdown", true}};
    // "agent.peer" is the agent entry of completeRegistry().
    input.collaboration = {{"agent.peer"}, "action.handoff", {"evidence.notes"}};
    input.permissionManifestDigest = std::string(64, 'e');
    input.platformTargets = {"macos", "windows"};
    auto definition = definitionAlpha();
    // Id, revision and digest repeat the "skill.alpha" entry of completeRegistry(), so the three
    // must change together in both places.
    definition.portableSkillRefs = {{"skill.alpha", 1, std::string(64, 'a')}};
    // definitionAlpha() took its digest before the skill was added, so it is taken again here.
    definition.definitionDigest = NativeAgentDefinitionDraftRuntime::canonicalDefinitionDigest(definition);
    input.portableDefinition = definition;
    return input;
}

inline NativeAgentDefinitionRegistrySnapshot completeRegistry() {
    NativeAgentDefinitionRegistrySnapshot snapshot;
    snapshot.entries = {{"skill.alpha", "skill", 1, std::string(64, 'a'), {}, {}, {}},
                        {"agent.peer", "agent", 3, std::string(64, 'b'), {"skill.alpha"}, {}, {"macos"}}};
    // Computed from the finished entries; a test that edits them must renew it or keep a mismatch
    // on purpose.
    snapshot.registryDigest = NativeAgentDefinitionDraftRuntime::canonicalRegistryDigest(snapshot.entries);
    return snapshot;
}

inline NativeAgentSourceCompatibilityMatrix completeMatrix() {
    // Has a row for both platformTargets of completeDraft(), "macos" and "windows".
    return NativeAgentSourceCompatibilityMatrix{{{"macos", true, false}, {"windows", true, false}}};
}

} // namespace tavrix::test::authoring
