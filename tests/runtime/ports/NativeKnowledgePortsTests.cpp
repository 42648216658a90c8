// Knowledge source routing and the decision and route ports: classification, holds and refusals.
#include "runtime/ports/NativeKnowledgeDecisionPortRuntime.hpp"
#include "runtime/ports/NativeKnowledgeRoutePortRuntime.hpp"
#include "runtime/ports/NativeKnowledgeSourceRoutingRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
using Candidate = NativeKnowledgeSourceRoutingRuntime::Candidate;

// Sixty-four lower-case hexadecimal characters, the form that the routing and the route port both
// accept.
const std::string queryDigest(64, 'a');

// Local candidate that qualifies for selection by default. Tests vary the name and the status, the
// two things that decide whether an owner is chosen.
Candidate owner(const std::string& name, const std::string& status = "verified") {
    return {"local", name, "canonical", status, "canonical_owner_record"};
}

// External candidate with no owner name, so it can influence agreement and verification but offers
// no owner to select.
Candidate external(const std::string& grade, const std::string& status) {
    return {"web", std::nullopt, grade, status, "search"};
}

// With nothing to go on the query is held for a human owner, and nothing was called or written.
TEST(NativeKnowledgePorts, RoutingWithoutCandidates) {
    const auto receipt = NativeKnowledgeSourceRoutingRuntime::route(queryDigest, {}, {});
    // The total covers more than the keys checked below, so it also catches a key that is added or
    // dropped without an assertion of its own.
    EXPECT_EQ(receipt.size(), 15U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.knowledge_source_routing.v1");
    EXPECT_EQ(receipt.at("route"), "clarification_required");
    EXPECT_TRUE(receipt.at("selected_owner").is_null());
    EXPECT_EQ(receipt.at("external_source_grade"), "not_observed");
    EXPECT_EQ(receipt.at("external_conflict_observed"), false);
    // Without candidates nothing is unverified, so this value alone does not mean that evidence
    // was found; the status and the grade show that.
    EXPECT_EQ(receipt.at("verification_status"), "verified");
    EXPECT_EQ(receipt.at("status"), "held_for_human_owner_review");
    EXPECT_EQ(receipt.at("promotion"), "hold");
    EXPECT_EQ(receipt.at("clarification_required"), true);
    EXPECT_EQ(receipt.at("human_owner_review_required"), true);
    for (const char* key : {"external_tools_called", "ledger_writes"}) {
        // A JSON 0.0 would compare equal to 0, so the integer kind is checked before the value.
        EXPECT_TRUE(receipt.at(key).is_number_integer()) << key;
        EXPECT_EQ(receipt.at(key), 0) << key;
    }
    EXPECT_EQ(receipt.at("knowledge_stored"), false);
}

// Owner selection and external agreement decide route, conflict and hold.
TEST(NativeKnowledgePorts, RoutingTable) {
    // The owner column is JSON so that a row can expect null. A single unverified external already
    // counts as a conflict, and so do two verified ones with the different grades a and b; two
    // verified externals of one grade do not.
    const struct {
        const char* label;
        std::vector<Candidate> locals;
        std::vector<Candidate> externals;
        JSON owner;
        bool conflict;
        const char* verification;
        const char* status;
    } rows[] = {
        {"owner and unverified external",
         {owner("alice")},
         {external("peer_reviewed", "unverified")},
         "alice",
         true,
         "unverified",
         "held_for_human_owner_review"},
        {"owner and two agreeing externals",
         {owner("alice")},
         {external("peer_reviewed", "verified"), external("peer_reviewed", "verified")},
         "alice",
         false,
         "verified",
         "route_candidate"},
        {"owner and two grades",
         {owner("alice")},
         {external("a", "verified"), external("b", "verified")},
         "alice",
         true,
         "verified",
         "held_for_human_owner_review"},
        {"empty owner skipped", {owner(""), owner("bob")}, {}, "bob", false, "verified", "route_candidate"},
        {"unverified owner not selected",
         {owner("carol", "pending")},
         {},
         nullptr,
         false,
         "verified",
         "held_for_human_owner_review"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto receipt = NativeKnowledgeSourceRoutingRuntime::route(queryDigest, row.locals, row.externals);
        EXPECT_EQ(receipt.at("selected_owner"), row.owner);
        // The route depends on the owner alone. A row with a conflict but a selected owner still
        // expects canonical_owner.
        EXPECT_EQ(receipt.at("route"), row.owner.is_null() ? "clarification_required" : "canonical_owner");
        EXPECT_EQ(receipt.at("external_conflict_observed"), row.conflict);
        EXPECT_EQ(receipt.at("verification_status"), row.verification);
        EXPECT_EQ(receipt.at("status"), row.status);
        // Promotion and clarification follow the status, not the route. In the row with two grades
        // the route is canonical_owner, yet promotion is hold and clarification_required is true.
        const bool held = std::string(row.status) != "route_candidate";
        EXPECT_EQ(receipt.at("promotion"), held ? "hold" : "not_requested");
        EXPECT_EQ(receipt.at("clarification_required"), held);
        // The grade reported is that of the first external, so the row with grades a and b expects
        // a. Rows without externals are skipped, since there is no first element to read.
        if (!row.externals.empty()) {
            EXPECT_EQ(receipt.at("external_source_grade"), row.externals.front().sourceGrade);
        }
    }
}

// Only the query digest is ever refused.
TEST(NativeKnowledgePorts, RoutingRefusesMalformedDigest) {
    // The digests are wrong in case, short by one character, followed by a newline, or empty. The
    // newline case guards against a pattern match whose end anchor tolerates a final line break.
    for (const std::string& digest : {std::string(64, 'A'), std::string(63, 'a'), queryDigest + "\n", std::string()}) {
        SCOPED_TRACE(digest);
        // A verified owner is supplied, so the digest is the one thing that can cause the refusal.
        EXPECT_THROW_CASE((void)NativeKnowledgeSourceRoutingRuntime::route(digest, {owner("alice")}, {}),
                          NativeKnowledgeSourceRoutingError::invalid);
    }
}

// A decision is recorded without effect, even when fully confirmed and granted.
TEST(NativeKnowledgePorts, DecisionPort) {
    // The grant is the number 1 on purpose: it is accepted and comes back as the boolean true,
    // while the confirmations have to be real booleans, as the string case below shows.
    const JSON confirmed = {{"decision_id", "d-1"},
                            {"operation", "knowledge_storage"},
                            {"user_confirmed", true},
                            {"owner_confirmed", true},
                            {"authority_granted", 1}};
    auto receipt = NativeKnowledgeDecisionPortRuntime::record(confirmed);
    EXPECT_EQ(receipt.size(), 11U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.knowledge_decision_port.v1");
    EXPECT_EQ(receipt.at("status"), "decision_recorded_no_effect");
    EXPECT_EQ(receipt.at("authority_granted"), true);
    // This receipt has no authority key at all, whereas the route port's receipt carries one with
    // the value none.
    EXPECT_FALSE(receipt.contains("authority"));
    for (const char* flag :
         {"execution_started", "external_collection_started", "knowledge_stored", "provider_effect_verified"})
        EXPECT_EQ(receipt.at(flag), false) << flag;
    // A missing confirmation is a valid request with another status; exceptions are kept for
    // malformed input.
    auto partial = confirmed;
    partial["owner_confirmed"] = false;
    EXPECT_EQ(NativeKnowledgeDecisionPortRuntime::record(partial).at("status"), "decision_required");

    // Each copy departs from the accepted request in one place. The trailing blank shows that the
    // operation is compared exactly and not trimmed first.
    auto blank = confirmed;
    blank["operation"] = "knowledge_storage ";
    auto emptyID = confirmed;
    emptyID["decision_id"] = "";
    auto stringFlag = confirmed;
    stringFlag["user_confirmed"] = "true";
    auto missingGrant = confirmed;
    missingGrant.erase("authority_granted");
    // The first element has to spell out its pair type, because the list's element type is deduced
    // from it; the other braces are then converted to that type.
    for (auto [label, request] : {std::pair<const char*, JSON>{"trailing blank", blank},
                                  {"empty id", emptyID},
                                  {"string flag", stringFlag},
                                  {"missing grant", missingGrant},
                                  {"empty object", JSON::object()}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)NativeKnowledgeDecisionPortRuntime::record(request),
                          NativeKnowledgeDecisionPortError::invalid);
    }
}

// A route stays held until the owner confirms; provenance must be a source handle.
TEST(NativeKnowledgePorts, RoutePort) {
    // The baseline is well formed but unconfirmed, so the port answers with a held receipt and
    // does not throw.
    const JSON request = {{"owner_route", "team/knowledge"},
                          {"request_digest", queryDigest},
                          {"provenance_requirement", "source_handle_required"},
                          {"owner_confirmed", false}};
    auto receipt = NativeKnowledgeRoutePortRuntime::route(request);
    EXPECT_EQ(receipt.size(), 11U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.knowledge_route_port.v1");
    EXPECT_EQ(receipt.at("status"), "held_owner_confirmation");
    // unconfirmed is the reverse of the request's owner_confirmed and flips together with the
    // status once the owner confirms.
    EXPECT_EQ(receipt.at("unconfirmed"), true);
    EXPECT_EQ(receipt.at("authority"), "none");
    for (const char* flag :
         {"external_collection_started", "knowledge_stored", "learning_effect_verified", "skill_change_started"})
        EXPECT_EQ(receipt.at(flag), false) << flag;
    auto confirmed = request;
    confirmed["owner_confirmed"] = true;
    receipt = NativeKnowledgeRoutePortRuntime::route(confirmed);
    EXPECT_EQ(receipt.at("status"), "route_candidate");
    EXPECT_EQ(receipt.at("unconfirmed"), false);

    // Both bad requests start from the unconfirmed baseline, which is accepted, so the refusal
    // comes from the changed field and not from the missing confirmation.
    auto provenance = request;
    provenance["provenance_requirement"] = "none";
    auto upper = request;
    // F is a hexadecimal digit, so this fails on letter case alone.
    upper["request_digest"] = std::string(64, 'F');
    for (auto [label, bad] : {std::pair<const char*, JSON>{"other provenance", provenance}, {"upper digest", upper}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)NativeKnowledgeRoutePortRuntime::route(bad), NativeKnowledgeRoutePortError::invalid);
    }
}

} // namespace
} // namespace tavrix
