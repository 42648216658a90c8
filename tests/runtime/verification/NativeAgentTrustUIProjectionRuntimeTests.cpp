// Trust interface projection: the install-state checks, the audit packet's error passing through,
// the permission vocabulary, the values of each part, and the receipt's JSON form with its
// constant members.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/verification/NativeAgentTrustUIProjectionRuntime.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <variant>

namespace tavrix {
namespace {

namespace Trust = NativeAgentTrustUIProjectionRuntime;
using TrustError = NativeAgentTrustUIProjectionError;
using JSON = nlohmann::json;

// Builds the permission projection through its JSON reader, so a test can give it any status,
// including ones that the trust projection refuses.
NativePermissionAuthorityProjection trustPermission(const std::string& status, bool drifted = false,
                                                    std::optional<std::string> procedure = std::nullopt) {
    // Both digests are the same while `drifted` is set from the parameter. The reader takes the
    // flag as written and doesn't derive it from the digests.
    JSON document = {{"schema", "tavrix.permission_authority_boundary.v1"},
                     {"operation", "permission.project"},
                     {"status", status},
                     {"manifest_digest", std::string(64, 'a')},
                     {"bound_manifest_digest", std::string(64, 'a')},
                     {"state_after", "visible"},
                     {"drifted", drifted},
                     {"no_effect", JSON::object()}};
    // Without a procedure the key is left out, not written as null. The ExternalProcedure test
    // relies on that absence.
    if (procedure) document["procedure_kind"] = *procedure;
    return NativePermissionAuthorityProjection::fromJSON(document);
}

// A packet that passes its audit checks: four stages and five events, each list a chain in which
// an entry names the digest of the one before. Tests break it by changing a single part.
NativeAuditObservabilityPacket trustAuditPacket() {
    NativeAuditObservabilityPacket packet;
    packet.rootCorrelationID = "root-1";
    const char* names[] = {"definition", "preview", "authorization", "artifact"};
    for (int i = 0; i < 4; ++i) {
        // The values are positional, and the previous digest starts empty. An entry's own digest
        // is one digit repeated 64 times, so stages get the digits 0 to 3 and the events below 5
        // to 9, with no digest used twice.
        NativeAuditStage stage{names[i], i + 1, std::nullopt, std::string(64, 'a'),
                               std::string(64, static_cast<char>('0' + i))};
        // The first stage has no predecessor and keeps the empty value. The stage at index 2 has a
        // digest of twos and names the one of ones.
        if (i > 0) stage.previousDigest = std::string(64, static_cast<char>('0' + i - 1));
        packet.stages.push_back(stage);
    }
    // The closing true marks the verification as terminal; with false the packet is refused as
    // invalid.
    packet.verification = {"verifier-1", std::string(64, 'b'), "run-1", std::string(64, 'c'), true};
    packet.claimBoundary = {{"local"}, {"proxy evidence"}, {"external_owner"}};
    // "code" stands twice on purpose, so that the audit part of the receipt shows whether repeated
    // families are kept.
    const char* families[] = {"session", "code", "model", "code", "tool"};
    for (int j = 0; j < 5; ++j) {
        NativeAuditProvenance event{"event-" + std::to_string(j),
                                    families[j],
                                    j + 1,
                                    std::nullopt,
                                    "summary-" + std::to_string(j),
                                    std::string(64, 'e'),
                                    std::string(64, static_cast<char>('5' + j))};
        // The same linking rule as for the stages, in a chain of its own: the first event doesn't
        // point to the last stage.
        if (j > 0) event.previousDigest = std::string(64, static_cast<char>('5' + j - 1));
        packet.provenance.push_back(event);
    }
    return packet;
}

// By default the install is confirmed but not verified, so the overall status is
// held_confirmation. Tests that need the waiting status pass true for both.
NativeAgentTrustUIProjectionRequest trustRequest(bool confirmed = true, bool verified = false,
                                                 const std::string& status = "scope_visible") {
    return {{"capability.alpha", confirmed, verified, "not_started"}, trustPermission(status), trustAuditPacket()};
}

using TrustOutcome = std::variant<std::monostate, TrustError, NativeAuditObservabilityError>;

// Puts success and both kinds of error into one comparable value. The audit packet's error is
// caught as its own type because `project` lets it through without turning it into a TrustError.
TrustOutcome trustOutcome(const NativeAgentTrustUIProjectionRequest& request) {
    try {
        (void)Trust::project(request);
        // Empty braces give the first alternative, std::monostate, which stands for success.
        return {};
    } catch (const Error<TrustError>& error) {
        return error.code();
    } catch (const Error<NativeAuditObservabilityError>& error) {
        return error.code();
    }
}

TEST(NativeAgentTrustUIProjectionRuntime, RefusedSources) {
    using Change = std::function<void(NativeAgentTrustUIProjectionRequest&)>;
    // The install part is checked first, then the audit packet, then the permission. The two rows
    // with a double fault fix that order, since the error of the earlier check must win.
    // Capabilities have 3 to 128 characters and start with a lower-case letter. Dropping the last
    // event leaves the remaining links intact and is still an integrity error, so the check covers
    // more than neighbouring links.
    const struct {
        const char* name;
        Change change;
        TrustOutcome expected;
    } rows[] = {
        {"capability of 2", [](auto& r) { r.install.capabilityID = "ab"; }, TrustError::invalidRequest},
        {"capability starting with a digit", [](auto& r) { r.install.capabilityID = "1ab"; },
         TrustError::invalidRequest},
        {"capability with upper case", [](auto& r) { r.install.capabilityID = "aBc"; }, TrustError::invalidRequest},
        {"capability of 129", [](auto& r) { r.install.capabilityID = std::string(129, 'c'); },
         TrustError::invalidRequest},
        {"capability of 128", [](auto& r) { r.install.capabilityID = std::string(128, 'c'); }, std::monostate{}},
        {"capability of 3", [](auto& r) { r.install.capabilityID = "abc"; }, std::monostate{}},
        {"state installed", [](auto& r) { r.install.transactionState = "installed"; }, TrustError::invalidRequest},
        {"state local_intent_durable", [](auto& r) { r.install.transactionState = "local_intent_durable"; },
         std::monostate{}},
        {"packet not terminal", [](auto& r) { r.audit.verification.terminal = false; },
         NativeAuditObservabilityError::invalid},
        {"packet chain broken", [](auto& r) { r.audit.provenance.pop_back(); },
         NativeAuditObservabilityError::integrity},
        {"bad capability and broken packet",
         [](auto& r) {
             // Either fault is enough for a refusal. The packet alone would give the audit error
             // `invalid`.
             r.install.capabilityID = "X";
             r.audit.verification.terminal = false;
         },
         TrustError::invalidRequest},
        {"broken packet and unsafe permission",
         [](auto& r) {
             // An empty event list is an integrity error, reported before the refused "sms" status
             // is reached.
             r.audit.provenance.clear();
             r.permission = trustPermission("sms");
         },
         NativeAuditObservabilityError::integrity},
        {"status sms", [](auto& r) { r.permission = trustPermission("sms"); }, TrustError::unsafeSourceProjection},
        {"procedure sms", [](auto& r) { r.permission = trustPermission("revoked", false, "sms"); },
         TrustError::unsafeSourceProjection},
        {"procedure oauth", [](auto& r) { r.permission = trustPermission("revoked", false, "oauth"); },
         std::monostate{}},
    };
    for (const auto& row : rows) {
        // A fresh request for each row, so that changes don't add up from one row to the next.
        auto request = trustRequest();
        row.change(request);
        EXPECT_EQ(trustOutcome(request), row.expected) << row.name;
    }
}

// The permission projection's no-effect flags are constants of its type: a document claiming an
// effect still reads as the all-false block, so the no-effect check passes and the claim is lost.
TEST(NativeAgentTrustUIProjectionRuntime, PermissionNoEffectFlagsAreConstant) {
    // The block comes from the writer: the document behind `trustPermission` held only an empty
    // object there.
    JSON document = trustPermission("scope_visible").json();
    ASSERT_TRUE(document.contains("no_effect"));
    // `value` refers into the document, so the assignment changes the document itself.
    for (auto& [flag, value] : document["no_effect"].items())
        value = true;
    // Set by name as well, so the document claims at least this effect whatever flags the loop
    // found.
    document["no_effect"]["network_called"] = true;
    auto request = trustRequest();
    request.permission = NativePermissionAuthorityProjection::fromJSON(document);
    EXPECT_EQ(request.permission.noEffect, NativePermissionAuthorityNoEffect{});
    EXPECT_EQ(trustOutcome(request), TrustOutcome{});
    EXPECT_EQ(Trust::project(request).permission.state, "scope_visible");
}

TEST(NativeAgentTrustUIProjectionRuntime, ExternalProcedure) {
    auto request = trustRequest();
    // A missing procedure and an explicit "not_required" give the same text, so the receipt can't
    // tell them apart. Another accepted kind is passed on as it is.
    EXPECT_EQ(Trust::project(request).permission.externalProcedure, "not_required");
    request.permission = trustPermission("scope_visible", false, "not_required");
    EXPECT_EQ(Trust::project(request).permission.externalProcedure, "not_required");
    request.permission = trustPermission("scope_visible", false, "admin");
    EXPECT_EQ(Trust::project(request).permission.externalProcedure, "admin");
}

TEST(NativeAgentTrustUIProjectionRuntime, InstallAndOverallStatus) {
    // All four combinations of the two flags. Each flag is reported in its own member, but the
    // next action and the overall status move on only when both are set. Even then the status is
    // waiting for external evidence and not a finished install.
    const struct {
        bool confirmed;
        bool verified;
        const char* confirmation;
        const char* trust;
        const char* action;
        const char* status;
    } rows[] = {
        {true, false, "confirmed", "unverified", "request_explicit_confirmation", "held_confirmation"},
        {false, true, "required", "verified", "request_explicit_confirmation", "held_confirmation"},
        {false, false, "required", "unverified", "request_explicit_confirmation", "held_confirmation"},
        {true, true, "confirmed", "verified", "review_local_install", "waiting_external_evidence"},
    };
    for (const auto& row : rows) {
        const auto receipt = Trust::project(trustRequest(row.confirmed, row.verified));
        EXPECT_EQ(receipt.install.firstInstallConfirmation, row.confirmation);
        EXPECT_EQ(receipt.install.trustStatus, row.trust);
        EXPECT_EQ(receipt.install.nextSafeAction, row.action);
        EXPECT_EQ(receipt.install.transactionState, "not_started");
        EXPECT_EQ(receipt.status, row.status);
    }
}

TEST(NativeAgentTrustUIProjectionRuntime, PermissionAndAuditParts) {
    // The action is chosen by the permission's status, and both scope_visible and same_scope lead
    // to the plain scope review.
    const struct {
        const char* status;
        const char* action;
    } rows[] = {{"held_scope_drift", "review_held_drift"},
                {"revoked", "review_local_revoke"},
                {"waiting_external_gate_e", "wait_external_evidence"},
                {"scope_visible", "review_scope"},
                {"same_scope", "review_scope"}};
    for (const auto& row : rows) {
        const auto receipt = Trust::project(trustRequest(true, true, row.status));
        EXPECT_EQ(receipt.permission.nextSafeAction, row.action) << row.status;
        // The overall status follows the install flags: with both set, a revoked or drifted
        // permission leaves it unchanged and shows only in the permission part.
        EXPECT_EQ(receipt.status, "waiting_external_evidence") << row.status;
    }

    auto request = trustRequest();
    // A drifted flag together with a revoked status: the action stays review_local_revoke, because
    // it follows the status and not the flag.
    request.permission = trustPermission("revoked", true);
    const auto receipt = Trust::project(request);
    // The expected object is in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(receipt.json()["permission"], (JSON{{"state", "revoked"},
                                                  {"drifted", true},
                                                  {"revoke_projection", "local_projection_only"},
                                                  {"external_procedure", "not_required"},
                                                  {"next_safe_action", "review_local_revoke"}}));
    // The families keep the order of the events and their repeats, so five events give five
    // entries and not four distinct ones.
    EXPECT_EQ(receipt.json()["audit"], (JSON{{"chain_status", "verified"},
                                             {"stage_count", 4},
                                             {"provenance_families", {"session", "code", "model", "code", "tool"}},
                                             {"next_safe_action", "review_audit_receipt"}}));
    EXPECT_EQ(receipt.capabilityID, "capability.alpha");
    // The claim boundary comes from the audit packet and reaches the receipt unchanged.
    EXPECT_EQ(receipt.claimBoundary.externalGap, std::vector<std::string>{"external_owner"});
    EXPECT_EQ(receipt.claimBoundary.proxy, std::vector<std::string>{"proxy evidence"});
}

TEST(NativeAgentTrustUIProjectionRuntime, ReceiptJSON) {
    const auto receipt = Trust::project(trustRequest(true, true));
    JSON document = receipt.json();
    EXPECT_EQ(document["schema"], "tavrix.agent_trust_ui_projection.v1");
    // Compared as a whole, so a flag added to or removed from the nine fails here.
    EXPECT_EQ(document["no_effect"], (JSON{{"network_called", false},
                                           {"credential_accessed", false},
                                           {"oauth_performed", false},
                                           {"os_permission_requested", false},
                                           {"provider_called", false},
                                           {"external_owner_called", false},
                                           {"shared_registry_written", false},
                                           {"installed_application", false},
                                           {"sidecar_removable", false}}));
    EXPECT_EQ(NativeAgentTrustUIProjection::fromJSON(document), receipt);

    // Constant members are not read: another schema, true flags, other constants or none at all.
    document["schema"] = "other.schema";
    document["no_effect"]["network_called"] = true;
    document["permission"]["revoke_projection"] = "remote";
    // The constants nested inside the parts are ignored as well: the count reads back as 4, and
    // the erased chain status returns when the receipt is written.
    document["audit"]["stage_count"] = 9;
    document["audit"].erase("chain_status");
    document["extra"] = 1;
    const auto read = NativeAgentTrustUIProjection::fromJSON(document);
    EXPECT_EQ(read, receipt);
    EXPECT_EQ(read.json(), receipt.json());
    // The whole block may be absent here, whereas the runtime interface receipt requires its own
    // noEffect object.
    document.erase("no_effect");
    document.erase("schema");
    EXPECT_EQ(NativeAgentTrustUIProjection::fromJSON(document), receipt);

    // The status is not checked when reading.
    document["status"] = "ready_local";
    EXPECT_EQ(NativeAgentTrustUIProjection::fromJSON(document).status, "ready_local");

    // These members have no default. The audit part is required even though some of its own
    // members are constants that may be missing.
    for (const char* key : {"status", "capability_id", "install", "permission", "audit", "claim_boundary"}) {
        JSON bad = receipt.json();
        bad.erase(key);
        EXPECT_THROW((void)NativeAgentTrustUIProjection::fromJSON(bad), Error<JSONDecodingError>) << key;
    }
    JSON bad = receipt.json();
    // Unlike the constants beside it, this flag is read and must be a boolean. A fault inside a
    // part raises the same error type as one at the top.
    bad["permission"]["drifted"] = "no";
    EXPECT_THROW((void)NativeAgentTrustUIProjection::fromJSON(bad), Error<JSONDecodingError>);
}

TEST(NativeAgentTrustUIProjectionRuntime, RequestEquality) {
    // Two requests built separately, so equality goes by value. Each case below then changes one
    // of the three parts and starts again from a fresh request.
    EXPECT_EQ(trustRequest(), trustRequest());
    auto other = trustRequest();
    other.permission = trustPermission("scope_visible", true);
    EXPECT_NE(other, trustRequest());
    other = trustRequest();
    // Changes "session" to "tool" while the event's digest stays the same. The requests still
    // differ, so equality looks at the fields themselves and doesn't rely on digests.
    other.audit.provenance[0].family = "tool";
    EXPECT_NE(other, trustRequest());
    other = trustRequest();
    other.install.trustVerified = true;
    EXPECT_NE(other, trustRequest());
}

} // namespace
} // namespace tavrix
