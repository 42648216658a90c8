#pragma once
// Valid version governance states and requests for the tests to edit.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/skill/NativeSkillVersionGovernanceRuntime.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::test {

using VersionRuntime = NativeSkillVersionGovernanceRuntime;
using VersionError = NativeSkillVersionGovernanceError;

inline NativeSkillVersionTrustTuple sameTrust() { return {"tavrix.publisher", "tavrix.local", "skill.read", "stable"}; }

inline NativeSkillVersionRecord versionRecord(const std::string& version, std::int64_t sequence,
                                              const std::string& postflight = "passed",
                                              NativeSkillVersionTrustTuple trust = sameTrust()) {
    return {version, sequence, sha256Hex(std::string_view(version)), std::move(trust), true, postflight};
}

// Version 1.1.0 active of 1.0.0 and 1.1.0, nothing pinned, one active and one disabled dependent.
inline NativeSkillVersionState baseState() {
    return {"tavrix.alpha",
            "tavrix_local_overlay",
            "enabled",
            "1.1.0",
            "none",
            {versionRecord("1.0.0", 1), versionRecord("1.1.0", 2)},
            {{"agent.active", "active"}, {"agent.off", "disabled"}},
            true,
            7};
}

// A request for `action` on `state` that passes the request rules: the expected digest is the
// state's, update offers 1.2.0 with the same trust, pin and rollback select 1.0.0.
inline NativeSkillVersionGovernanceRequest requestFor(const std::string& action,
                                                      const NativeSkillVersionState& state = baseState()) {
    NativeSkillVersionGovernanceRequest request;
    request.schema = "tavrix.skill_version_governance.v1";
    request.operation = "govern_skill_version";
    request.action = action;
    request.executionClass = action == "update" ? "automatic_same_trust_bounded" : "explicit_user_decision";
    request.idempotencyKey = "request-1";
    request.skillID = state.skillID;
    request.state = state;
    request.expectedStateDigest = VersionRuntime::stateDigest(state);
    if (action == "update" || action == "authorize_drift") request.candidate = versionRecord("1.2.0", 3);
    if (action == "authorize_drift") request.candidate->trustTuple.updateChannel = "preview";
    request.selectedVersion = action == "pin" || action == "rollback" ? "1.0.0" : "none";
    request.sameTrustVerified = action == "update";
    return request;
}

// Re-binds the expected digest after the test edited the state.
inline NativeSkillVersionGovernanceRequest rebound(NativeSkillVersionGovernanceRequest request) {
    request.expectedStateDigest = VersionRuntime::stateDigest(request.state);
    return request;
}

template <class F>
void expectVersionError(F&& body, VersionError expected) {
    try {
        body();
        ADD_FAILURE() << "expected " << code(expected) << ", nothing was thrown";
    } catch (const Error<VersionError>& error) {
        EXPECT_EQ(code(error.code()), code(expected));
    }
}

} // namespace tavrix::test
