// MCP tool governance: the request checks and their fixed refusals, the confirmation bound to one
// prior state, the canonical receipt bytes and digests, and the ten-operation state machine.
#include "runtime/tools/NativeToolMCPGovernanceRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::NativeToolMCPGovernanceRuntimeTests {
namespace {

using Governance = NativeToolMCPGovernanceRuntime;
using GovernanceError = NativeToolMCPGovernanceError;
using JSON = nlohmann::json;

// Each stands in for a digest: 64 lower-case hexadecimal characters, the form the digest rules
// accept. The capability's subject starts as kA and its schema digest is kB. kC serves for
// observations, instructions and the subject after a drift, so a test can tell which value ended
// up in a state.
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');
const std::string kC = std::string(64, 'c');

// The consistent local form: no effects, the read_only_local ceiling and the effect "none" belong
// together, and changing one alone brings a refusal. JSON::array() is spelled out because an empty
// brace list does not become an empty array.
JSON localAuthority() {
    return {{"scopes", {"files.read"}},
            {"external_effects", JSON::array()},
            {"authority_ceiling", "read_only_local"},
            {"external_effect", "none"}};
}

// The consistent external form. Any listed effect needs both the external_manual_required ceiling
// and the external_manual effect. The effects are written in ascending order, "credential" before
// "network", because an unsorted list is refused.
JSON externalAuthority() {
    return {{"scopes", {"files.read"}},
            {"external_effects", {"credential", "network"}},
            {"authority_ceiling", "external_manual_required"},
            {"external_effect", "external_manual"}};
}

// The capability the examples use: the MCP server "files.read" 1.2.0.
JSON capabilityC() {
    return {
        {"family", "mcp"},
        {"capability_id", "files.read"},
        {"version", "1.2.0"},
        {"revision", 1},
        {"stable_ref", "mcp:files.read@1.2.0"},
        {"subject_digest", kA},
        {"schema_summary",
         {{"schema_id", "files.schema"}, {"schema_digest", kB}, {"methods", {"read"}}, {"resources", JSON::array()}}},
        {"transport", {{"kind", "stdio"}, {"endpoint_handle", "stdio.main"}, {"external_network_required", false}}},
        {"authority", localAuthority()}};
}

// A request has to carry the class that belongs to its operation, or it is refused with
// "execution_class mismatch". Operations not named here, unknown ones included, fall through to
// the user decision. `step` also uses the answer to decide whether a confirmation is added.
const char* executionClassOf(const std::string& operation) {
    if (operation == "discover" || operation == "preflight" || operation == "detect_drift") {
        return "automatic_local_validation";
    }
    if (operation == "acknowledge_manual_procedure") return "external_manual_acknowledgement";
    return "explicit_user_decision";
}

// An automatic operation must carry the authorization record with its full set of keys but no
// confirmation in it. Setting the flag, the actor or the time is refused as consuming a
// confirmation.
JSON automaticAuthorization() {
    return {{"explicit_user_confirmed", false},
            {"actor_handle", nullptr},
            {"confirmation_digest", nullptr},
            {"confirmed_at", nullptr}};
}

// A request without sections; a confirmation is added by `confirmed`.
JSON request(const std::string& operation, const JSON& state, const JSON& capability = capabilityC()) {
    // All fourteen keys are present even when a section is not used, since a missing key is
    // refused just like an extra one; unused sections are null. The ids and the time are fixed so
    // that the same call gives the same receipt bytes and the pinned digests below can hold.
    return {{"schema", "tavrix.tool_mcp_governance.request.v1"},
            {"operation", operation},
            {"execution_class", executionClassOf(operation)},
            {"capability", capability},
            {"current_state", state},
            {"probe", nullptr},
            {"binding", nullptr},
            {"drift", nullptr},
            {"procedure", nullptr},
            {"impact", nullptr},
            {"authorization", automaticAuthorization()},
            {"correlation_id", "corr-001"},
            {"idempotency_key", "idem-001"},
            {"requested_at", "2026-01-01T00:00:00Z"}};
}

// Gives null for a section that is null or of the wrong type, so a test can still build and
// confirm a request whose binding is, say, the string "agent.one" and let `process` refuse it. An
// object without the key makes `at` throw.
JSON nullable(const JSON& section, const char* key) { return section.is_object() ? section.at(key) : JSON(nullptr); }

// The confirmation payload a person confirms, built the way a caller builds it.
std::string confirmationDigest(const JSON& request) {
    // May be null or, in the refusal tests, a string. canonicalDigest throws for anything but an
    // object or an array, so the state is digested below only when it is an object.
    const JSON& state = request.at("current_state");
    // The payload ties a confirmation to one operation, one subject, one prior state and the
    // digests of its sections. The actor, the confirmation time, the correlation id and the probe
    // are not part of it, so changing those leaves the digest as it was.
    return Governance::canonicalDigest(
        {{"operation", request.at("operation")},
         {"stable_ref", request.at("capability").at("stable_ref")},
         {"subject_digest", request.at("capability").at("subject_digest")},
         {"state_before_digest", state.is_object() ? JSON(Governance::canonicalDigest(state)) : JSON(nullptr)},
         {"binding_digest", nullable(request.at("binding"), "binding_digest")},
         {"drift_digest", nullable(request.at("drift"), "drift_digest")},
         {"impact_digest", nullable(request.at("impact"), "impact_digest")},
         {"procedure_instruction_digest", nullable(request.at("procedure"), "instruction_digest")}});
}

// Works on its own copy and replaces the whole authorization. Call it after the state and the
// sections are final, because the digest is taken from them. The confirmation time is five seconds
// after requested_at and comes back as acknowledged_at in a procedure receipt.
JSON confirmed(JSON request) {
    request["authorization"] = {{"explicit_user_confirmed", true},
                                {"actor_handle", "user.local"},
                                {"confirmation_digest", nullptr},
                                {"confirmed_at", "2026-01-01T00:00:05Z"}};
    // The payload does not read the authorization, so the null placed there a moment ago has no
    // part in the digest. A caller that edits the state or a section digest afterwards has to
    // confirm again, or the request no longer matches.
    request["authorization"]["confirmation_digest"] = confirmationDigest(request);
    return request;
}

// With its defaults the probe passes the preflight. A health other than "healthy", or a schema
// that is not valid, gives a blocked preflight, which is still a receipt. The two last flags must
// stay false: a probe claiming a network call or credential access is refused.
JSON probe(const std::string& health = "healthy", bool schemaValid = true) {
    return {{"schema_valid", schemaValid},
            {"transport_allowed", true},
            {"health_state", health},
            {"observation_digest", kC},
            {"observed_at", "2026-01-01T00:00:01Z"},
            {"network_called", false},
            {"credential_accessed", false}};
}

// The digest covers the agent together with the capability's stable_ref and subject_digest. After
// a subject change the new capability must be passed here, since the default would still digest
// subject kA.
JSON binding(const std::string& agent, const JSON& capability = capabilityC()) {
    return {{"agent_id", agent},
            {"binding_digest", Governance::canonicalDigest({{"agent_id", agent},
                                                            {"stable_ref", capability.at("stable_ref")},
                                                            {"subject_digest", capability.at("subject_digest")}})}};
}

// The caller names what was approved before, and the current side of the digest comes from
// `capability`. The digest therefore agrees even when the previous values are wrong, which lets
// tests reach the comparison with the approved state.
JSON drift(const std::string& previousSubject, const JSON& previousAuthority, const JSON& capability) {
    return {{"previous_subject_digest", previousSubject},
            {"previous_authority", previousAuthority},
            {"drift_digest", Governance::canonicalDigest({{"previous_subject_digest", previousSubject},
                                                          {"current_subject_digest", capability.at("subject_digest")},
                                                          {"previous_authority", previousAuthority},
                                                          {"current_authority", capability.at("authority")}})}};
}

// The digest covers stable_ref and the two id lists in the order given, but not the subject.
// Unsorted lists still get a matching digest, so their refusal comes from the order rule.
JSON impact(const JSON& dependents, const JSON& tasks, const JSON& capability = capabilityC()) {
    return {{"dependent_agent_ids", dependents},
            {"active_task_ids", tasks},
            {"impact_digest", Governance::canonicalDigest({{"stable_ref", capability.at("stable_ref")},
                                                           {"dependent_agent_ids", dependents},
                                                           {"active_task_ids", tasks}})}};
}

// The defaults are the accepted values: the acknowledgement is true, while the result and the gate
// status must stay at "not_observed" and "waiting_external_evidence". The kind must also be
// declared among the capability's external effects, so this default suits externalAuthority() and
// not localAuthority().
JSON procedure(const std::string& kind = "credential") {
    return {{"procedure_kind", kind},
            {"external_owner_handle", "owner.vault"},
            {"instruction_digest", kC},
            {"user_acknowledged", true},
            {"authority_result", "not_observed"},
            {"gate_e_status", "waiting_external_evidence"}};
}

// A request with its section, confirmed when the operation is not automatic.
JSON step(const std::string& operation, const JSON& state, const JSON& capability = capabilityC(),
          const char* section = nullptr, const JSON& value = nullptr) {
    // Starts with the automatic authorization and null sections. Leaving `section` out keeps them
    // null, which is how the tests reach "binding presence mismatch for bind".
    JSON made = request(operation, state, capability);
    // The section must go in before the confirmation is made, because the confirmed payload reads
    // the digests inside the sections.
    if (section != nullptr) made[section] = value;
    // The conversion to std::string makes this a comparison of text; two `const char*` values
    // would be compared by address.
    return std::string(executionClassOf(operation)) == "automatic_local_validation" ? made : confirmed(std::move(made));
}

// dump() writes the keys sorted and without spacing, so tests that need other spacing, another
// member order or broken JSON call Governance::process with their own text.
std::string process(const JSON& request) { return Governance::process(request.dump()); }
JSON receiptOf(const JSON& request) { return JSON::parse(process(request)); }
// Lets tests chain operations: the state one receipt ends with becomes the current_state of the
// next request. A refused request throws here instead of giving a state.
JSON stateAfter(const JSON& request) { return receiptOf(request).at("state_after"); }

// Refusals share the one error value `invalid`, so the message is what tells the rules apart. A
// test expecting the wrong message would show that a different check refused first.
void expectRefused(const std::string& bytes, const std::string& message) {
    EXPECT_THROW_MESSAGE((void)Governance::process(bytes), GovernanceError::invalid, message);
}
// Takes a built request and sends its compact text. The string overload above sends its bytes
// untouched, which malformed JSON, repeated keys and number spellings such as 1.0 need.
void expectRefused(const JSON& request, const std::string& message) { expectRefused(request.dump(), message); }

// The states C passes through on its ordinary road.
JSON discoveredState() { return stateAfter(request("discover", nullptr)); }
// Built anew on each call by running the road from the start, so a test may change its copy
// without affecting another. The result has kA approved, no bindings and a health that no probe
// has set yet.
JSON registeredState() { return stateAfter(step("register", discoveredState())); }
// Registered state followed by a passing preflight: the starting point for a bind, which asks for
// a recorded health of "healthy".
JSON healthyState() { return stateAfter(step("preflight", registeredState(), capabilityC(), "probe", probe())); }

// True when no number occurs anywhere in the value.
bool numberFree(const JSON& value) {
    // A number at any depth ends the search. Objects and arrays are walked through their values,
    // and an empty one counts as free of numbers. The capability's revision is a number in the
    // request, so this shows that the receipt does not carry it along as one.
    if (value.is_number()) return false;
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!numberFree(element)) return false;
        }
    }
    return true;
}

// Discovering C gives the fixed receipt bytes, digests and first state, the same every time.
TEST(ToolMCPGovernanceTest, DiscoverReceipt) {
    // Discover is the one operation here that starts from a null state, and being automatic it
    // needs no confirmation.
    const JSON discover = request("discover", nullptr);
    const std::string bytes = process(discover);
    // A second run on the same request must agree byte for byte, so nothing such as the current
    // time or a random id may enter the receipt.
    EXPECT_EQ(bytes, process(discover));
    // This holds for whole tokens as well as for the gaps between them, because none of the values
    // in this example contains a space.
    EXPECT_EQ(bytes.find_first_of(" \n\t\r"), std::string::npos);

    const JSON receipt = JSON::parse(bytes);
    EXPECT_EQ(bytes, receipt.dump()); // keys sorted, nothing between tokens
    // The exact count catches a key added to the receipt, which the single lookups below would
    // miss.
    EXPECT_EQ(receipt.size(), 21u);
    EXPECT_EQ(receipt.at("schema"), "tavrix.tool_mcp_governance.receipt.v1");
    EXPECT_EQ(receipt.at("status"), "discovered");
    EXPECT_EQ(receipt.at("event"), "tool_mcp.discovered");
    EXPECT_EQ(receipt.at("execution_class"), "automatic_local_validation");
    EXPECT_EQ(receipt.at("confirmation_consumed"), false);
    // Sections that do not apply are present with null and not left out; `at` would throw for a
    // missing key.
    EXPECT_TRUE(receipt.at("state_before").is_null());
    EXPECT_TRUE(receipt.at("drift_summary").is_null());
    EXPECT_TRUE(receipt.at("procedure_receipt").is_null());
    EXPECT_TRUE(receipt.at("impact_summary").is_null());
    EXPECT_EQ(receipt.at("schema_summary"), capabilityC().at("schema_summary"));
    EXPECT_EQ(receipt.at("transport"), capabilityC().at("transport"));
    // The expected first state has all eight members, with nothing approved yet. The line breaks
    // in the literal lie between tokens, where the parser ignores them.
    EXPECT_EQ(receipt.at("state_after"), JSON::parse(R"({"registration_state":"discovered","health_state":"unobserved",
        "bound_agent_ids":[],"approved_subject_digest":null,"approved_authority_digest":null,
        "pending_drift_digest":null,"procedure_status":"not_required","quarantined_from_state":null})"));
    // These two digests belong to the literal values in request() and capabilityC(). When an
    // example value there is changed, expect to work them out again; when they move without such a
    // change, the canonical form itself has changed.
    EXPECT_EQ(receipt.at("request_digest"), "b5445902218f7266bf290ac51eee72a2b5e211c6e9f49c8d88a58474e9747739");
    EXPECT_EQ(receipt.at("receipt_digest"), "82bd52f9124ae6adfd5077951a298d345bcf9a404f47f2869163758f4087b633");
    EXPECT_TRUE(numberFree(receipt));
    const JSON& noEffect = receipt.at("no_effect");
    // Ten entries, each the boolean false. A count of 0 in place of false would also break the
    // number-free rule checked just above.
    EXPECT_EQ(noEffect.size(), 10u);
    for (const auto& [key, value] : noEffect.items())
        EXPECT_EQ(value, false) << key;

    // Spacing and key order of the bytes sent change nothing.
    EXPECT_EQ(Governance::process(discover.dump(4)), bytes);
}

// The canonical digest takes objects and arrays only.
TEST(ToolMCPGovernanceTest, CanonicalDigestTopValue) {
    // An empty object is accepted and has a fixed digest, so emptiness is not treated as a missing
    // value.
    EXPECT_EQ(Governance::canonicalDigest(JSON::object()),
              "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    // The double braces make an object because each element is a pair that starts with a string.
    // Both sides hold the same members written in opposite order and must share one digest; the
    // slash in "x/y" checks a character that JSON writers may or may not escape.
    EXPECT_EQ(Governance::canonicalDigest(JSON{{"b", "x/y"}, {"a", JSON::array()}}),
              Governance::canonicalDigest(JSON::parse(R"({"a":[],"b":"x/y"})")));
    // Single values are refused, null included. This is why a missing prior state goes into the
    // confirmation payload as null and is not digested first.
    for (const JSON& value : {JSON("text"), JSON(1), JSON(nullptr), JSON(true)}) {
        EXPECT_THROW_MESSAGE((void)Governance::canonicalDigest(value), GovernanceError::invalid,
                             "canonical JSON invalid");
    }
}

// One case of a table: the change is applied to a request that `base` has already finished,
// confirmation included. A change to something the confirmation covers must therefore confirm
// again, unless the case expects an earlier refusal or the digest mismatch itself.
struct RequestRow {
    const char* label;
    std::function<void(JSON&)> change;
    const char* message; // nullptr: accepted
};

// Runs each row's change on a fresh `base` request and expects its refusal (or a receipt).
void expectRows(const std::function<JSON()>& base, const std::vector<RequestRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The base is called for each row, so no change carries over and each request breaks just
        // what its row says.
        JSON changed = base();
        row.change(changed);
        // Accepted rows mark the near side of a limit. Here it is enough that a receipt comes
        // back; its content is checked in other tests.
        if (row.message == nullptr) {
            EXPECT_NO_THROW((void)process(changed));
        } else {
            expectRefused(changed, row.message);
        }
    }
}

// Each record's rules, with their fixed messages; the state rules on a `register` request.
TEST(ToolMCPGovernanceTest, RecordRefusals) {
    // The makers below return a change that sets one member. They capture key and value by copy
    // because the returned function runs long after the maker's arguments are gone.
    const auto capability = [](const char* key, JSON value) {
        return [key, value](JSON& r) { r["capability"][key] = value; };
    };
    const auto summary = [](const char* key, JSON value) {
        return [key, value](JSON& r) { r["capability"]["schema_summary"][key] = value; };
    };
    const auto authority = [](const char* key, JSON value) {
        return [key, value](JSON& r) { r["capability"]["authority"][key] = value; };
    };
    const auto transport = [](const char* key, JSON value) {
        return [key, value](JSON& r) { r["capability"]["transport"][key] = value; };
    };
    // Discover suits these rows because an automatic request has no confirmation to renew after an
    // edit. The lists show an order of checks: "b", "a" is refused for its order although one
    // letter is too short, while "ab" alone is refused as invalid and "abc" has the length needed.
    // A revision must be a whole number from 1 up, and the largest unsigned 64-bit value is still
    // taken.
    expectRows(
        [] { return request("discover", nullptr); },
        {
            {"methods empty", summary("methods", JSON::array()), nullptr},
            {"methods descending", summary("methods", {"b", "a"}), "methods must be sorted unique"},
            {"methods repeated", summary("methods", {"abc", "abc"}), "methods must be sorted unique"},
            {"methods two characters", summary("methods", {"ab"}), "methods invalid"},
            {"methods not strings", summary("methods", {1}), "methods must be string array"},
            {"resources upper case", summary("resources", {"Read"}), "resources invalid"},
            {"schema_id digit first", summary("schema_id", "1files"), "schema_id invalid"},
            {"schema_summary extra key", summary("extra", true), "schema_summary keys mismatch"},
            {"effects unsorted", authority("external_effects", {"network", "credential"}),
             "external_effects must be sorted unique"},
            {"effects unknown", authority("external_effects", {"disk"}), "external_effects contains unsupported value"},
            {"effects under local ceiling", authority("external_effects", {"network"}),
             "external effects require external_manual_required ceiling"},
            {"effects without manual effect",
             [](JSON& r) {
                 // Starting from the full external form keeps effects and ceiling in agreement, so
                 // the one member changed next is the only rule broken.
                 r["capability"]["authority"] = externalAuthority();
                 r["capability"]["authority"]["external_effect"] = "none";
             },
             "external effects require external_manual effect"},
            {"local with manual ceiling", authority("authority_ceiling", "external_manual_required"),
             "local authority requires read_only_local ceiling"},
            {"local with manual effect", authority("external_effect", "external_manual"),
             "local authority requires no external effect"},
            {"ceiling not string", authority("authority_ceiling", nullptr), "authority_ceiling must be string"},
            {"scopes not array", authority("scopes", "files.read"), "scopes must be string array"},
            {"authority missing key", [](JSON& r) { r["capability"]["authority"].erase("scopes"); },
             "authority keys mismatch"},
            {"authority not object", capability("authority", JSON::array()), "authority must be object"},
            {"revision text", capability("revision", "1"), "revision invalid"},
            {"revision zero", capability("revision", 0), "revision invalid"},
            {"revision negative", capability("revision", -1), "revision invalid"},
            {"revision fraction", capability("revision", 2.5), "revision invalid"},
            {"revision large", capability("revision", 18446744073709551615ull), nullptr},
            {"stable_ref other version", capability("stable_ref", "mcp:files.read@1.2.1"), "stable_ref mismatch"},
            {"family", capability("family", "MCP"), "family invalid"},
            {"capability_id colon",
             [](JSON& r) {
                 r["capability"]["capability_id"] = "files:read";
                 // Rewritten to agree with the new id, so the refusal comes from the colon in the
                 // id and not from "stable_ref mismatch".
                 r["capability"]["stable_ref"] = "mcp:files:read@1.2.0";
             },
             "capability_id invalid"},
            {"version with plus",
             [](JSON& r) {
                 r["capability"]["version"] = "1.2.0+build.7";
                 // The plus sign is allowed in a version, and the reference must carry the whole
                 // text, build part included, for the request to be accepted.
                 r["capability"]["stable_ref"] = "mcp:files.read@1.2.0+build.7";
             },
             nullptr},
            {"version leading dot", capability("version", ".1"), "version invalid"},
            {"subject digest upper case", capability("subject_digest", std::string(64, 'A')), "subject_digest invalid"},
            {"schema digest short", summary("schema_digest", std::string(63, 'b')), "schema_digest invalid"},
            {"transport kind", transport("kind", "tcp"), "transport kind rejected"},
            {"transport network", transport("external_network_required", true), "external network transport rejected"},
            {"endpoint upper case", transport("endpoint_handle", "Stdio"), "endpoint_handle invalid"},
            {"capability extra key", capability("extra", nullptr), "capability keys mismatch"},
            {"capability not object", [](JSON& r) { r["capability"] = "mcp"; }, "capability must be object"},
            {"requested_at fraction", [](JSON& r) { r["requested_at"] = "2026-01-01T00:00:00.5Z"; },
             "requested_at invalid"},
            {"requested_at offset", [](JSON& r) { r["requested_at"] = "2026-01-01T00:00:00+00:00"; },
             "requested_at invalid"},
            {"requested_at month 13", [](JSON& r) { r["requested_at"] = "2026-13-01T00:00:00Z"; },
             "requested_at invalid"},
            {"correlation two characters", [](JSON& r) { r["correlation_id"] = "co"; }, "correlation_id invalid"},
            {"idempotency key not string", [](JSON& r) { r["idempotency_key"] = 7; }, "idempotency_key must be string"},
        });

    // Edits the prior state and confirms again, since the state's digest is part of what was
    // confirmed. The rows written out below skip this and still get the state messages, which
    // shows that the state's own rules refuse before the confirmation is compared.
    const auto state = [](const char* key, JSON value) {
        return [key, value](JSON& r) {
            r["current_state"][key] = value;
            r = confirmed(r);
        };
    };
    // The base state is discovered and has no quarantined_from_state. Setting only the
    // registration to "quarantined" therefore fails for the missing origin, while leaving the
    // origin on a retired state fails the other way round.
    expectRows(
        [] { return step("register", discoveredState()); },
        {
            {"registration word", state("registration_state", "active"), "registration_state invalid"},
            {"health word", state("health_state", "Healthy"), "health_state invalid"},
            {"bound unsorted", state("bound_agent_ids", {"b.agent", "a.agent"}),
             "bound_agent_ids must be sorted unique"},
            {"digest upper case", state("approved_subject_digest", std::string(64, 'F')),
             "approved_subject_digest invalid"},
            {"digest not string", state("pending_drift_digest", false), "pending_drift_digest must be string"},
            {"procedure word", state("procedure_status", "done"), "procedure_status invalid"},
            {"retired from discovered",
             [](JSON& r) {
                 // "retired" is a valid word and "discovered" a valid origin; it is the pair that
                 // is refused, because an origin may be kept only while the state is quarantined.
                 r["current_state"]["registration_state"] = "retired";
                 r["current_state"]["quarantined_from_state"] = "discovered";
             },
             "quarantined_from_state only allowed while quarantined"},
            {"quarantined from nothing", state("registration_state", "quarantined"), "quarantined_from_state invalid"},
            {"quarantined with bindings",
             [](JSON& r) {
                 // The origin is filled in correctly, so the binding left in the list is the only
                 // thing wrong with this state.
                 r["current_state"]["registration_state"] = "quarantined";
                 r["current_state"]["quarantined_from_state"] = "registered_disabled";
                 r["current_state"]["bound_agent_ids"] = {"agent.one"};
             },
             "quarantined or retired state cannot retain bindings"},
            {"state extra key", state("extra", nullptr), "state keys mismatch"},
        });

    // No new confirmation is needed after these edits: preflight is automatic, and the probe is
    // not part of the confirmed payload anyway.
    const auto probeField = [](const char* key, JSON value) {
        return [key, value](JSON& r) { r["probe"][key] = value; };
    };
    // The base is a registered state with an approved subject, so the probe's own rules are what
    // refuses. "unobserved" is a valid health for a state but not a result that a probe may
    // report.
    expectRows(
        [] { return step("preflight", registeredState(), capabilityC(), "probe", probe()); },
        {
            {"network call", probeField("network_called", true), "probe must not claim a network call"},
            {"credential access", probeField("credential_accessed", true), "probe must not claim credential access"},
            {"health unobserved", probeField("health_state", "unobserved"), "probe health_state invalid"},
            {"observed_at offset", probeField("observed_at", "2026-01-01T00:00:01+01:00"), "observed_at invalid"},
            {"schema_valid not boolean", probeField("schema_valid", "yes"), "schema_valid must be boolean"},
            {"probe not object", [](JSON& r) { r["probe"] = JSON::array(); }, "probe must be object"},
        });
}

// The document-level checks, in the order they refuse.
TEST(ToolMCPGovernanceTest, RequestChecks) {
    // Kept as text, because the cases below cannot be expressed once the request is a JSON value:
    // that form drops repeated keys and has no spacing.
    const std::string discover = request("discover", nullptr).dump();
    // Replaces the first occurrence. `from` must be present in the compact text; otherwise `find`
    // gives npos and `replace` throws.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = discover;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The repeated key has the same value both times and is refused all the same. The over-long
    // text consists of leading spaces, which JSON allows, so its length is what refuses it. 1.0
    // and 1e0 equal 1 but are not written as integers, so they get "revision invalid". A top-level
    // array reaches the object check, while a top-level string already fails as JSON.
    const struct {
        const char* label;
        std::string bytes;
        const char* message;
    } texts[] = {
        {"not JSON", "schema: v1", "request JSON invalid"},
        {"empty", "", "request JSON invalid"},
        {"trailing text", discover + " x", "request JSON invalid"},
        {"repeated key", replaced("{", R"({"operation":"discover",)"), "request JSON invalid"},
        {"byte-order mark", "\xEF\xBB\xBF" + discover, "request JSON invalid"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "request JSON invalid"},
        {"too long", std::string(Governance::maximumRequestBytes + 1, ' ') + discover, "request JSON invalid"},
        {"top array", "[]", "request must be object"},
        {"top string", "\"request\"", "request JSON invalid"},
        {"integral fraction", replaced(R"("revision":1)", R"("revision":1.0)"), "revision invalid"},
        {"integral exponent", replaced(R"("revision":1)", R"("revision":1e0)"), "revision invalid"},
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.label);
        expectRefused(text.bytes, text.message);
    }

    const auto set = [](const char* key, JSON value) { return [key, value](JSON& r) { r[key] = value; }; };
    // The top-level record has to match exactly in keys, schema, operation and class. Discover
    // takes no prior state whatever its type, which is why the object and the string give the same
    // message, and a section it does not use must be null.
    expectRows(
        [] { return request("discover", nullptr); },
        {
            {"extra key", set("extra", nullptr), "request keys mismatch"},
            {"missing key", [](JSON& r) { r.erase("impact"); }, "request keys mismatch"},
            {"schema other", set("schema", "tavrix.tool_mcp_governance.request.v2"), "request schema mismatch"},
            {"schema not string", set("schema", nullptr), "schema must be string"},
            {"operation unknown", set("operation", "install"), "operation unsupported"},
            {"operation not string", set("operation", 3), "operation must be string"},
            {"class other", set("execution_class", "explicit_user_decision"), "execution_class mismatch"},
            {"class not string", set("execution_class", false), "execution_class must be string"},
            {"discover with state", set("current_state", discoveredState()), "discover requires null current_state"},
            {"discover with text state", set("current_state", "discovered"), "discover requires null current_state"},
            {"discover with probe", set("probe", probe()), "probe presence mismatch for discover"},
            {"discover with impact", set("impact", JSON::object()), "impact presence mismatch for discover"},
            {"authorization not object", set("authorization", nullptr), "authorization must be object"},
            {"authorization extra key", [](JSON& r) { r["authorization"]["reason"] = nullptr; },
             "authorization keys mismatch"},
        });

    // Three different refusals for a prior state or section: null where one is needed, a value of
    // the wrong type, and a section left out. `nullable` lets the wrong types through the helpers
    // so that `process` is the one to judge them.
    expectRefused(step("register", nullptr), "current_state required");
    expectRefused(step("register", "discovered"), "current_state must be object");
    expectRefused(step("bind", registeredState()), "binding presence mismatch for bind");
    expectRefused(step("bind", registeredState(), capabilityC(), "binding", "agent.one"), "binding must be object");
    // A wrong binding digest is refused before the state is looked at.
    JSON wrongAgent = binding("agent.two");
    // The digest was made for agent.two and now sits beside agent.one. The confirmation made by
    // `step` covers that same digest and agrees with it, and a discovered state could not bind
    // either, so the message shows which check comes first.
    wrongAgent["agent_id"] = "agent.one";
    expectRefused(step("bind", discoveredState(), capabilityC(), "binding", wrongAgent), "binding_digest mismatch");
}

// The three forms of authorization and the confirmation bound to one prior state.
TEST(ToolMCPGovernanceTest, Authorization) {
    // Changes the authorization after it was made and does not confirm again, so each row meets
    // the rule for that one field.
    const auto auth = [](const char* key, JSON value) {
        return [key, value](JSON& r) { r["authorization"][key] = value; };
    };
    expectRows(
        [] { return request("discover", nullptr); },
        {
            {"confirmed_at", auth("confirmed_at", "2026-01-01T00:00:00Z"),
             "automatic operation must not consume confirmation"},
            {"actor", auth("actor_handle", "user.local"), "automatic operation must not consume confirmation"},
            {"confirmed", auth("explicit_user_confirmed", true), "automatic operation must not consume confirmation"},
            {"flag null", auth("explicit_user_confirmed", nullptr), "explicit_user_confirmed must be boolean"},
        });
    // The row without a change proves that the base is accepted. The flag, the actor and the time
    // have rules of their own with their own messages, while a well-formed digest such as kA can
    // be refused only by comparing it with the payload.
    expectRows([] { return step("register", discoveredState()); },
               {
                   {"confirmed", [](JSON&) {}, nullptr},
                   {"unconfirmed", auth("explicit_user_confirmed", false), "explicit confirmation required"},
                   {"actor null", auth("actor_handle", nullptr), "actor_handle must be string"},
                   {"actor upper case", auth("actor_handle", "User"), "actor_handle invalid"},
                   {"confirmed_at null", auth("confirmed_at", nullptr), "confirmed_at must be string"},
                   {"confirmed_at day 32", auth("confirmed_at", "2026-01-32T00:00:00Z"), "confirmed_at invalid"},
                   {"digest null", auth("confirmation_digest", nullptr), "confirmation_digest must be string"},
                   {"digest other", auth("confirmation_digest", kA), "confirmation_digest mismatch"},
                   {"other prior state",
                    [](JSON& r) {
                        const JSON signedFor = r["authorization"];
                        // "degraded" is a valid health, so the state itself passes its checks. Its
                        // digest now differs from the one in the confirmed payload, and the old
                        // confirmation no longer fits.
                        r["current_state"]["health_state"] = "degraded";
                        r["authorization"] = signedFor;
                    },
                    "confirmation_digest mismatch"},
                   {"other operation",
                    [](JSON& r) {
                        // Quarantine has the same execution class as register and needs an impact
                        // section, so both are in order here. What remains wrong is that the
                        // confirmation was given for another operation.
                        r["operation"] = "quarantine";
                        r["impact"] = impact(JSON::array(), JSON::array());
                    },
                    "confirmation_digest mismatch"},
               });
}

// Registering the discovered C: the digests a person confirms and the ones the state keeps.
TEST(ToolMCPGovernanceTest, RegisterDigests) {
    const JSON discovered = discoveredState();
    // This is the value that enters the confirmation payload as state_before_digest when C is
    // registered.
    EXPECT_EQ(Governance::canonicalDigest(discovered),
              "33ec988881c41ac31c9437a16796ab74ea03f3889a3c3091533a36c261996d66");
    const JSON registration = step("register", discovered);
    // Pins the digest made by the helper. Since `process` accepts the same request below, the
    // helper and the runtime agree on the payload.
    EXPECT_EQ(registration.at("authorization").at("confirmation_digest"),
              "297e315e3094ce1f056d44d28134a8f0b538b68491131a24df8b360770e3d7af");
    const JSON receipt = receiptOf(registration);
    EXPECT_EQ(receipt.at("status"), "registered_disabled");
    EXPECT_EQ(receipt.at("event"), "tool_mcp.registered");
    EXPECT_EQ(receipt.at("confirmation_consumed"), true);
    EXPECT_EQ(receipt.at("state_before"), discovered);
    const JSON& state = receipt.at("state_after");
    EXPECT_EQ(state.at("registration_state"), "registered_disabled");
    // Registration approves the capability as it stands: the subject digest is copied, and the
    // authority is kept as a digest. A later drift therefore has to bring the full previous
    // authority along for comparison.
    EXPECT_EQ(state.at("approved_subject_digest"), kA);
    EXPECT_EQ(state.at("approved_authority_digest"),
              "8ae93477565b43e79ba73cdeeb87aab6f497fa63d053e9f06db9ccaf17a7d935");
    EXPECT_TRUE(numberFree(receipt));
    // The request is confirmed for this very state, so what refuses it is the registration state:
    // a capability can be registered once.
    expectRefused(step("register", state), "register requires discovered state");
}

// Health, approval and bindings along the ordinary road of C, with the refusals on the way.
TEST(ToolMCPGovernanceTest, Machine) {
    const JSON none = JSON::array();
    const JSON registered = registeredState();
    // A discovered capability has nothing approved yet, so the preflight is refused outright. That
    // differs from a blocked preflight, which gives a receipt and a new state.
    expectRefused(step("preflight", discoveredState(), capabilityC(), "probe", probe()),
                  "registered_disabled state required");

    // A healthy but failing probe blocks the preflight and still records the health.
    const JSON blocked = receiptOf(step("preflight", registered, capabilityC(), "probe", probe("healthy", false)));
    EXPECT_EQ(blocked.at("status"), "preflight_blocked");
    EXPECT_EQ(blocked.at("event"), "tool_mcp.health_checked");
    EXPECT_EQ(blocked.at("confirmation_consumed"), false);
    EXPECT_EQ(blocked.at("state_after").at("health_state"), "healthy");
    EXPECT_EQ(receiptOf(step("preflight", registered, capabilityC(), "probe", probe())).at("status"),
              "preflight_passed");
    EXPECT_EQ(receiptOf(step("preflight", registered, capabilityC(), "probe", probe("degraded"))).at("status"),
              "preflight_blocked");
    // This state comes straight from registration, where the health is still "unobserved"; the
    // probes above gave receipts but did not change `registered`.
    expectRefused(step("bind", registered, capabilityC(), "binding", binding("agent.one")),
                  "healthy preflight required");

    EXPECT_EQ(binding("agent.one").at("binding_digest"),
              "742cc45aa9fced4818913212fea5ccd1ed1e6aeba167b12de3b5cdb8add1bbaa");
    // Bind reads the health recorded in the state, and the blocked preflight recorded "healthy",
    // so binding goes ahead from that state.
    const JSON bindOne =
        receiptOf(step("bind", blocked.at("state_after"), capabilityC(), "binding", binding("agent.one")));
    EXPECT_EQ(bindOne.at("status"), "bound");
    EXPECT_EQ(bindOne.at("event"), "tool_mcp.binding_changed");
    const JSON boundOne = bindOne.at("state_after");
    EXPECT_EQ(boundOne.at("bound_agent_ids"), JSON({"agent.one"}));
    expectRefused(step("bind", boundOne, capabilityC(), "binding", binding("agent.one")), "Agent already bound");
    // Bound second but listed first: "agent.a0" sorts before "agent.one". The list must be
    // inserted into in order, because a state with unsorted agents is refused when it comes back
    // in the next request.
    const JSON boundTwo = stateAfter(step("bind", boundOne, capabilityC(), "binding", binding("agent.a0")));
    EXPECT_EQ(boundTwo.at("bound_agent_ids"), JSON({"agent.a0", "agent.one"}));
    const JSON detached = receiptOf(step("detach", boundTwo, capabilityC(), "binding", binding("agent.one")));
    EXPECT_EQ(detached.at("status"), "detached");
    EXPECT_EQ(detached.at("state_after").at("bound_agent_ids"), JSON({"agent.a0"}));
    // Detaching twice is an error, as is binding twice; neither repeat is quietly accepted.
    expectRefused(step("detach", detached.at("state_after"), capabilityC(), "binding", binding("agent.one")),
                  "Agent binding absent");

    // The subject and the scopes change: the drift is detected, then approved.
    JSON changed = capabilityC();
    // Both the subject and the scopes now differ from the approved ones. The refusal below names
    // the subject, so that is compared first; the request with changed scopes alone shows the
    // authority message.
    changed["subject_digest"] = kC;
    changed["authority"]["scopes"] = {"files.read", "files.write"};
    const JSON change = drift(kA, localAuthority(), changed);
    expectRefused(step("preflight", boundTwo, changed, "probe", probe()), "subject drift requires detect_drift");
    JSON scopesOnly = capabilityC();
    scopesOnly["authority"]["scopes"] = {"files.list"};
    expectRefused(step("preflight", boundTwo, scopesOnly, "probe", probe()), "authority drift requires detect_drift");

    const JSON detected = receiptOf(step("detect_drift", boundTwo, changed, "drift", change));
    EXPECT_EQ(detected.at("status"), "reapproval_required");
    EXPECT_EQ(detected.at("event"), "tool_mcp.scope_drift_detected");
    // Lists just the members that differ, by path. Ceiling and effects are the same on both sides,
    // so two names remain, in ascending order.
    EXPECT_EQ(detected.at("drift_summary"), JSON({{"changed_fields", {"authority.scopes", "subject_digest"}},
                                                  {"drift_digest", change.at("drift_digest")},
                                                  {"reapproval_required", true}}));
    const JSON pending = detected.at("state_after");
    EXPECT_EQ(pending.at("pending_drift_digest"), change.at("drift_digest"));
    // Detection drops the recorded health, since it was observed on the old subject, but the
    // bindings stay until someone approves the drift.
    EXPECT_EQ(pending.at("health_state"), "unobserved");
    EXPECT_EQ(pending.at("bound_agent_ids"), JSON({"agent.a0", "agent.one"}));
    // A pending drift blocks even the capability that is still approved. With the changed
    // capability the subject message comes first, so the comparison with the approved subject
    // precedes the pending check.
    expectRefused(step("preflight", pending, capabilityC(), "probe", probe()), "pending drift requires approval");
    expectRefused(step("preflight", pending, changed, "probe", probe()), "subject drift requires detect_drift");
    expectRefused(step("bind", pending, capabilityC(), "binding", binding("agent.new")),
                  "pending drift requires approval");

    // Approval takes the same drift record again, and its digest must equal the pending one kept
    // in the state.
    const JSON approved = receiptOf(step("approve_drift", pending, changed, "drift", change));
    EXPECT_EQ(approved.at("status"), "drift_approved_disabled");
    EXPECT_EQ(approved.at("event"), "tool_mcp.scope_decided");
    EXPECT_EQ(approved.at("drift_summary").at("reapproval_required"), false);
    // Approval moves the approved digests to the new subject and authority but gives no right to
    // run: bindings are emptied and health is unobserved, so a new preflight and new binds must
    // follow.
    const JSON reapproved = approved.at("state_after");
    EXPECT_EQ(reapproved.at("bound_agent_ids"), none);
    EXPECT_EQ(reapproved.at("health_state"), "unobserved");
    EXPECT_EQ(reapproved.at("approved_subject_digest"), kC);
    EXPECT_EQ(reapproved.at("approved_authority_digest"), Governance::canonicalDigest(changed.at("authority")));
    EXPECT_TRUE(reapproved.at("pending_drift_digest").is_null());
    // The binding is made for the changed capability, because its digest covers the subject, now
    // kC. It passes that check and is stopped by the missing health.
    expectRefused(step("bind", reapproved, changed, "binding", binding("agent.one", changed)),
                  "healthy preflight required");
    // The pending digest was cleared by the first approval, so the same drift cannot be approved a
    // second time.
    expectRefused(step("approve_drift", reapproved, changed, "drift", change), "pending drift digest mismatch");

    // Drift checks against the approved state.
    expectRefused(step("detect_drift", registered, capabilityC(), "drift", drift(kA, localAuthority(), capabilityC())),
                  "no authority or subject drift detected");
    // The helper gives a correct digest for the wrong previous subject kB, so the refusal comes
    // from comparing it with the approved kA. The previous authority is tried in the same way
    // below.
    expectRefused(step("detect_drift", registered, changed, "drift", drift(kB, localAuthority(), changed)),
                  "previous subject does not match approved state");
    JSON otherScopes = localAuthority();
    otherScopes["scopes"] = {"files.list"};
    expectRefused(step("detect_drift", registered, changed, "drift", drift(kA, otherScopes, changed)),
                  "previous authority does not match approved state");
    JSON forged = change;
    // Well formed but not the digest of these members, so the recomputed value differs and the
    // record is refused.
    forged["drift_digest"] = kB;
    expectRefused(step("detect_drift", registered, changed, "drift", forged), "drift_digest mismatch");

    // Quarantine keeps the approval and the pending drift; retire needs nothing depending on it.
    const JSON quarantine = receiptOf(step("quarantine", pending, capabilityC(), "impact", impact(none, none)));
    EXPECT_EQ(quarantine.at("status"), "quarantined");
    EXPECT_EQ(quarantine.at("impact_summary"), impact(none, none));
    const JSON quarantined = quarantine.at("state_after");
    EXPECT_EQ(quarantined.at("quarantined_from_state"), "registered_disabled");
    EXPECT_EQ(quarantined.at("pending_drift_digest"), change.at("drift_digest"));
    EXPECT_EQ(quarantined.at("approved_subject_digest"), kA);
    EXPECT_EQ(quarantined.at("bound_agent_ids"), none);
    expectRefused(step("retire", registered, capabilityC(), "impact", impact(none, none)),
                  "retire requires quarantined state");
    // One dependent agent or one active task is enough to stop a retirement. Both lists are tried
    // on their own, so neither check can hide behind the other.
    expectRefused(step("retire", quarantined, capabilityC(), "impact", impact({"agent.one"}, none)),
                  "retirement impact must be empty");
    expectRefused(step("retire", quarantined, capabilityC(), "impact", impact(none, {"task.one"})),
                  "retirement impact must be empty");
    // Retiring clears the pending drift and the origin, the latter because no state but a
    // quarantined one may keep it. The approved subject stays as a record of what was last
    // allowed.
    const JSON retiredState = stateAfter(step("retire", quarantined, capabilityC(), "impact", impact(none, none)));
    EXPECT_EQ(retiredState.at("registration_state"), "retired");
    EXPECT_TRUE(retiredState.at("pending_drift_digest").is_null());
    EXPECT_TRUE(retiredState.at("quarantined_from_state").is_null());
    EXPECT_EQ(retiredState.at("approved_subject_digest"), kA);
    // Neither state can be quarantined again: one already is, and the other has ended. A retired
    // capability cannot be registered anew either, as the next check shows.
    for (const JSON& state : {quarantined, retiredState}) {
        expectRefused(step("quarantine", state, capabilityC(), "impact", impact(none, none)),
                      "quarantine requires active local record");
    }
    expectRefused(step("register", retiredState), "register requires discovered state");
    // A capability can be quarantined before it was ever registered, and the origin then says
    // "discovered".
    EXPECT_EQ(stateAfter(step("quarantine", discoveredState(), capabilityC(), "impact", impact(none, none)))
                  .at("quarantined_from_state"),
              "discovered");
    // The digest is made over this same unsorted list and so agrees with it; the refusal is for
    // the order alone.
    JSON unsortedImpact = impact({"b.agent", "a.agent"}, none);
    expectRefused(step("quarantine", registered, capabilityC(), "impact", unsortedImpact),
                  "dependent_agent_ids must be sorted unique");
    JSON staleImpact = impact(none, none);
    // Changed after the digest was taken over two empty lists, so the digest no longer describes
    // the impact.
    staleImpact["active_task_ids"] = {"task.one"};
    expectRefused(step("quarantine", registered, capabilityC(), "impact", staleImpact), "impact_digest mismatch");
}

// A capability with external effects waits on an outside procedure and is never bound.
TEST(ToolMCPGovernanceTest, ExternalGate) {
    JSON gated = capabilityC();
    gated["authority"] = externalAuthority();
    // The status follows from the authority at discovery: external effects give the waiting
    // status, where the local example has "not_required".
    EXPECT_EQ(stateAfter(request("discover", nullptr, gated)).at("procedure_status"), "waiting_external_gate_e");
    JSON registered = stateAfter(step("register", stateAfter(request("discover", nullptr, gated)), gated));
    // The preflight itself works for an external capability. The bind that follows has its healthy
    // state, so the external authority is the reason for its refusal.
    JSON healthy = stateAfter(step("preflight", registered, gated, "probe", probe()));
    expectRefused(step("bind", healthy, gated, "binding", binding("agent.one", gated)),
                  "external Gate E capability cannot bind");

    // The acknowledgement starts from the registered state, without a preflight. It records that a
    // person has seen the procedure and opens nothing: the status afterwards is still waiting.
    const JSON acknowledged =
        receiptOf(step("acknowledge_manual_procedure", registered, gated, "procedure", procedure("credential")));
    EXPECT_EQ(acknowledged.at("status"), "manual_procedure_acknowledged_waiting_external_gate_e");
    EXPECT_EQ(acknowledged.at("event"), "tool_mcp.manual_procedure_acknowledged");
    EXPECT_EQ(acknowledged.at("execution_class"), "external_manual_acknowledgement");
    EXPECT_EQ(acknowledged.at("confirmation_consumed"), true);
    EXPECT_EQ(acknowledged.at("procedure_receipt"), JSON({{"procedure_kind", "credential"},
                                                          {"external_owner_handle", "owner.vault"},
                                                          {"instruction_digest", kC},
                                                          {"acknowledged_at", "2026-01-01T00:00:05Z"},
                                                          {"authority_result", "not_observed"},
                                                          {"gate_e_status", "waiting_external_evidence"},
                                                          {"secret_material_recorded", false}}));
    EXPECT_EQ(acknowledged.at("state_after").at("procedure_status"), "waiting_external_gate_e");

    // Confirms again after the edit, although of the procedure's members only instruction_digest
    // enters the payload. That way the row would still meet the procedure's rule if it changed the
    // confirmed one.
    const auto field = [](const char* key, JSON value) {
        return [key, value](JSON& r) {
            r["procedure"][key] = value;
            r = confirmed(r);
        };
    };
    // "oauth" is a known kind that this capability does not declare. "network" is declared as an
    // effect but is not a procedure kind, so the two are refused with different messages.
    expectRows(
        [&] { return step("acknowledge_manual_procedure", registered, gated, "procedure", procedure()); },
        {
            {"oauth undeclared", field("procedure_kind", "oauth"), "procedure_kind is not declared by capability"},
            {"network kind", field("procedure_kind", "network"), "procedure_kind invalid"},
            {"not acknowledged", field("user_acknowledged", false), "manual procedure acknowledgement required"},
            {"result observed", field("authority_result", "granted"), "authority_result must remain not_observed"},
            {"gate passed", field("gate_e_status", "passed"), "gate_e_status must remain waiting_external_evidence"},
            {"owner upper case", field("external_owner_handle", "Owner"), "external_owner_handle invalid"},
        });
    // On a local capability no procedure kind is declared.
    expectRefused(step("acknowledge_manual_procedure", registeredState(), capabilityC(), "procedure", procedure()),
                  "procedure_kind is not declared by capability");

    // A local capability whose open procedure was acknowledged cannot bind until a drift approval
    // sets the status from its authority again.
    JSON open = healthyState();
    // Set by hand on a healthy local state; `step` confirms after the edit, so the confirmation
    // fits. The authority is local and the health is good, which leaves the open procedure as the
    // reason for the refusal.
    open["procedure_status"] = "waiting_external_gate_e";
    expectRefused(step("bind", open, capabilityC(), "binding", binding("agent.one")),
                  "external Gate E procedure remains open");
}

// Every changed field, in ascending order; reordered members of the previous authority change nothing.
TEST(ToolMCPGovernanceTest, ChangedFieldsOrder) {
    // Changes the subject and each of the four authority members, so the list of changed fields
    // reaches its full five names. "authority.external_effect" comes before
    // "authority.external_effects", as a shorter text sorts before one that continues it.
    JSON all = capabilityC();
    all["subject_digest"] = kB;
    all["authority"] = externalAuthority();
    all["authority"]["scopes"] = {"files.list"};
    const JSON detected =
        receiptOf(step("detect_drift", registeredState(), all, "drift", drift(kA, localAuthority(), all)));
    EXPECT_EQ(detected.at("drift_summary").at("changed_fields"),
              JSON({"authority.authority_ceiling", "authority.external_effect", "authority.external_effects",
                    "authority.scopes", "subject_digest"}));
    // The request's member order does not reach the drift digest.
    const JSON change = drift(kA, localAuthority(), all);
    const std::string text = step("detect_drift", registeredState(), all, "drift", change).dump();
    // The previous authority as dump() writes it, with sorted keys. The reordering has to be done
    // in the text, since a JSON value would sort the members again.
    const std::string from = R"("previous_authority":{"authority_ceiling":"read_only_local","external_effect":"none",)"
                             R"("external_effects":[],"scopes":["files.read"]})";
    const std::string to = R"("previous_authority":{"scopes":["files.read"],"external_effects":[],)"
                           R"("external_effect":"none","authority_ceiling":"read_only_local"})";
    std::string reordered = text;
    // Stops the test if the text is not found, for example after localAuthority() gains a member;
    // the replacement below needs a valid position.
    ASSERT_NE(reordered.find(from), std::string::npos);
    reordered.replace(reordered.find(from), from.size(), to);
    // Whole receipts are compared, so the request digest and the receipt digest must ignore member
    // order as well as the drift digest.
    EXPECT_EQ(Governance::process(reordered), Governance::process(text));
}

// Pure: many threads processing the same requests get the same bytes.
TEST(ToolMCPGovernanceTest, ThreadsAgree) {
    // Built once before the threads start and only read by them.
    const std::string bind = step("bind", healthyState(), capabilityC(), "binding", binding("agent.one")).dump();
    const std::string expected = Governance::process(bind);
    // Sized in advance so that each thread writes to its own element and the vector never moves
    // while they run. `i` is captured by copy below, because the loop goes on changing it.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each thread keeps the result of its last round, so eight strings stand for 400
            // calls.
            for (int k = 0; k < 50; ++k)
                results[i] = Governance::process(bind);
        });
    }
    // All threads are joined before any result is read, which is what makes the comparison below
    // free of races.
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace tavrix::NativeToolMCPGovernanceRuntimeTests
