// The five observation ports: accepted requests, each refusal, and receipts that grant nothing.
#include "runtime/ports/NativeArchiveTransferPortRuntime.hpp"
#include "runtime/ports/NativeConnectionStatePortRuntime.hpp"
#include "runtime/ports/NativeHealthPortRuntime.hpp"
#include "runtime/ports/NativeSessionObservationPortRuntime.hpp"
#include "runtime/ports/NativeWorktreeClassificationPortRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// No receipt carries a true effect flag, and every one says it grants nothing.
void expectGrantsNothing(const JSON& receipt, std::initializer_list<const char*> falseFlags) {
    // Since at() throws on an absent key and nlohmann compares null, 0 or "" as unequal to false,
    // a flag that was dropped or changed type fails here just as a true one does.
    EXPECT_EQ(receipt.at("authority"), "none");
    for (const char* flag : falseFlags)
        EXPECT_EQ(receipt.at(flag), false) << flag;
}

// Health: the status is derived, health claims stay "not_proven", unknown keys are dropped.
TEST(NativeObservationPorts, HealthReceiptAndRefusals) {
    // The id is one blank and is accepted, while the empty id further down is refused, so the text
    // is checked as given and not trimmed first.
    const auto receipt =
        NativeHealthPortRuntime::observe({{"diagnostic_id", " "}, {"diagnostic_status", "unavailable"}, {"extra", 1}});
    // Nine is the sum of what is checked by name below: schema, diagnostic_id, status, three
    // health claims, authority and two effect flags. A key added to the receipt therefore fails
    // here even when the named checks still hold.
    EXPECT_EQ(receipt.size(), 9U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.health_port.v1");
    EXPECT_EQ(receipt.at("diagnostic_id"), " ");
    EXPECT_EQ(receipt.at("status"), "diagnostic_unavailable");
    for (const char* key : {"system_health", "provider_health", "human_outcome"})
        EXPECT_EQ(receipt.at(key), "not_proven") << key;
    EXPECT_FALSE(receipt.contains("extra"));
    expectGrantsNothing(receipt, {"network_called", "credential_accessed"});
    EXPECT_EQ(
        NativeHealthPortRuntime::observe({{"diagnostic_id", "d"}, {"diagnostic_status", "observed"}}).at("status"),
        "diagnostic_observed");

    // Only the first entry spells out its pair type. The braced entries after it give the compiler
    // nothing to deduce from, so the list needs that typed entry to stay in it.
    for (auto [label, request] :
         {std::pair<const char*, JSON>{"capital status", {{"diagnostic_id", "d"}, {"diagnostic_status", "Observed"}}},
          {"empty id", {{"diagnostic_id", ""}, {"diagnostic_status", "observed"}}},
          {"number id", {{"diagnostic_id", 5}, {"diagnostic_status", "observed"}}},
          {"missing status", {{"diagnostic_id", "d"}}},
          {"not an object", JSON::array({"d"})}}) {
        SCOPED_TRACE(label);
        // Wrong spelling, empty text, wrong type, missing key and wrong container share one error
        // case, so the label in the trace is what tells the rows apart in a failure.
        EXPECT_THROW_CASE((void)NativeHealthPortRuntime::observe(request), NativeHealthPortError::invalid);
    }
}

// Folds both outcomes into one string, so a table can hold accepted and refused requests side by
// side. "accepted" is this helper's own word and must stay different from the port's codes. An
// exception of another type passes through and fails the calling test.
std::string connectionRefusal(const JSON& request) {
    try {
        (void)NativeConnectionStatePortRuntime::observe(request);
    } catch (const Error<NativeConnectionStatePortError>& error) {
        return NativeConnectionStatePortRuntime::code(error);
    }
    return "accepted";
}

// Connection state: the exact key set first, then provider, then strict booleans, each its own code.
TEST(NativeObservationPorts, ConnectionStateCodes) {
    // The starting point for each variant below. The marker is true while the installation is
    // false, and the receipt still says "not_configured", so a marker alone does not raise the
    // registration state.
    const JSON valid = {{"provider", "codex"}, {"installation_detected", false}, {"marker_metadata_observed", true}};
    const auto receipt = NativeConnectionStatePortRuntime::observe(valid);
    // Schema, provider, registration state, marker, authority and three effect flags make eight,
    // which leaves no room for an unnamed key.
    EXPECT_EQ(receipt.size(), 8U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.connection_state_port.v1");
    EXPECT_EQ(receipt.at("provider"), "codex");
    EXPECT_EQ(receipt.at("registration_state"), "not_configured");
    EXPECT_EQ(receipt.at("marker_metadata_observed"), true);
    expectGrantsNothing(receipt, {"host_received", "provider_effect_verified", "execution_started"});

    // Variants are made from copies, so that each differs from the valid request just where its
    // row says and the code can be traced to that one change.
    auto fourth = valid;
    fourth["note"] = "x";
    auto missing = valid;
    missing.erase("marker_metadata_observed");
    auto gemini = valid;
    gemini["provider"] = "gemini";
    // The number 1 must not pass for true here. The session port below is looser with 0, so the
    // two checks cannot be swapped for one another.
    auto numberInstalled = valid;
    numberInstalled["installation_detected"] = 1;
    auto stringMarker = valid;
    stringMarker["marker_metadata_observed"] = "true";
    // This one breaks two rules at once, an extra key and an unsupported provider. Getting
    // "invalid_observation_fields" back shows that the key set is checked first; with the checks
    // swapped it would be "invalid_provider".
    auto badEverything = fourth;
    badEverything["provider"] = "gemini";
    const struct {
        const char* label;
        JSON request;
        const char* code;
    } rows[] = {{"fourth key", fourth, "invalid_observation_fields"},
                {"missing key", missing, "invalid_observation_fields"},
                {"fourth key before provider", badEverything, "invalid_observation_fields"},
                {"gemini", gemini, "invalid_provider"},
                {"number as boolean", numberInstalled, "invalid_observation"},
                {"string as boolean", stringMarker, "invalid_observation"},
                {"valid", valid, "accepted"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The left side is a std::string, so this compares text and not pointers.
        EXPECT_EQ(connectionRefusal(row.request), row.code);
    }
}

// A detection result: installation from "cli_path" or "app_bundle", the marker from "local_marker".
TEST(NativeObservationPorts, ConnectionStateFromDetection) {
    NativeConnectionInfo connection;
    connection.provider = "claude";
    // With no marker entry in the evidence, the marker comes out as false instead of the request
    // being refused.
    connection.source_evidence = {{"app_bundle", true, "/opt/claude"}};
    auto receipt = NativeConnectionStatePortRuntime::observe(connection);
    EXPECT_EQ(receipt.at("registration_state"), "detected_unverified");
    EXPECT_EQ(receipt.at("marker_metadata_observed"), false);

    // The "cli_path" entry is present but its flag is false, so it does not count as an
    // installation: the flag decides, not the entry's presence. The marker is read on its own,
    // which gives "not_configured" together with an observed marker.
    connection.source_evidence = {{"local_marker", true, "~/.claude"}, {"cli_path", false, ""}};
    receipt = NativeConnectionStatePortRuntime::observe(connection);
    EXPECT_EQ(receipt.at("registration_state"), "not_configured");
    EXPECT_EQ(receipt.at("marker_metadata_observed"), true);

    // A detection result passes the same provider rule as a raw request and is refused with the
    // same text.
    connection.provider = "gemini";
    EXPECT_THROW_MESSAGE((void)NativeConnectionStatePortRuntime::observe(connection),
                         NativeConnectionStatePortError::failure, "invalid_provider");
}

// Session observation: a lenient false for raw text; stale metadata; an inspection past its lifetime.
TEST(NativeObservationPorts, SessionObservation) {
    const JSON valid = {{"selected_scope", "explicit_receipt"}, {"freshness", "fresh"}, {"raw_text_opt_in", false}};
    auto receipt = NativeSessionObservationPortRuntime::observe(valid);
    EXPECT_EQ(receipt.size(), 9U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.session_observation_port.v1");
    EXPECT_EQ(receipt.at("status"), "metadata_observed");
    EXPECT_EQ(receipt.at("redaction"), "metadata_only");
    expectGrantsNothing(receipt, {"raw_text_collected", "host_received", "provider_effect_verified"});

    // Zero is read as false and accepted, whereas 1 and a missing key are refused below. The rule
    // is that an answer must be given and must amount to no.
    auto zero = valid;
    zero["raw_text_opt_in"] = 0;
    EXPECT_EQ(NativeSessionObservationPortRuntime::observe(zero).at("status"), "metadata_observed");
    // Stale metadata is a reported state, not an error: the request is accepted and just the
    // status changes.
    auto stale = valid;
    stale["freshness"] = "stale";
    EXPECT_EQ(NativeSessionObservationPortRuntime::observe(stale).at("status"), "metadata_stale");

    auto optedIn = valid;
    optedIn["raw_text_opt_in"] = true;
    auto one = valid;
    one["raw_text_opt_in"] = 1;
    // Silence is not consent to a default; without the key the request is refused, not treated as
    // false.
    auto missing = valid;
    missing.erase("raw_text_opt_in");
    auto scope = valid;
    scope["selected_scope"] = "all_sessions";
    for (auto [label, request] : {std::pair<const char*, JSON>{"opted in", optedIn},
                                  {"one", one},
                                  {"missing", missing},
                                  {"other scope", scope}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)NativeSessionObservationPortRuntime::observe(request),
                          NativeSessionObservationPortError::invalid);
    }

    // A default inspection counts as within its lifetime, so it reads as fresh until the flag is
    // cleared below. Both forms of observe use the same freshness words.
    NativeSessionObservation::Inspection inspection;
    EXPECT_EQ(NativeSessionObservationPortRuntime::observe(inspection).at("freshness"), "fresh");
    inspection.withinDeclaredTTL = false;
    receipt = NativeSessionObservationPortRuntime::observe(inspection);
    EXPECT_EQ(receipt.at("freshness"), "stale");
    EXPECT_EQ(receipt.at("status"), "metadata_stale");
}

// Worktree classification: unknown or pending state wants manual review; the receipt has no status.
TEST(NativeObservationPorts, WorktreeClassification) {
    const struct {
        const char* state;
        const char* expectation;
    } rows[] = {
        {"known", "observation_only"}, {"unknown", "manual_review_required"}, {"pending", "manual_review_required"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        // The classification is "hold" in each row, so the differing expectations can come from
        // the state alone.
        const auto receipt =
            NativeWorktreeClassificationPortRuntime::observe({{"classification", "hold"}, {"state", row.state}});
        EXPECT_EQ(receipt.size(), 8U);
        EXPECT_FALSE(receipt.contains("status"));
        EXPECT_EQ(receipt.at("schema"), "tavrix.worktree_classification_port.v1");
        EXPECT_EQ(receipt.at("recovery_expectation"), row.expectation);
        expectGrantsNothing(receipt, {"automatic_resume", "automatic_retry", "automatic_delete"});
    }
    // Matching is exact, and a state outside the three above is not treated as "unknown": the
    // request throws instead of being sent to manual review.
    for (auto [label, request] :
         {std::pair<const char*, JSON>{"capital source", {{"classification", "Source"}, {"state", "known"}}},
          {"other state", {{"classification", "source"}, {"state", "done"}}}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)NativeWorktreeClassificationPortRuntime::observe(request),
                          NativeWorktreeClassificationPortError::invalid);
    }
}

// Archive transfer: only a lower-case 64-digit digest and an unapproved target; approval stays required.
TEST(NativeObservationPorts, ArchiveTransfer) {
    // The parentheses matter. Braces would build a string of the two characters 64 and 'a' instead
    // of 64 letters.
    const std::string digest(64, 'a');
    const JSON valid = {{"target_id", "vault"}, {"source_digest", digest}, {"target_approved", false}};
    // The valid request says the target is not approved, and the receipt answers that approval is
    // required. Proposing records an intent and performs no copy.
    const auto receipt = NativeArchiveTransferPortRuntime::propose(valid);
    EXPECT_EQ(receipt.size(), 11U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.archive_transfer_port.v1");
    EXPECT_EQ(receipt.at("status"), "proposal_only");
    EXPECT_EQ(receipt.at("source_digest"), digest);
    EXPECT_EQ(receipt.at("approval_required"), true);
    EXPECT_EQ(receipt.at("recovery_limit"), "no_automatic_restore");
    expectGrantsNothing(receipt,
                        {"copy_performed", "restore_proven", "remote_sync_proven", "provider_effect_verified"});

    // Returns a changed copy and leaves the valid request alone, so the rows cannot affect each
    // other.
    auto withDigest = [&](const std::string& value) {
        auto request = valid;
        request["source_digest"] = value;
        return request;
    };
    // A caller cannot bring its own approval: true is refused, and so is leaving the question out.
    auto approved = valid;
    approved["target_approved"] = true;
    auto unanswered = valid;
    unanswered.erase("target_approved");
    auto emptyTarget = valid;
    emptyTarget["target_id"] = "";
    // The 63 and 65 digit rows bracket the one accepted length. The line feed row guards against a
    // pattern whose end mark also matches just before a final newline.
    for (auto [label, request] : {std::pair<const char*, JSON>{"upper case", withDigest(std::string(64, 'A'))},
                                  {"63 digits", withDigest(std::string(63, 'a'))},
                                  {"65 digits", withDigest(std::string(65, 'a'))},
                                  {"trailing line feed", withDigest(digest + "\n")},
                                  {"approved", approved},
                                  {"approval missing", unanswered},
                                  {"empty target", emptyTarget}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)NativeArchiveTransferPortRuntime::propose(request),
                          NativeArchiveTransferPortError::invalid);
    }
}

} // namespace
} // namespace tavrix
